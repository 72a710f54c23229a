# What the integrity checks cost, as ratios measured alternately in one
# process on the whole-study shape (358 samples, 53 covariates):
#  - the flat-expression test (one projection per gene) against the batch
#    fit of that gene's cis pairs;
#  - a part's manifest (the md5 of the finished file) against formatting,
#    compressing and writing that part's rows;
#  - checking a join's part against its manifest against the join's own
#    read of the part.
#
# Usage: R_LIBS=<library with Morvane> Rscript bench/integrity-costs.R
#   [genes=50] [variants=3000] [rows=500000] [reps=5]

benchDir <- dirname(sub("^--file=", "", grep("^--file=", commandArgs(), value = TRUE)[1]))
source(file.path(benchDir, "bench-settings.R"))
source(file.path(benchDir, "results-table.R"))
settings <- benchSettings(list(genes = "50", variants = "3000", rows = "500000", reps = "5"))
nGenes <- as.integer(settings$genes)
nVariants <- as.integer(settings$variants)
rows <- as.integer(settings$rows)
repeats <- as.integer(settings$reps)
suppressPackageStartupMessages(library(Morvane))
ns <- asNamespace("Morvane")
set.seed(20261226)

n <- 358
covariates <- matrix(rnorm(n * 53), n, 53)
basis <- covariateBasis(covariates)
Y <- matrix(rnorm(n * nGenes, 8), n, nGenes)
X <- matrix(as.double(sample(0:2, n * nVariants, TRUE)), n, nVariants)
gene <- rep(seq_len(nGenes), each = nVariants)
variant <- rep(seq_len(nVariants), nGenes)

results <- wholeStudyResults(rows)
chunks <- lapply(split(seq_len(rows), ceiling(seq_len(rows) / 20000)), function(r)
  results[r, ])
dir <- tempfile("integrity-")
dir.create(dir)
part <- file.path(dir, "part.tsv.gz")
description <- ns$partDescription("pairs", c(1, 1), "study", list(window = 1e6))

seconds <- function(expr) system.time(expr)[["elapsed"]]
times <- matrix(0, repeats, 6, dimnames = list(NULL, c(
  "fit", "flat", "write", "manifest", "join read", "manifest check")))
for (r in seq_len(repeats)) {
  times[r, "fit"] <- seconds(ns$scanPairs(Y, X, basis, gene, variant, 2^20))
  times[r, "flat"] <- seconds(ns$flatExpression(Y, basis))
  unlink(list.files(dir, full.names = TRUE, all.files = TRUE, no.. = TRUE))
  writer <- ns$resultsWriter(part)
  times[r, "write"] <- seconds({
    for (chunk in chunks) writer$write(chunk)
    writer$close()
  })
  times[r, "manifest"] <- seconds(manifest <- ns$stageManifest(description, part, part,
                                                               "gzip", rows, NA))
  manifest$commit()
  times[r, "join read"] <- seconds(ns$checkParts(part))
  times[r, "manifest check"] <- seconds(ns$placeParts(part, "pairs"))
}
size <- file.size(part)
unlink(dir, recursive = TRUE)
med <- apply(times, 2, stats::median)
cat(sprintf("%d genes x %d variants, n = %d, %d basis columns; %d rows (%.0f MB gzip); median of %d\n",
            nGenes, nVariants, n, ncol(basis), rows, size / 1e6, repeats))
cat(sprintf("flat-expression test / batch fit of the same genes: %.5f\n", med[["flat"]] / med[["fit"]]))
cat(sprintf("manifest / writing the part:                      %.3f\n", med[["manifest"]] / med[["write"]]))
cat(sprintf("manifest check / the join's read of the part:     %.3f\n",
            med[["manifest check"]] / med[["join read"]]))
