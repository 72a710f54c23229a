# Parquet results files through nanoparquet: typed columns, doubles as
# stored. Blocks are gathered into row groups of parquetGroupRows rows
# before they are written, since each append rereads the file's footer,
# which lists every row group: appending each chunk as its own group costs
# time quadratic in their number. Memory holds at most one group and a
# block.

# nanoparquet's own row-group size (DuckDB's), which readers handle well.
parquetGroupRows <- 122880L

# The writer of resultsWriter() for a ".parquet" path: the same functions,
# the same staging under a temporary name; `record` goes into the file's
# key-value metadata. nanoparquet reports no failed write, so the finished
# file's footer is read back before the rename.
parquetWriter <- function(path, what = "results file", part = NULL,
                          record = NULL) {
  staged <- stagedFile(path, what)
  empty <- NULL
  schema <- NULL
  pending <- list()
  pendingRows <- 0
  rows <- 0
  started <- FALSE
  put <- function(table) {
    tryCatch(
      if (started)
        nanoparquet::append_parquet(table, staged$path,
          options = nanoparquet::parquet_options(keep_row_groups = TRUE))
      else nanoparquet::write_parquet(table, staged$path, schema = schema,
                                      metadata = record),
      # nanoparquet's words name the temporary file: the error says enough.
      error = function(e) staged$fail())
    started <<- TRUE
    rows <<- rows + nrow(table)
  }
  flush <- function() {
    if (pendingRows == 0) return(invisible(NULL))
    table <- if (length(pending) == 1) pending[[1]] else bindRows(pending)
    pending <<- list()
    pendingRows <<- 0
    put(table)
  }
  append <- function(block) {
    if (is.null(schema)) {
      # Every column may hold NA, whatever the first block holds.
      schema <<- nanoparquet::infer_parquet_schema(block$data)
      schema$repetition_type <<- "OPTIONAL"
      empty <<- block$data[0, , drop = FALSE]
    }
    if (block$rows) {
      pending[[length(pending) + 1L]] <<- block$data
      pendingRows <<- pendingRows + block$rows
      if (pendingRows >= parquetGroupRows) flush()
    }
    invisible(NULL)
  }
  write <- function(chunk) append(encodeResults(chunk, "parquet"))
  finish <- function() {
    if (is.null(schema)) stopMorvane("no results were written")
    flush()
    if (!started) put(empty)
    checkParquetWritten(staged, rows)
    stageManifest(part, path, staged$path, "parquet", rows,
                  nanoparquet::read_parquet_info(staged$path)$num_row_groups)
  }
  stagedWriter(write, append, finish, staged, staged$discard)
}
