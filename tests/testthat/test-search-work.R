# The search work estimate that chunks are balanced by.

test_that("the estimate counts the samples far below a gene's fitted level", {
  seed <- 71; set.seed(seed)
  n <- 50
  covariates <- matrix(rnorm(n * 2), n, 2)
  basis <- covariateBasis(covariates, n)
  level <- as.vector(3 + covariates %*% c(0.5, -0.2)) + rnorm(n, 0, 0.3)
  lowered <- function(k, gap) replace(level, seq_len(k), level[seq_len(k)] - gap)
  cases <- list(
    list(y = level, passes = 5),
    list(y = lowered(5, 10), passes = 5),                # a gap the search crosses fast
    list(y = lowered(5, 60), passes = 5 + 50 * 5 / n),
    list(y = lowered(10, 60), passes = 5 + 50 * 10 / n),
    list(y = replace(lowered(5, 60), 20, NA), passes = 5 + 50 * 5 / n),
    list(y = rep(NA_real_, n), passes = 5)
  )
  expression <- vapply(cases, `[[`, numeric(n), "y")
  expect_identical(Morvane:::expectedPassesPerPair(expression, basis),
                   vapply(cases, `[[`, 1, "passes"), info = sprintf("seed %d", seed))
  expect_identical(Morvane:::expectedPassesPerPair(expression[, 0], basis),
                   numeric(0))
})

test_that("genes the estimate flags do take longer searches", {
  seed <- 72; set.seed(seed)
  n <- 60
  basis <- covariateBasis(NULL, n)
  low <- seq_len(n) <= 12
  typical <- 2 + rnorm(n, 0, 0.3)
  zeroInflated <- replace(typical, low, -45)
  # Rare variants, carried by any samples.
  snps <- vapply(seq_len(80), function(s) {
    x <- numeric(n)
    x[sample.int(n, sample(1:3, 1))] <- sample(1:2, 1)
    x
  }, numeric(n))
  passes <- function(y) mean(batchScan(cbind(y), snps, 0, ncol(snps) - 1, basis)$out[5, ])
  estimate <- Morvane:::expectedPassesPerPair(cbind(typical, zeroInflated), basis)
  expect_gt(estimate[2], 2 * estimate[1])
  expect_gt(passes(zeroInflated), 2 * passes(typical))
})
