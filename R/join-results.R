# Joining the results files of the K parts of a split scan (`--chunk k/K`,
# `part = c(k, K)`) into the file of the whole scan, refusing to build it
# from missing or damaged parts.

#' Join the results files of a split scan
#'
#' Writes the file of the whole scan from the results files of its K parts
#' (see the `part` argument of [cisScan()] and `--chunk` of the command
#' line): the header line once, then the rows of every part in the order
#' given. Parts may be plain or gzip-compressed; `output` is compressed with
#' gzip when its name ends in `.gz`. Its contents, uncompressed, are those of
#' the one-process scan, byte for byte; gzip parts as Morvane writes them
#' are copied without being compressed again, so that the joined file is
#' then the very file of the one-process scan.
#'
#' Nothing is written unless every part is there and sound: a part that is
#' missing (its job failed, was cancelled or has not finished), empty, cut
#' in the middle of a line, or whose header differs from the first part's
#' is an error naming it. `output` may not be one of the parts; it is
#' written under a temporary name in its directory and renamed when
#' complete, so it never holds a partial file, and no part is changed.
#'
#' With `genes = TRUE` the parts are the gene tables of the K runs
#' (`genesOutput` of [cisScan()], `--genes-output`), whose q-values and
#' nominal thresholds a part cannot know: they are computed over all genes
#' with [geneFdr()], every other column is kept as written, and the joined
#' table is that of the one-process scan.
#'
#' @param parts Paths of the parts' results files, in order (part 1 first).
#' @param output Path of the joined results file.
#' @param genes Whether the parts are gene tables.
#' @param fdr The false discovery rate of the nominal thresholds, as in
#'   [geneFdr()]; with `genes = TRUE` only.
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
joinResults <- function(parts, output, genes = FALSE, fdr = 0.05) {
  if (!is.character(parts) || !length(parts) || anyNA(parts) || any(parts == ""))
    stopArg("parts", "must be the paths of the parts' results files, in order")
  if (!isTRUE(genes) && !isFALSE(genes)) stopArg("genes", "must be TRUE or FALSE")
  checkOutputPath(output, stats::setNames(parts, rep("part", length(parts))),
                  "joined results file")
  twice <- duplicated(normalizePath(parts, mustWork = FALSE))
  if (any(twice))
    stop(sprintf("cannot join: %s is given twice", parts[twice][1]), call. = FALSE)
  absent <- which(!file.exists(parts))
  if (length(absent))
    stop(sprintf("cannot join: %d of the %d parts %s missing (%s); a part is written only when its job succeeds: see the log of each and run it again",
                 length(absent), length(parts), if (length(absent) == 1) "is" else "are",
                 missingParts(parts, absent)),
         call. = FALSE)
  for (p in parts) checkReadable(p, "part")
  if (genes) return(invisible(joinGeneTables(parts, output, fdr)))

  partial <- tempfile(paste0(".", basename(output), ".joining-"), tmpdir = dirname(output))
  done <- FALSE
  on.exit(if (!done) unlink(partial))
  out <- file(partial, "wb")
  rows <- tryCatch({
    gzip <- resultsFormat(output) == "gzip"
    header <- NULL
    rows <- 0
    for (p in parts) {
      copied <- copyPartRows(p, out, gzip, header, parts[1])
      header <- copied$header
      rows <- rows + copied$rows
    }
    rows
  }, finally = close(out))
  if (!file.rename(partial, output))
    stop(sprintf("%s: cannot move the joined file into place", output), call. = FALSE)
  done <- TRUE
  invisible(rows)
}

# "part k: path" for each missing part, at most five of them.
missingParts <- function(parts, absent) {
  shown <- sprintf("part %d: %s", absent, parts[absent])
  if (length(shown) > 5)
    shown <- c(shown[1:5], sprintf("and %d more", length(shown) - 5))
  paste(shown, collapse = ", ")
}

# Appends the rows of one part to `out`, checking it on the way: its header
# must be `header` (the first part's; NULL for the first part, whose header
# is written), and it must end with a whole line. Rows are written as gzip
# members when `gzip`. A gzip part written by resultsWriter() is a header
# member followed by members of rows: those are copied as they are, so
# that parts joined give the very bytes of the one-process file. Returns
# the header and the number of rows.
copyPartRows <- function(path, out, gzip, header, first) {
  newline <- as.raw(10L)
  seen <- NULL
  rows <- 0
  last <- newline
  verbatim <- FALSE
  eachGzipChunk(path, function(chunk) {
    if (is.null(seen)) {
      end <- match(newline, chunk)
      if (is.na(end)) stopFile(path, "has no complete header line: not a results file")
      seen <<- chunk[seq_len(end)]
      if (!is.null(header) && !identical(seen, header))
        stopFile(path, "its columns differ from those of %s", first)
      if (is.null(header)) writeBin(if (gzip) gzipBytes(seen) else seen, out)
      if (gzip && isGzip(path)) {
        member <- gzipBytes(seen)
        verbatim <<- identical(readBytes(path, 0, length(member)), member)
      }
      chunk <- chunk[-seq_len(end)]
    }
    if (length(chunk)) {
      rows <<- rows + sum(chunk == newline)
      last <<- chunk[length(chunk)]
      if (!verbatim) writeBin(if (gzip) gzipBytes(chunk) else chunk, out)
    }
  })
  if (last != newline) stopFile(path, "ends in the middle of a line: the part is damaged")
  if (verbatim) copyBytes(path, length(gzipBytes(seen)), out)
  list(header = seen, rows = rows)
}

# Appends the bytes of `path` from offset `from` on to the connection `out`.
copyBytes <- function(path, from, out) {
  con <- file(path, "rb")
  on.exit(close(con))
  seek(con, from)
  repeat {
    chunk <- readBin(con, "raw", 2^22)
    if (!length(chunk)) break
    writeBin(chunk, out)
  }
}

# The gene tables of the parts stacked, with the columns that need every
# gene computed anew; the other columns keep the text the parts hold.
joinGeneTables <- function(parts, output, fdr) {
  stacked <- tempfile("morvane-genes-", fileext = ".tsv")
  on.exit(unlink(stacked))
  con <- file(stacked, "wb")
  tryCatch({
    header <- NULL
    for (p in parts) header <- copyPartRows(p, con, FALSE, header, parts[1])$header
  }, finally = close(con))
  table <- quietFread(parts[1], "gene", stacked, header = TRUE, na.strings = "NA")
  overall <- c("qValue", "qValueBH", "pNominalThreshold")
  needed <- c("pAdjusted", "betaShape1", "betaShape2", overall)
  if (!all(needed %in% names(table)))
    stopFile(parts[1], "is not a gene table: it lacks the column%s %s",
             if (sum(!needed %in% names(table)) > 1) "s" else "",
             showValues(setdiff(needed, names(table))))
  numeric <- numericColumns(table, match(needed[1:3], names(table)),
                            "the parts' gene tables, stacked", "gene")
  table[overall] <- geneFdr(as.data.frame(numeric), fdr)[overall]
  writer <- resultsWriter(output)
  on.exit(writer$abort(), add = TRUE)
  writer$write(table)
  writer$close()
  nrow(table)
}
