# Which fit a results file holds, recorded where readers of the table do
# not see it: the key-value metadata of a Parquet file, the comment field
# of the first gzip header of a compressed text file. Only the grouped fit
# is recorded: the literal fit's files are the very bytes Morvane has
# always written.

fitRecordKey <- "morvane.fit"

# The record of a results file written with `fit`: NULL for the literal
# fit, else the key and its value.
fitRecord <- function(fit) {
  if (identical(fit, "literal")) return(NULL)
  stats::setNames(fit, fitRecordKey)
}

# The compressor of a gzip file with this record: zlib, whose bytes files
# without a record have always had, or for the grouped fit's files
# libdeflate, which compresses results text about 1.7 times as fast into
# files some 7% smaller (bench/results-writing.R).
gzipEngine <- function(record) if (is.null(record)) "zlib" else "libdeflate"

# The gzip member `member` with the record in its header's comment field
# (RFC 1952: FLG bit 4, then a zero-terminated Latin-1 string after the
# ten fixed bytes, which zlib writes without any optional field). The
# comment is outside the compressed data and its checksum, so readers
# decompress the same bytes.
gzipWithRecord <- function(member, record) {
  if (is.null(record)) return(member)
  flags <- as.integer(member[4])
  if (length(member) < 10 || flags != 0L)
    stopMorvane("cannot record the fit in a gzip header with optional fields")
  comment <- charToRaw(sprintf("%s=%s", names(record), record))
  c(member[1:3], as.raw(16L), member[5:10], comment, as.raw(0L),
    member[-(1:10)])
}

# The record in the first gzip header of `path`, or NULL.
gzipRecord <- function(path) {
  con <- file(path, "rb")
  on.exit(close(con))
  head <- readBin(con, "raw", 10)
  if (length(head) < 10 || head[1] != as.raw(0x1f) || head[2] != as.raw(0x8b))
    return(NULL)
  flags <- as.integer(head[4])
  if (bitwAnd(flags, 4L)) {            # FEXTRA: a length, then the field
    size <- readBin(con, "raw", 2)
    if (length(size) < 2) return(NULL)
    readBin(con, "raw", as.integer(size[1]) + 256L * as.integer(size[2]))
  }
  zeroEnded <- function() {
    bytes <- raw()
    repeat {
      b <- readBin(con, "raw", 1)
      if (!length(b) || b == as.raw(0L) || length(bytes) > 4096) break
      bytes <- c(bytes, b)
    }
    rawToChar(bytes)
  }
  if (bitwAnd(flags, 8L)) zeroEnded()  # FNAME
  if (!bitwAnd(flags, 16L)) return(NULL)
  parseRecord(zeroEnded())
}

parseRecord <- function(text) {
  kv <- regmatches(text, regexec("^([^=]+)=(.*)$", text))[[1]]
  if (length(kv) != 3 || kv[2] != fitRecordKey) return(NULL)
  stats::setNames(kv[3], kv[2])
}

parquetRecord <- function(path) {
  needPackage("nanoparquet", "read Parquet files")
  kv <- nanoparquet::read_parquet_metadata(path)$file_meta_data$key_value_metadata[[1]]
  at <- match(fitRecordKey, kv$key)
  if (is.na(at)) NULL else stats::setNames(kv$value[at], fitRecordKey)
}

#' The fit recorded in a results file
#'
#' Results files of [cisScan()] and the command line fitted with the
#' grouped fit (the default) record it: a Parquet file in its key-value
#' metadata (key `morvane.fit`), a gzip-compressed text file in the comment
#' field of its first gzip header, both unseen by readers of the table. A
#' file of the literal fit (`fit = "literal"`, `--exact`) records nothing,
#' so that its bytes are those earlier versions wrote; nor can a plain text
#' file.
#'
#' @param path Path of a results or gene table file.
#' @return `"grouped"`, or `NA` when the file records no fit: the literal
#'   fit, a plain text file, or a file of an earlier version.
#' @examples
#' files <- system.file("extdata", package = "Morvane")
#' if (requireNamespace("vcfppR", quietly = TRUE)) {
#'   out <- tempfile(fileext = ".tsv.gz")
#'   cisScan(file.path(files, "expression.bed.gz"),
#'           file.path(files, "genotypes.vcf.gz"),
#'           file.path(files, "covariates.txt"), out, region = "chr1")
#'   resultsFit(out)
#' }
#' @export
resultsFit <- function(path) {
  if (!is.character(path) || length(path) != 1 || is.na(path))
    stopArgument("path", "must be the path of one results file")
  checkReadable(path, "results file")
  record <- if (resultsFormat(path) == "parquet") parquetRecord(path)
            else gzipRecord(path)
  if (is.null(record)) NA_character_ else unname(record)
}

# The one record of the files `parts` that can hold one (Parquet and
# gzip files), which must agree: joined parts of different fits would make
# a file whose record fits only some of its rows.
partsRecord <- function(parts) {
  parts <- parts[vapply(parts, function(p)
    resultsFormat(p) == "parquet" || isGzip(p), TRUE)]
  if (!length(parts)) return(NULL)
  records <- vapply(parts, resultsFit, "")
  shown <- ifelse(is.na(records), "the literal fit or none recorded",
                  sprintf("the %s fit", records))
  differs <- which(shown != shown[1])
  if (length(differs))
    stopFile(parts[differs[1]], "was fitted with %s, %s with %s: join parts of one scan",
             shown[differs[1]], parts[1], shown[1])
  if (is.na(records[1])) NULL else fitRecord(unname(records[1]))
}
