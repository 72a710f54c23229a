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

# A writer that takes the table in blocks (see encodeResults()): append()
# adds a finished block after those before it, write() a table; close()
# moves the finished file into place, abort() (safe to call at any time,
# also after close) removes what was written. Gzip blocks are gzip members,
# and members one after another are one gzip file.
resultsWriter <- function(path) {
  checkOutputPath(path)
  format <- resultsFormat(path)
  partial <- tempfile(paste0(".", basename(path), ".partial-"), tmpdir = dirname(path))
  con <- NULL
  done <- FALSE
  append <- function(block) {
    if (is.null(con)) {
      con <<- file(partial, "wb")
      header <- charToRaw(paste0(paste(block$columns, collapse = "\t"), "\n"))
      writeBin(if (format == "gzip") gzipBytes(header) else header, con)
    }
    writeBin(block$data, con)
    invisible(NULL)
  }
  write <- function(results) append(encodeResults(results, format))
  close <- function() {
    if (is.null(con)) stop("no results were written", call. = FALSE)
    base::close(con)
    con <<- NULL
    if (!file.rename(partial, path)) {
      unlink(partial)
      stop(sprintf("%s: cannot move the finished results file into place", path),
           call. = FALSE)
    }
    done <<- TRUE
    invisible(path)
  }
  abort <- function() {
    if (!is.null(con)) base::close(con)
    con <<- NULL
    if (!done) unlink(partial)
    invisible(NULL)
  }
  list(append = append, write = write, close = close, abort = abort)
}

# How a results file is written, from its name.
resultsFormat <- function(path) {
  if (grepl("\\.gz$", path, ignore.case = TRUE)) "gzip" else "text"
}

# A block of the results file: the rows of `results` as tab-separated text
# without the header, as one gzip member for "gzip".
encodeResults <- function(results, format) {
  text <- resultsText(results)
  list(rows = nrow(results), columns = names(results),
       data = if (format == "gzip" && length(text)) gzipBytes(text) else text)
}

resultsText <- function(results) {
  if (!nrow(results)) return(raw())
  path <- tempfile("morvane-rows-")
  on.exit(unlink(path))
  data.table::fwrite(formatResults(results), path, sep = "\t", na = "NA",
                     quote = FALSE, col.names = FALSE, showProgress = FALSE)
  readBin(path, "raw", file.size(path))
}

# One gzip member holding `bytes`.
gzipBytes <- function(bytes) {
  path <- tempfile("morvane-rows-", fileext = ".gz")
  on.exit(unlink(path))
  con <- gzfile(path, "wb")
  writeBin(bytes, con)
  close(con)
  readBin(path, "raw", file.size(path))
}

# Doubles as text that reads back to the same bits; whole-number columns
# and everything else as they are.
formatResults <- function(results) {
  for (j in seq_along(results)) {
    x <- results[[j]]
    if (is.double(x)) results[[j]] <- exactText(x)
  }
  results
}

exactText <- function(x) {
  text <- sprintf("%.15g", x)
  inexact <- which(is.finite(x))
  inexact <- inexact[as.numeric(text[inexact]) != x[inexact]]
  text[inexact] <- sprintf("%.17g", x[inexact])
  text[is.na(x) & !is.nan(x)] <- NA
  text
}
