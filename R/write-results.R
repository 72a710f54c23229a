# The results file: tab-separated, gzip-compressed when its name ends in
# ".gz", written under a temporary name beside the target and renamed only
# when complete, so that no partial file ever carries the final name.

#' Write a results table to a file
#'
#' Writes `results` as a tab-separated file with a header line, compressed
#' with gzip when `path` ends in `.gz`. Numbers are written with as many
#' digits as it takes to read back the same double (15 significant digits,
#' or 17 where 15 do not suffice); missing values are `NA`. The file is
#' written under a temporary name in the same directory and renamed at the
#' end, so a failed or interrupted run leaves nothing under `path`.
#'
#' @param results A data frame, for example from [fitPairs()].
#' @param path Path of the results file.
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
# are: members one after another are one gzip file.
resultsWriter <- function(path) {
  checkOutputPath(path)
  format <- resultsFormat(path)
  partial <- tempfile(paste0(".", basename(path), ".partial-"), tmpdir = dirname(path))
  con <- NULL
  bytes <- 0
  done <- FALSE
  put <- function(data) {
    writeBin(data, con)
    bytes <<- bytes + length(data)
  }
  append <- function(block) {
    if (is.null(con)) {
      con <<- file(partial, "wb")
      put(resultsHeader(block$columns, format))
    }
    put(block$data)
    invisible(NULL)
  }
  write <- function(chunk) append(encodeResults(chunk, format))
  close <- function() {
    if (is.null(con)) stop("no results were written", call. = FALSE)
    base::close(con)
    con <<- NULL
    # writeBin() only warns when the disk is full; the size tells.
    if (!identical(file.size(partial), bytes)) {
      unlink(partial)
      stop(sprintf("%s: the results file could not be written in full (is the disk full?)",
                   path), call. = FALSE)
    }
    if (!file.rename(partial, path)) {
      unlink(partial)
      stop(sprintf("%s: cannot move the finished results file into place", path),
           call. = FALSE)
    }
    done <<- TRUE
    invisible(path)
  }
  abort <- function() {
    if (!is.null(con)) {
      base::close(con)
      con <<- NULL
    }
    if (!done) unlink(partial)
    invisible(NULL)
  }
  list(write = write, append = append, close = close, abort = abort)
}
