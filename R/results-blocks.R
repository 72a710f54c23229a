# Results as finished blocks: each chunk's rows become the bytes they take
# in the results file (tab-separated text, gzip-compressed for a ".gz"
# name) where they are computed, on the worker, so that the main process
# only appends blocks in chunk order. Doubles are written with 15
# significant digits, or 17 where 15 do not read back to the same double;
# for a Parquet file a block is the table itself.

# The kind of results file a path names: "parquet", "gzip" or "text".
resultsFormat <- function(path) {
  if (grepl("\\.parquet$", path, ignore.case = TRUE)) "parquet"
  else if (grepl("\\.gz$", path, ignore.case = TRUE)) "gzip"
  else "text"
}

# A block of `results` for a file of the given format: its row count, its
# column names and its data (raw bytes for text, one gzip member for gzip,
# the table for Parquet). Plain data, so that it travels back from workers.
encodeResults <- function(results, format) {
  data <- switch(format,
    parquet = checkResultColumns(results),
    text = formatResultsBlock(results),
    gzip = formatResultsBlock(results, gzip = TRUE),
    stopArgument(NULL, "unknown results format \"%s\"", format))
  list(rows = NROW(results), columns = names(results), data = data)
}

# The blocks of encodeResults() for consecutive runs of the rows of
# `results`, ending at rows `ends`: for text, all made in one compiled call
# (one compressor for all of a chunk's gzip members), each with zlib the
# very bytes encodeResults() gives its rows alone; `engine` "zlib" or
# "libdeflate" (see gzipEngine()).
encodeBlocks <- function(results, format, ends, engine = "zlib") {
  rows <- diff(c(0L, ends))
  if (format == "parquet") {
    starts <- ends - rows + 1L
    return(lapply(seq_along(ends), function(k)
      encodeResults(sliceRows(results, starts[k]:ends[k]), format)))
  }
  if (!format %in% c("text", "gzip"))
    stopArgument(NULL, "unknown results format \"%s\"", format)
  checkResultColumns(results)
  columns <- lapply(unclass(results), function(x) if (is.factor(x)) as.character(x) else x)
  names(columns) <- NULL
  data <- formatTsvBlocks(columns, as.integer(ends),
                          if (format == "gzip") gzipLevel else 0L, engine)
  names <- names(results)
  lapply(seq_along(ends), function(k)
    list(rows = rows[k], columns = names, data = data[[k]]))
}

# The tab-separated bytes of the rows of `results` (a data frame or a list
# of equal-length columns), after the header line when `header`, as one
# gzip member when `gzip`.
formatResultsBlock <- function(results, header = FALSE, gzip = FALSE) {
  checkResultColumns(results)
  columns <- lapply(unclass(results), function(x) if (is.factor(x)) as.character(x) else x)
  names(columns) <- NULL
  formatTsvBlock(columns, if (header) names(results),
                 if (gzip) gzipLevel else 0L)
}

# Results columns are atomic vectors of the four types a results file
# holds (factors write their labels); returns `results`.
checkResultColumns <- function(results) {
  for (j in seq_along(results)) {
    x <- results[[j]]
    if (!is.factor(x) && (!is.atomic(x) ||
                          !typeof(x) %in% c("double", "integer", "logical", "character")))
      stopArgument(NULL, "results column \"%s\" cannot be written: it is of type %s",
                   names(results)[j], typeof(x))
  }
  results
}

# zlib's fastest level: on results tables it compresses about four times
# as fast as level 6 into files about 8% larger, and at level 6 compression
# would cost half as long as the fit itself.
gzipLevel <- 1L

# The header line of a file with these columns, compressed for gzip by
# `engine`.
resultsHeader <- function(columns, format, engine = "zlib") {
  if (format == "gzip" && engine != "zlib")
    return(formatTsvBlocks(as.list(columns), 1L, gzipLevel, engine)[[1]])
  empty <- rep(list(logical()), length(columns))
  names(empty) <- columns
  formatResultsBlock(empty, header = TRUE, gzip = format == "gzip")
}
