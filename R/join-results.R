# Joining the results files of the K parts of a split scan (`--chunk k/K`,
# `part = c(k, K)`) into the file of the whole scan, refusing to build it
# from missing or damaged parts.

#' Join the results files of a split scan
#'
#' Writes the file of the whole scan from the results files of its K parts
#' (see the `part` argument of [cisScan()] and `--chunk` of the command
#' line): the header line once, then the rows of every part in part order,
#' placed by the manifest beside each part (`PART.manifest`, written with
#' it), whatever the order given. Parts may be plain or gzip-compressed; `output` is compressed with
#' gzip when its name ends in `.gz`. Parquet parts (`.parquet`) join into a
#' Parquet file, with the same table as the one-process scan's. Its contents, uncompressed, are those of
#' the one-process scan, byte for byte; gzip parts as Morvane writes them
#' are copied without being compressed again, so that the joined file is
#' then the very file of the one-process scan.
#'
#' Nothing is written unless every part is there and sound: a part that is
#' missing (its job failed, was cancelled or has not finished), empty,
#' without its manifest (written by an older version, or moved without
#' it), cut or changed since it was written (its size and md5 differ from
#' its manifest's, which also catches a part cut where a gzip member
#' ends), given twice (a renamed copy), of another scan (its study, its
#' settings or its number of parts differ from the first part's), or of
#' another kind of table, is an error naming it. `output` may not be one of the parts; it is
#' written under a temporary name in its directory and renamed when
#' complete, so it never holds a partial file, and no part is changed.
#'
#' With `genes = TRUE` the parts are the gene tables of the K runs
#' (`genesOutput` of [cisScan()], `--genes-output`), whose q-values and
#' nominal thresholds a part cannot know: they are computed over all genes
#' with [geneFdr()], every other column is kept as written, and the joined
#' table is that of the one-process scan.
#'
#' @param parts Paths of the parts' results files, each with its manifest
#'   beside it, in any order.
#' @param output Path of the joined results file.
#' @param genes Whether the parts are gene tables.
#' @param fdr The false discovery rate of the nominal thresholds, as in
#'   [geneFdr()]; with `genes = TRUE` only.
#' @param independent Whether the parts are tables of independent signals
#'   (`independentOutput` of [cisScan()], `--independent-output`), joined
#'   as they are: each part took its eGenes and threshold from the whole
#'   run's gene table (`geneTable`).
#' @return The number of result rows written, invisibly.
#' @examples
#' files <- system.file("extdata", package = "Morvane")
#' if (requireNamespace("vcfppR", quietly = TRUE)) {
#'   dir <- tempfile("parts")
#'   dir.create(dir)
#'   parts <- file.path(dir, sprintf("chr2.part-%d-of-3.tsv", 1:3))
#'   for (k in 1:3)
#'     cisScan(file.path(files, "expression.bed.gz"),
#'             file.path(files, "genotypes.vcf.gz"),
#'             file.path(files, "covariates.txt"), parts[k],
#'             region = "chr2", part = c(k, 3))
#'   joinResults(parts, file.path(dir, "chr2.tsv.gz"))
#' }
#' @export
joinResults <- function(parts, output, genes = FALSE, fdr = 0.05,
                        independent = FALSE) {
  if (!is.character(parts) || !length(parts) || anyNA(parts) || any(parts == ""))
    stopArgument("parts", "must be the paths of the parts' results files, in order")
  if (!isTRUE(genes) && !isFALSE(genes)) stopArgument("genes", "must be TRUE or FALSE")
  checkJoinIndependent(independent, genes)
  checkOutputPath(output, stats::setNames(parts, rep("part", length(parts))),
                  "joined results file")
  twice <- duplicated(normalizePath(parts, mustWork = FALSE))
  if (any(twice))
    stopArgument(NULL, "cannot join: %s is given twice", parts[twice][1])
  absent <- which(!file.exists(parts))
  if (length(absent))
    stopFile(NULL, "cannot join: %d of the %d parts %s missing (%s); a part is written only when its job succeeds: see the log of each and run it again",
              length(absent), length(parts), if (length(absent) == 1) "is" else "are",
              missingParts(parts, absent))
  for (p in parts) checkReadable(p, "part")
  parquet <- vapply(c(output, parts), resultsFormat, "") == "parquet"
  if (any(parquet) && !all(parquet))
    stopArgument(NULL, "cannot join: %s is a Parquet file and %s is not; join Parquet parts into a Parquet file",
                 c(output, parts)[parquet][1], c(output, parts)[!parquet][1])
  placed <- placeParts(parts, if (genes) "genes" else if (independent) "signals" else "pairs")
  parts <- placed$parts
  record <- partsRecord(parts)
  if (genes)
    return(invisible(joinGeneTables(parts, output, fdr, all(parquet), record)))
  if (all(parquet)) {
    tables <- readParquetParts(parts)
    return(invisible(writeTables(tables, output, "joined results file", record)))
  }

  checked <- checkParts(parts, placed$manifests)
  header <- checked[[1]]$header
  gzip <- resultsFormat(output) == "gzip"
  # Gzip parts as the writer makes them are a header member, then members
  # of rows, one per gene: copied as they are, they make the very bytes of
  # the one-process file.
  member <- gzipWithRecord(resultsHeader(headerColumns(header), "gzip",
                                         gzipEngine(record)), record)
  verbatim <- gzip && all(vapply(parts, function(p)
    isGzip(p) && identical(readBytes(p, 0, length(member)), member), TRUE))

  staged <- stagedFile(output, "joined results file")
  stream <- stagedStream(staged, gzip = gzip && !verbatim)
  on.exit(stream$abort())
  stream$put(if (verbatim) member else header)
  for (p in parts) {
    if (verbatim) copyBytes(p, length(member), stream$put)
    else if (!isGzip(p)) copyBytes(p, length(header), stream$put)
    else eachPartChunk(p, stream$put)
  }
  stream$finish()
  staged$commit()
  invisible(sum(vapply(checked, `[[`, 0, "rows")))
}

