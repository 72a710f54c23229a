# Throughput of the chunked cis scan with 1, 2 and all available workers on
# a generated study of realistic shape: samples, covariates, and genes
# spaced along one chromosome so that each cis window holds about the given
# number of variants. Prints pairs per second, the speed-up over one worker,
# and whether every run gave the same table to the bit.
#
# Usage: R_LIBS=<library with Morvane> Rscript bench/throughput.R \
#          [genes=1000] [variantsPerWindow=3000] [samples=400] [covariates=50]

args <- as.integer(commandArgs(trailingOnly = TRUE))
setting <- function(i, default) if (length(args) >= i) args[[i]] else default
nGenes <- setting(1, 1000L)
perWindow <- setting(2, 3000L)
n <- setting(3, 400L)
nCov <- setting(4, 50L)
seed <- 20261222L
suppressPackageStartupMessages(library(Morvane))
set.seed(seed)

window <- 1e6
spacing <- 2 * window / perWindow
geneSpacing <- 2e4
span <- (nGenes - 1) * geneSpacing + 2 * window
nVariants <- floor(span / spacing) + 1
samples <- sprintf("s%03d", seq_len(n))
variants <- data.frame(variantId = sprintf("v%06d", seq_len(nVariants)),
                       chrom = "1", pos = round(seq_len(nVariants) * spacing))
genes <- data.frame(geneId = sprintf("g%04d", seq_len(nGenes)), chrom = "1",
                    tss = round(window + spacing + (seq_len(nGenes) - 1) * geneSpacing))
freq <- runif(nVariants, 0.05, 0.5)
genotypes <- matrix(rbinom(nVariants * n, 2, rep(freq, n)), n, nVariants,
                    dimnames = list(samples, variants$variantId))
storage.mode(genotypes) <- "double"
covariates <- matrix(rnorm(n * nCov), n, nCov,
                     dimnames = list(samples, sprintf("c%02d", seq_len(nCov))))
causal <- sample(nVariants, nGenes, replace = TRUE)
expression <- log(5 * (1 + 0.2 * genotypes[, causal])) +
  covariates %*% matrix(rnorm(nCov * nGenes, sd = 0.05), nCov) +
  matrix(rnorm(n * nGenes, sd = 0.3), n)
dimnames(expression) <- list(samples, genes$geneId)

pairs <- sum(cisWindows(genes, variants, window)$windows$nVariants)
cores <- parallelly::availableCores()
backend <- if (parallelly::supportsMulticore()) "multicore" else "multisession"
cat(sprintf("seed %d: %d samples, %d covariates, %d genes, %d variants, %s pairs (%.0f per gene); %s workers, %d cores available\n",
            seed, n, nCov, nGenes, nVariants, format(pairs, big.mark = ","),
            pairs / nGenes, backend, cores))

runWith <- function(workers) {
  if (workers == 1) future::plan("sequential")
  else future::plan(backend, workers = workers)
  on.exit(future::plan("sequential"))
  # Start-up of the workers is not part of the scan.
  invisible(future::value(future::future(NULL)))
  time <- system.time(fits <- fitCis(expression, genotypes, covariates,
                                     genes, variants, window))[["elapsed"]]
  list(time = time, fits = fits)
}

results <- list()
for (workers in unique(c(1, 2, cores))) {
  results[[as.character(workers)]] <- r <- runWith(workers)
  cat(sprintf("%3d worker%s: %7.1f s, %9.0f pairs/s, speed-up %5.2f, same table: %s\n",
              workers, if (workers > 1) "s" else " ", r$time, pairs / r$time,
              results[[1]]$time / r$time, identical(r$fits, results[[1]]$fits)))
}
