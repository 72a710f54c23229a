# Reading delimited text tables, plain or gzip/bgzip-compressed, with checks
# that turn truncated, malformed or non-numeric files into one-line errors.

checkReadable <- function(path, what) {
  if (!is.character(path) || length(path) != 1 || is.na(path) || path == "")
    stopArgument(NULL, "the %s file must be given as one path", what)
  if (!file.exists(path)) stopFile(path, "no such %s file", what)
  if (dir.exists(path)) stopFile(path, "is a directory, not %s file", withArticle(what))
  if (file.access(path, 4) != 0) stopFile(path, "cannot be read")
  if (file.size(path) == 0) stopFile(path, "the %s file is empty", what)
  invisible(path)
}

# The 28-byte empty block with which every complete BGZF file ends.
bgzfEof <- as.raw(c(0x1f, 0x8b, 0x08, 0x04, 0, 0, 0, 0, 0, 0xff, 0x06, 0,
                    0x42, 0x43, 0x02, 0, 0x1b, 0, 0x03, 0, 0, 0, 0, 0, 0, 0,
                    0, 0))

readBytes <- function(path, from, n) {
  con <- file(path, "rb")
  on.exit(close(con))
  if (from > 0) seek(con, from)
  readBin(con, "raw", n)
}

isGzip <- function(path) {
  identical(readBytes(path, 0, 2), as.raw(c(0x1f, 0x8b)))
}

isBgzf <- function(path) {
  head <- readBytes(path, 0, 14)
  length(head) == 14 && head[4] == as.raw(4) &&
    identical(head[13:14], as.raw(c(0x42, 0x43)))
}

# R's gzip reader stops silently at a truncated end, so completeness is
# checked apart: a BGZF file must end with the empty end-of-file block
# (htslib checks each block as it reads), and a plain gzip file, of one
# member or several, is walked member by member in compiled code.
checkGzipComplete <- function(path, decompressedSize = NULL) {
  if (isBgzf(path)) {
    size <- file.size(path)
    if (size < 28 || !identical(readBytes(path, size - 28, 28), bgzfEof))
      stopFile(path, "the compressed file is truncated (its end-of-file block is missing)")
    return(invisible(TRUE))
  }
  facts <- tryCatch(gzipStreamFacts(path),
                    error = function(e) stopFile(path, "%s", conditionMessage(e)))
  if (!is.null(decompressedSize) && facts[2] != decompressedSize)
    stopFile(path, "the compressed file changed while it was being read")
  invisible(TRUE)
}

# Calls `use` on each decompressed chunk of a gzip file; a damaged stream
# is a clear error instead of the connection's own.
eachGzipChunk <- function(path, use) {
  con <- gzfile(path, "rb")
  on.exit(close(con))
  damaged <- function(e) stopFile(path, "the compressed file is truncated or corrupt (%s)",
                                  oneLine(conditionMessage(e)))
  # Only the reading: what `use` raises is its own.
  repeat {
    chunk <- withCallingHandlers(tryCatch(readBin(con, "raw", 2^20), error = damaged),
                                 warning = damaged)
    if (!length(chunk)) break
    use(chunk)
  }
}

# A plain copy of a compressed file in the session's temporary directory,
# checked for completeness (and checked written: a full temporary
# directory would otherwise cut the table short); plain files are returned
# as they are.
plainCopy <- function(path) {
  if (!isGzip(path)) return(path)
  copy <- scratchFile(sprintf("uncompressed copy of %s", path), ".txt")
  on.exit(copy$abort())
  eachGzipChunk(path, copy$put)
  checkGzipComplete(path, copy$bytes())
  out <- copy$finish()
  on.exit()
  structure(out, temporary = TRUE)
}

# A whole tab- or space-delimited table with a header line, every column
# read as text so that the checks below, not the parser, decide what is
# numeric.
readTextTable <- function(path, what) {
  checkReadable(path, what)
  plain <- plainCopy(path)
  if (isTRUE(attr(plain, "temporary"))) on.exit(unlink(plain))
  table <- quietFread(path, what, plain, header = TRUE, na.strings = c("NA", ""))
  if (ncol(table) < 2)
    stopFile(path, "the %s table needs at least two tab-separated columns", what)
  names(table)[names(table) == ""] <- NA
  table
}