# "part k: path" for each missing part, at most five of them.
missingParts <- function(parts, absent) {
  shown <- sprintf("part %d: %s", absent, parts[absent])
  if (length(shown) > 5)
    shown <- c(shown[1:5], sprintf("and %d more", length(shown) - 5))
  paste(shown, collapse = ", ")
}

# Reads a part through, uncompressed: its header line (raw, with its
# newline), number of rows and of gzip members. It must have a header line,
# end with a whole line and, compressed, be complete; damaged data is an
# error naming it.
checkPart <- function(path) {
  newline <- as.raw(10L)
  header <- NULL
  rows <- 0
  last <- newline
  eachPartChunk(path, function(chunk) {
    rows <<- rows + sum(chunk == newline)
    last <<- chunk[length(chunk)]
  }, function(line) header <<- line)
  if (last != newline) stopFile(path, "ends in the middle of a line: the part is damaged")
  # A part cut where a line ends still reads as whole lines.
  members <- NA
  if (isGzip(path)) {
    checkGzipComplete(path)
    if (!isBgzf(path)) members <- gzipStreamFacts(path)[1]
  }
  list(header = header, rows = rows, members = members)
}

# checkPart() for each part; their headers must be the first part's, their
# counts those of their manifests.
checkParts <- function(parts, manifests = NULL) {
  checked <- lapply(parts, checkPart)
  for (k in seq_along(parts)) {
    if (k > 1 && !identical(checked[[k]]$header, checked[[1]]$header))
      stopFile(parts[k], "its columns differ from those of %s", parts[1])
    if (!is.null(manifests))
      checkManifestCounts(parts[k], manifests[[k]], checked[[k]]$rows, checked[[k]]$members)
  }
  checked
}

# Calls `use` on each uncompressed chunk of a part's rows, after
# `onHeader` on its header line.
eachPartChunk <- function(path, use, onHeader = function(line) NULL) {
  newline <- as.raw(10L)
  seen <- FALSE
  eachGzipChunk(path, function(chunk) {
    if (!seen) {
      end <- match(newline, chunk)
      if (is.na(end)) stopFile(path, "has no complete header line: not a results file")
      onHeader(chunk[seq_len(end)])
      chunk <- chunk[-seq_len(end)]
      seen <<- TRUE
    }
    if (length(chunk)) use(chunk)
  })
}

headerColumns <- function(header) {
  strsplit(rawToChar(header[-length(header)]), "\t")[[1]]
}

# Hands the bytes of `path` from offset `from` on to `put`, in chunks.
copyBytes <- function(path, from, put) {
  con <- file(path, "rb")
  on.exit(close(con))
  seek(con, from)
  repeat {
    chunk <- readBin(con, "raw", 2^22)
    if (!length(chunk)) break
    put(chunk)
  }
}

# The tables of Parquet parts, as functions that each read one part (so
# that one part at a time is held); columns and types must be the first
# part's.
readParquetParts <- function(parts) {
  needPackage("nanoparquet", "read Parquet files")
  first <- NULL
  lapply(parts, function(p) function() {
    table <- tryCatch(as.data.frame(nanoparquet::read_parquet(p)),
                      error = function(e) stopFile(p, "cannot be read as a Parquet file: %s",
                                                   oneLine(conditionMessage(e))))
    types <- vapply(table, typeof, "")
    if (is.null(first)) first <<- types
    else if (!identical(types, first))
      stopFile(p, "its columns differ from those of %s", parts[1])
    table
  })
}

# Writes the tables (functions giving them, in order) as one results file
# recording `record` (see fitRecord()); the number of rows.
writeTables <- function(tables, output, what, record = NULL) {
  writer <- resultsWriter(output, what, record = record)
  on.exit(writer$abort())
  rows <- 0
  for (table in tables) {
    t <- table()
    writer$write(t)
    rows <- rows + nrow(t)
  }
  writer$close()
  rows
}

# The gene tables of the parts stacked, with the columns that need every
# gene computed anew; the other columns keep what the parts hold (their
# text, for text files).
joinGeneTables <- function(parts, output, fdr, parquet, record = NULL) {
  if (parquet) table <- bindRows(lapply(readParquetParts(parts), function(read) read()))
  else {
    checked <- checkParts(parts, lapply(parts, readManifest))
    # The stacked text is checked like any file written: a short one would
    # make a short gene table.
    stacked <- scratchFile("stacked gene table", ".tsv")
    on.exit(stacked$abort())
    stacked$put(checked[[1]]$header)
    for (p in parts) eachPartChunk(p, stacked$put)
    file <- stacked$finish()
    on.exit(unlink(file))
    table <- quietFread(parts[1], "gene", file, header = TRUE, na.strings = "NA")
  }
  overall <- c("qValue", "qValueBH", "pNominalThreshold")
  needed <- c("pAdjusted", "betaShape1", "betaShape2", overall)
  if (!all(needed %in% names(table)))
    stopFile(parts[1], "is not a gene table: it lacks the column%s %s",
             if (sum(!needed %in% names(table)) > 1) "s" else "",
             showValues(setdiff(needed, names(table))))
  numeric <- if (parquet) as.matrix(table[needed[1:3]])
    else numericColumns(table, match(needed[1:3], names(table)),
                        "the parts' gene tables, stacked", "gene")
  table[overall] <- geneFdr(as.data.frame(numeric), fdr)[overall]
  writeTables(list(function() table), output, "joined gene table", record)
}
