# What more permutations buy: the Monte-Carlo spread of a gene's adjusted
# p-value (the Beta fitted to its permuted minimal p-values, taken at the
# observed one) with a fixed 1000 and a fixed 10,000 permutations, over
# seeds, for genes of bench/whole-study.R's shape (358 samples, 53
# covariates, a window of 4,450 mostly rare variants) whose eQTL ranges from
# weak to strong. Prints per gene the mean log10 adjusted p-value and its
# standard deviation over the seeds for each count, and the seconds spent.
#
# Usage: R_LIBS=<library with Morvane> Rscript bench/permutation-precision.R
#   [seeds=8] [thetas=0.12,0.16,0.18,0.2]

benchDir <- dirname(sub("^--file=", "", grep("^--file=", commandArgs(), value = TRUE)[1]))
source(file.path(benchDir, "bench-settings.R"))
settings <- benchSettings(list(seeds = "8", thetas = "0.12,0.16,0.18,0.2"))
suppressPackageStartupMessages(library(Morvane))
seeds <- seq_len(as.integer(settings$seeds))
thetas <- as.numeric(strsplit(settings$thetas, ",", fixed = TRUE)[[1]])
seed <- 20261224L
set.seed(seed)
n <- 358L
V <- 4450L
k <- 53L
covariates <- matrix(stats::rnorm(n * k), n, k)
basis <- covariateBasis(covariates)
freq <- pmin(0.5, 0.002 + stats::rbeta(V, 0.45, 2))
X <- matrix(stats::rbinom(n * V, 2, rep(freq, each = n)), n)
storage.mode(X) <- "double"
causal <- which.min(abs(freq - 0.25))
df <- n - ncol(basis) - 1L
cat(sprintf("seed %d: %d samples, %d covariates, %d variants, causal variant of frequency %.2f; %d permutation seeds\n",
            seed, n, k, V, freq[causal], length(seeds)))

for (theta in thetas) {
  y <- log(1 + theta * X[, causal]) + stats::rnorm(n, sd = 0.3)
  for (B in c(1000L, 10000L)) {
    started <- proc.time()[["elapsed"]]
    logP <- vapply(seeds, function(s) {
      pass <- Morvane:::permutationPass(y, X, basis, "gene", s, c(B, B))
      log10(Morvane:::permutationSummary(pass, df)$pAdjusted)
    }, 1)
    cat(sprintf("theta %.2f, %5d permutations: log10 pAdjusted %6.2f, sd over seeds %.3f (%.1f s)\n",
                theta, B, mean(logP), stats::sd(logP),
                proc.time()[["elapsed"]] - started))
  }
}
