# Fits whose bits the build checks compare across builds: single-pair fits
# of many shapes, batch scans of hard calls and dosages, grouped fits of
# hard calls (some imputed), rare variants and dosages (which fall back),
# and the gene-level pass's permutation statistic in every tile width.
# Usage: Rscript tools/exact-fits.R OUT.rds (with R_LIBS naming the build)
library(Morvane)
set.seed(20261222)
fits <- list()
for (r in 1:200) {
  n <- sample(c(5, 37, 358), 1); m <- sample(0:min(12, n - 1), 1)
  x <- if (r %% 2) sample(0:2, n, TRUE) else runif(n, 0, 2)
  Q <- if (m) qr.Q(qr(cbind(1, matrix(rnorm(n * (m - 1)), n)))) else numeric(0)
  y <- log(1 + rnorm(1, 0.3, 0.5) * x + 2) + rnorm(n, 0, 0.2)
  fits[[r]] <- .Call("effectSizeSingleC", x, y, Q, PACKAGE = "Morvane")
}
for (shape in list(c(358, 54), c(501, 11), c(37, 0))) {
  n <- shape[1]; m <- shape[2]
  Q <- if (m) qr.Q(qr(cbind(1, matrix(rnorm(n * (m - 1)), n)))) else numeric(0)
  snps <- cbind(matrix(sample(0:2, n * 20, TRUE), n), matrix(runif(n * 20, 0, 2), n))
  gene <- log(2 + snps[, c(3, 30)] * 0.4) + rnorm(2 * n, 0, 0.2)
  out <- matrix(0, 10, 80)
  .Call("effectSizeManyC", gene, snps, c(0, 0), c(39, 39), Q, out, PACKAGE = "Morvane")
  fits[[length(fits) + 1]] <- out
  snps[, 1:20] <- replace(snps[, 1:20], sample(n * 20, n), 0.37)
  snps[, 5] <- replace(numeric(n), sample(n, 2), 1)
  grouped <- matrix(0, 9, 80)
  .Call(Morvane:::support$groupedFitC, gene, snps, c(0, 1), c(0, 0), c(39, 39),
        Q, grouped, 0, 1e12)
  fits[[length(fits) + 1]] <- grouped
}
# The permutation statistic of the gene-level pass, in every tile width
# this build runs: one value for all of them (the builds compared run
# different widths), which must agree.
n <- 358
Q <- qr.Q(qr(cbind(1, matrix(rnorm(n * 53), n))))
X <- matrix(sample(0:2, n * 31, TRUE), n)
y <- rnorm(n)
permuted <- lapply(.Call(Morvane:::support$permutationLanesC), function(lanes) {
  w <- .Call(Morvane:::support$permutationWindowC, y, X, Q, lanes)
  c(w$observed, .Call(Morvane:::support$permutedBestC, w$e, w$xr, w$xx, Q, 1L,
                      "g", 0, 200, lanes))
})
if (!all(vapply(permuted, identical, TRUE, permuted[[1]])))
  stop("the permutation statistic differs between tile widths")
fits[[length(fits) + 1]] <- permuted[[1]]
# The joint fit of several signals, in the support library.
for (K in 1:4) {
  n <- 301
  Q <- qr.Q(qr(cbind(1, matrix(rnorm(n * 20), n))))
  X <- matrix(sample(0:2, n * K, TRUE), n)
  y <- log(2 * (1 + X %*% runif(K, -0.1, 0.3))) + rnorm(n, 0, 0.2)
  fits[[length(fits) + 1]] <- .Call(Morvane:::support$jointFitC, y, X, Q)
}
saveRDS(fits, commandArgs(TRUE)[1])
