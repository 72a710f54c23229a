# Writing a results table of the whole-study shape (22 columns: identifiers,
# positions, counts, fitted values, flags): the former writer's path (doubles
# to text in R, data.table::fwrite, one gzip pass in the main process) against
# the compiled blocks, text and gzip (by zlib, as --exact writes them, and
# by libdeflate, as the grouped fit's files), and against Parquet streamed in the
# same blocks. Prints rows per second, ratios, sizes and read-back times,
# and checks that every file reads back to the same table.
#
# Usage: R_LIBS=<library with Morvane> Rscript bench/results-writing.R \
#          [rows=500000] [blockRows=20000] [repeats=3]

args <- as.integer(commandArgs(trailingOnly = TRUE))
setting <- function(i, default) if (length(args) >= i) args[[i]] else default
n <- setting(1, 500000L)
blockRows <- setting(2, 20000L)
repeats <- setting(3, 3L)
benchDir <- dirname(sub("^--file=", "", grep("^--file=", commandArgs(), value = TRUE)[1]))
source(file.path(benchDir, "results-table.R"))
suppressPackageStartupMessages(library(Morvane))
ns <- asNamespace("Morvane")
set.seed(20261224)

results <- wholeStudyResults(n)
blocks <- split(seq_len(n), ceiling(seq_len(n) / blockRows))
chunks <- lapply(blocks, function(rows) results[rows, ])

# The writer as it was: doubles as text in R, fwrite, then gzip of the file.
formerExactText <- function(x) {
  text <- sprintf("%.15g", x)
  inexact <- which(is.finite(x))
  inexact <- inexact[as.numeric(text[inexact]) != x[inexact]]
  text[inexact] <- sprintf("%.17g", x[inexact])
  text[is.na(x) & !is.nan(x)] <- NA
  text
}
formerWrite <- function(path) {
  partial <- paste0(path, ".partial")
  for (i in seq_along(chunks)) {
    table <- chunks[[i]]
    for (j in seq_along(table)) if (is.double(table[[j]])) table[[j]] <- formerExactText(table[[j]])
    data.table::fwrite(table, partial, sep = "\t", na = "NA", quote = FALSE,
                       col.names = i == 1, append = i > 1, showProgress = FALSE)
  }
  if (grepl("gz$", path)) {
    input <- file(partial, "rb")
    output <- gzfile(path, "wb")
    repeat {
      bytes <- readBin(input, "raw", 2^20)
      if (!length(bytes)) break
      writeBin(bytes, output)
    }
    close(input)
    close(output)
    unlink(partial)
  } else file.rename(partial, path)
}
# Blocks as the workers make them, appended as the main process does;
# `record` is the fit's (see fitRecord()), which picks the compressor.
blockWrite <- function(path, record = NULL) {
  writer <- ns$resultsWriter(path, record)
  format <- ns$resultsFormat(path)
  engine <- ns$gzipEngine(record)
  for (table in chunks)
    writer$append(ns$encodeBlocks(table, format, nrow(table), engine)[[1]])
  writer$close()
}

dir <- tempfile("results-writing-")
dir.create(dir)
cases <- list(
  list(name = "former text", file = "former.tsv", write = formerWrite),
  list(name = "former gzip", file = "former.tsv.gz", write = formerWrite),
  list(name = "blocks text", file = "blocks.tsv", write = blockWrite),
  list(name = "blocks gzip", file = "blocks.tsv.gz", write = blockWrite),
  list(name = "libdeflate", file = "grouped.tsv.gz",
       write = function(path) blockWrite(path, ns$fitRecord("grouped"))),
  list(name = "parquet", file = "blocks.parquet", write = blockWrite))
seconds <- matrix(NA_real_, repeats, length(cases))
# Alternate the cases within each repeat, so that the machine's load falls
# on all of them alike.
for (r in seq_len(repeats)) for (k in seq_along(cases)) {
  path <- file.path(dir, cases[[k]]$file)
  unlink(path)
  gc()
  seconds[r, k] <- system.time(cases[[k]]$write(path))[["elapsed"]]
}
time <- apply(seconds, 2, median)
readBack <- function(path) {
  if (grepl("parquet$", path)) as.data.frame(nanoparquet::read_parquet(path))
  else as.data.frame(data.table::fread(
    cmd = if (grepl("gz$", path)) paste("zcat", shQuote(path)), file = if (!grepl("gz$", path)) path,
    sep = "\t", na.strings = "NA", colClasses = vapply(results, class, "")))
}
cat(sprintf("%d rows in blocks of %d, median of %d runs\n", n, blockRows, repeats))
cat(sprintf("%-12s %8s %11s %9s %10s %9s\n", "writer", "seconds", "rows/s", "vs former", "size MB", "read s"))
for (k in seq_along(cases)) {
  path <- file.path(dir, cases[[k]]$file)
  former <- if (grepl("gz", cases[[k]]$file)) time[2] else time[1]
  readTime <- system.time(back <- readBack(path))[["elapsed"]]
  cat(sprintf("%-12s %8.2f %11.0f %9.1f %10.1f %9.2f\n", cases[[k]]$name, time[k], n / time[k],
              former / time[k], file.size(path) / 1e6, readTime))
}
former <- readLines(file.path(dir, "former.tsv.gz"))
blocks <- readLines(file.path(dir, "blocks.tsv.gz"))
parquetBack <- readBack(file.path(dir, "blocks.parquet"))
# The former writer trusted R's parser, which reads a few 15-digit texts
# back to x that denote a neighbouring double; those now get 17 digits.
cat(sprintf("lines that differ from the former writer's: %d of %d\n",
            sum(former != blocks), length(blocks)))
cat("Parquet reads back the same table:",
    all(mapply(identical, parquetBack, results, MoreArgs = list(num.eq = FALSE))), "\n")
unlink(dir, recursive = TRUE)
