# Cost of the gene-level pass against the nominal scan on the same study:
# fitGenes() (adaptive permutations, the default c(1000, 10000), and a fixed
# 1000) against fitPairs() in cis mode over the same genes, windows and
# samples, in one process, alternating over repetitions. Prints the median
# ratio of the time per gene and the permutations run per gene.
#
# Usage: R_LIBS=<library with Morvane> Rscript bench/gene-level.R [reps] [genes] [samples] [variants per window] [covariates]

args <- as.integer(commandArgs(trailingOnly = TRUE))
setting <- function(i, default) if (length(args) >= i) args[[i]] else default
reps <- setting(1, 3L)
nGenes <- setting(2, 40L)
n <- setting(3, 400L)
V <- setting(4, 2000L)
nCov <- setting(5, 15L)
seed <- 20261224L
library(Morvane)
set.seed(seed)
future::plan(future::sequential)

samples <- sprintf("S%04d", seq_len(n))
freq <- stats::runif(V * nGenes, 0.02, 0.5)
X <- matrix(stats::rbinom(n * V * nGenes, 2, rep(freq, each = n)), n,
            dimnames = list(samples, sprintf("v%07d", seq_len(V * nGenes))))
covariates <- matrix(stats::rnorm(n * nCov), n, nCov,
                     dimnames = list(samples, sprintf("pc%d", seq_len(nCov))))
Y <- matrix(stats::rnorm(n * nGenes, 5, 0.4), n, nGenes,
            dimnames = list(samples, sprintf("G%04d", seq_len(nGenes))))
# A tenth of the genes carry an eQTL, so the adaptive scheme runs to its cap
# for some of them.
for (g in seq_len(nGenes %/% 10))
  Y[, g] <- Y[, g] + log1p(0.3 * X[, (g - 1) * V + 1])
genes <- data.frame(geneId = colnames(Y), chrom = "1",
                    tss = (seq_len(nGenes) - 1) * 1e7 + 5e6)
variants <- data.frame(variantId = colnames(X), chrom = "1",
                       pos = rep((seq_len(nGenes) - 1) * 1e7, each = V) +
                         4.5e6 + rep(seq_len(V), nGenes) * 400)
expression <- t(Y)
genotypes <- t(X)
cat(sprintf("seed %d: %d genes, %d samples, %d variants per window, %d covariates, %d repetitions, one process\n",
            seed, nGenes, n, V, nCov, reps))

timed <- function(expr) {
  started <- proc.time()[["elapsed"]]
  value <- suppressWarnings(suppressMessages(expr))
  list(seconds = proc.time()[["elapsed"]] - started, value = value)
}
runs <- list(
  nominal = function() fitPairs(expression, genotypes, covariates, genes = genes,
                                variants = variants, window = 5e5),
  adaptive = function() fitGenes(expression, genotypes, covariates, genes,
                                 variants, window = 5e5),
  fixed1000 = function() fitGenes(expression, genotypes, covariates, genes,
                                  variants, window = 5e5, permutations = 1000))
seconds <- matrix(NA_real_, reps, length(runs), dimnames = list(NULL, names(runs)))
perms <- list()
for (r in seq_len(reps)) for (name in names(runs)) {
  t <- timed(runs[[name]]())
  seconds[r, name] <- t$seconds
  if (name != "nominal") perms[[name]] <- t$value$nPermutations
}
print(seconds)
for (name in c("adaptive", "fixed1000")) {
  cat(sprintf("%-9s: %.3f s per gene against %.3f s per gene for the nominal scan: ratio %.1f (median of %d); mean %.0f permutations per gene\n",
              name, median(seconds[, name]) / nGenes,
              median(seconds[, "nominal"]) / nGenes,
              median(seconds[, name] / seconds[, "nominal"]), reps,
              mean(perms[[name]])))
}
