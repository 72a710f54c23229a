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
  checkOutputPath(path)
  writer <- resultsWriter(path)
  on.exit(writer$abort())
  writer$write(results)
  writer$close()
  invisible(path)
}

# A writer that takes the table in chunks: write() appends a table,
# append() a finished block (encodeResults()), finish() closes the file and
# checks what reached the disk, commit() moves it into place, close() does
# both, abort() (safe to call at any time, also after close) removes what
# was written, revoke() a committed file. Blocks of gzip members are
# appended as they are: members one after another are one gzip file.
# `what` names the file in messages; `part` (see partDescription()) makes
# it a part of a split scan, with its manifest beside it; `record`: the fit
# to record in the file (fitRecord()), NULL for none. The caller has
# checked `path` (checkOutputPath()), and for a part its manifest's path.
resultsWriter <- function(path, what = "results file", part = NULL,
                          record = NULL) {
  format <- resultsFormat(path)
  if (format == "parquet") return(parquetWriter(path, what, part, record))
  engine <- gzipEngine(record)
  staged <- stagedFile(path, what)
  stream <- stagedStream(staged)
  rows <- 0
  members <- 0
  append <- function(block) {
    if (!stream$bytes()) {
      header <- resultsHeader(block$columns, format, engine)
      put(if (format == "gzip") gzipWithRecord(header, record) else header)
    }
    put(block$data)
    rows <<- rows + block$rows
    invisible(NULL)
  }
  put <- function(data) {
    stream$put(data)
    if (length(data)) members <<- members + 1
  }
  write <- function(chunk) append(encodeBlocks(chunk, format, NROW(chunk), engine)[[1]])
  finish <- function() {
    if (!stream$bytes()) stopMorvane("no results were written")
    stream$finish()
    stageManifest(part, path, staged$path, format, rows,
                  if (format == "gzip") members else NA)
  }
  stagedWriter(write, append, finish, staged, stream$abort)
}

# The functions of a writer around its own write(), append(), finish()
# (which returns the staged manifest, or NULL) and abort().
stagedWriter <- function(write, append, finish, staged, abort) {
  manifest <- NULL
  done <- function() manifest <<- finish()
  commit <- function() commitWithManifest(staged, manifest)
  list(write = write, append = append, finish = done, commit = commit,
       close = function() {
         done()
         commit()
       },
       abort = function() {
         abort()
         if (!is.null(manifest)) manifest$discard()
       },
       revoke = function() {
         staged$revoke()
         if (!is.null(manifest)) manifest$revoke()
       })
}

# The part first, then its manifest: a part found without one is refused
# by the join, never joined unchecked.
commitWithManifest <- function(staged, manifest) {
  staged$commit()
  if (!is.null(manifest))
    tryCatch(manifest$commit(), error = function(e) {
      staged$revoke()
      stop(e)
    })
  invisible(NULL)
}
