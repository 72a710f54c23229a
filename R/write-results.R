# The results file: tab-separated, gzip-compressed when its name ends in
# ".gz", Parquet when it ends in ".parquet" (write-parquet.R), written
# under a temporary name beside the target and renamed only when complete,
# so that no partial file ever carries the final name.

#' Write a results table to a file
#'
#' Writes `results` as a tab-separated file with a header line, compressed
#' with gzip when `path` ends in `.gz`. Numbers are written with as many
#' digits as it takes to read back the same double (15 significant digits,
#' or 17 where 15 do not suffice); missing values are `NA`.
#'
#' A `path` ending in `.parquet` gets a Parquet file instead (this needs the
#' package nanoparquet): typed columns, doubles stored as they are, missing
#' values as nulls, far smaller and faster to read than text.
#'
#' The file is written under a temporary name in the same directory and
#' renamed at the end, so a failed or interrupted run leaves nothing under
#' `path`.
#'
#' @param results A data frame, for example from [fitPairs()].
#' @param path Path of the results file: a new path in an existing
#'   directory, or a regular file to replace (a link, a directory, a device
#'   or a pipe is refused).
#' @return `path`, invisibly.
#' @examples
#' files <- system.file("extdata", package = "Morvane")
#' if (requireNamespace("vcfppR", quietly = TRUE)) {
#'   expr <- readExpressionBed(file.path(files, "expression.bed.gz"))
#'   geno <- readVcf(file.path(files, "genotypes.vcf.gz"),
#'                   region = "chr2:400000-600000")
#'   fits <- fitPairs(expr$expression, geno$genotypes,
#'                    genes = expr$genes[expr$genes$chrom == "chr2", ],
#'                    variants = geno$variants, window = 1e5)
#'   out <- tempfile(fileext = ".tsv.gz")
#'   writeResults(fits, out)
#'   head(read.delim(out))
#' }
#' @export
writeResults <- function(results, path) {
  writer <- resultsWriter(path)
  on.exit(writer$abort())
  writer$write(results)
  writer$close()
}

# A writer that takes the table in chunks: write() appends a table,
# append() a finished block (encodeResults()), close() moves the finished
# file into place, abort() (safe to call at any time, also after close)
# removes what was written. Blocks of gzip members are appended as they
# are: members one after another are one gzip file. `record`: the fit to
# record in the file (fitRecord()), NULL for none.
resultsWriter <- function(path, record = NULL) {
  checkOutputPath(path)
  format <- resultsFormat(path)
  if (format == "parquet") return(parquetWriter(path, record))
  engine <- gzipEngine(record)
  staged <- stagedFile(path)
  con <- NULL
  bytes <- 0
  put <- function(data) {
    writeBin(data, con)
    bytes <<- bytes + length(data)
  }
  append <- function(block) {
    if (is.null(con)) {
      con <<- file(staged$path, "wb")
      header <- resultsHeader(block$columns, format, engine)
      put(if (format == "gzip") gzipWithRecord(header, record) else header)
    }
    put(block$data)
    invisible(NULL)
  }
  write <- function(chunk) append(encodeBlocks(chunk, format, NROW(chunk), engine)[[1]])
  closeFile <- function() {
    if (!is.null(con)) base::close(con)
    con <<- NULL
  }
  close <- function() {
    if (is.null(con)) stopMorvane("no results were written")
    closeFile()
    # writeBin() and close() only warn when the disk is full; the size tells.
    if (!identical(file.size(staged$path), bytes)) {
      staged$discard()
      stopFile(path, "the results file could not be written in full (is the disk full?)")
    }
    staged$commit()
  }
  abort <- function() {
    closeFile()
    staged$discard()
  }
  list(write = write, append = append, close = close, abort = abort)
}

# The results files this session has moved into place, so that a command
# interrupted after its file is complete says so instead of claiming that
# nothing was written.
committedFiles <- new.env(parent = emptyenv())
committedFiles$paths <- character()

# A temporary name beside `path` for a file being written: commit() gives
# it the final name, discard() (safe at any time, also after commit)
# removes it unless committed.
stagedFile <- function(path) {
  partial <- tempfile(paste0(".", basename(path), ".partial-"), tmpdir = dirname(path))
  done <- FALSE
  commit <- function() {
    # The rename and its record are one step: an interrupt waits until both
    # are done, so a command never misreports what is in place.
    suspendInterrupts({
      done <<- file.rename(partial, path)
      if (done) committedFiles$paths <- c(committedFiles$paths, path)
    })
    if (!done) {
      unlink(partial)
      stopFile(path, "cannot move the finished results file into place")
    }
    invisible(path)
  }
  discard <- function() {
    if (!done) unlink(partial)
    invisible(NULL)
  }
  list(path = partial, commit = commit, discard = discard)
}