# fread with its warnings turned into an error once it has returned (an error
# raised from inside fread would leave its state for the next call to mend).
quietFread <- function(path, what, file = path, colClasses = "character", ...) {
  warnings <- character()
  table <- withCallingHandlers(
    tryCatch(
      data.table::fread(file, colClasses = colClasses, check.names = FALSE,
                        data.table = FALSE, showProgress = FALSE, nThread = 1, ...),
      error = function(e) stopFile(path, "cannot be read as %s table: %s",
                                   withArticle(what), oneLine(conditionMessage(e)))),
    warning = function(w) {
      # Left by an earlier read that failed, and already mended: not about
      # this file.
      if (!grepl("^Previous fread\\(\\) session was not cleaned up",
                 conditionMessage(w)))
        warnings <<- c(warnings, conditionMessage(w))
      invokeRestart("muffleWarning")
    })
  if (length(warnings))
    stopFile(path, "malformed %s table: %s", what, oneLine(warnings[1]))
  args <- list(...)
  skip <- if (is.numeric(args$skip)) args$skip else 0
  header <- !isFALSE(args$header)
  if (header) checkTextEncoding(names(table), path, skip + 1)
  for (column in table)
    if (is.character(column)) checkTextEncoding(column, path, skip + header + seq_along(column))
  table
}

# Names are compared, matched and written as text: bytes that are not text
# in this session's encoding (Latin-1 names under a UTF-8 locale) are an
# error naming the file and the line, not a failure of whatever meets them
# first. `lines`: the line of each value.
checkTextEncoding <- function(values, path, lines) {
  if (all(validEnc(values))) return(invisible(values))
  bad <- which(!validEnc(values))[1]
  stopFile(path, "line %d holds \"%s\", which is not %s text: names must be %s (or ASCII); convert the file, for example with iconv -f latin1 -t %s",
           lines[min(bad, length(lines))], oneLine(values[bad]), sessionEncoding(),
           sessionEncoding(), sessionEncoding())
}

sessionEncoding <- function() {
  if (isTRUE(l10n_info()[["UTF-8"]])) "UTF-8" else utils::localeToCharset()[1]
}

# Numeric columns from text, refusing anything that is neither a number nor
# a missing value; line numbers count the header as line 1.
numericColumns <- function(table, columns, path, what) {
  out <- matrix(NA_real_, nrow(table), length(columns),
                dimnames = list(NULL, names(table)[columns]))
  for (j in seq_along(columns)) {
    text <- table[[columns[j]]]
    value <- suppressWarnings(as.numeric(text))
    bad <- which(is.na(value) & !is.na(text) & !text %in% c("NaN"))
    if (length(bad))
      stopFile(path, "non-numeric %s value \"%s\" in column \"%s\", line %d",
               what, text[bad[1]], names(table)[columns[j]], bad[1] + 1L)
    if (any(is.infinite(value)))
      stopFile(path, "infinite %s value in column \"%s\", line %d", what,
               names(table)[columns[j]], which(is.infinite(value))[1] + 1L)
    out[, j] <- value
  }
  out
}

wholeNumbers <- function(text, path, column) {
  value <- suppressWarnings(as.numeric(text))
  bad <- which(is.na(value) | value != round(value))
  if (length(bad))
    stopFile(path, "column \"%s\" must hold whole numbers, not \"%s\" (line %d)",
             column, text[bad[1]], bad[1] + 1L)
  value
}

checkIds <- function(ids, path, what) {
  if (anyNA(ids) || any(ids == ""))
    stopFile(path, "missing or empty %s", what)
  dup <- unique(ids[duplicated(ids)])
  if (length(dup)) stopFile(path, "duplicated %s: %s", what, showValues(dup))
  invisible(ids)
}
