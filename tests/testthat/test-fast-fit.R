# The batch scan's fit against the literal single-pair fit and the R
# reference: every schedule the fast kernels take (one or several column
# panels, row blocks and their lane and scalar tails, for lanes of two and
# of four), every genotype path (few levels, many values, signed or
# non-finite values) and the degenerate cases, bit for bit. The fallback
# lanes run the same tests in tools/check-portable-build.sh.

# Every row against effectSizeSingleC, to the bit (NaN payloads included,
# which identical() by default does not tell apart); `refEvery` rows
# against refFit.
expectRowsExact <- function(gene, snps, cvrt, from, to, info, refEvery = 0) {
  gene <- as.matrix(gene)
  out <- batchScan(gene, snps, from, to, cvrt)$out
  for (p in seq_len(ncol(out))) {
    g <- out[1, p] + 1
    s <- out[2, p] + 1
    single <- fitSingle(snps[, s], gene[, g], cvrt)
    expect_true(identical(out[3:10, p], single, single.NA = FALSE),
                info = sprintf("%s, row %d", info, p))
    if (refEvery > 0 && p %% refEvery == 1)
      expect_identical(single, refFit(snps[, s], gene[, g], cvrt),
                       info = sprintf("%s, row %d, reference", info, p))
  }
  invisible(out)
}

# Genotype columns of every kind the fast path tells apart.
genotypeKinds <- function(n) {
  hard <- sample(0:2, n, TRUE)
  cbind(hard = hard,
        dosage = runif(n, 0, 2),
        rounded = round(runif(n, 0, 2), 1),       # up to 21 levels
        sixteen = sample(seq(0, 1.5, by = 0.1), n, TRUE),
        zeroes = ifelse(runif(n) < 0.4, 0, runif(n, 0, 2)),
        negative = hard - 1,
        negZero = replace(hard, hard == 0, -0),
        missing = replace(hard, 1 + (seq_len(n) - 1) %% 7 == 3, NaN),
        naDosage = replace(runif(n, 0, 2), 2, NA),
        infinite = replace(hard, n, Inf))
}

test_that("random pairs of every shape match the single fit and reference", {
  seed <- 4242; set.seed(seed)
  shapes <- rbind(c(1, 0), c(2, 1), c(3, 2), c(5, 5), c(7, 9), c(16, 3),
                  c(17, 16), c(33, 17), c(47, 35), c(40, 1), c(120, 11),
                  c(80, 70), c(358, 54))
  for (r in seq_len(nrow(shapes))) {
    n <- shapes[r, 1]; m <- shapes[r, 2]
    snps <- genotypeKinds(n)
    Q <- if (m > 0) makeBasis(n, min(m, n)) else numeric(0)
    if (m > n) Q <- cbind(Q, matrix(rnorm(n * (m - n)), n))
    theta <- c(0.5, -0.3, 2)
    gene <- sapply(theta, function(t)
      log(2 * pmax(1 + t * snps[, 1], 0.1)) + rnorm(n, 0, 0.2))
    S <- ncol(snps)
    info <- sprintf("seed %d, n %d, m %d", seed, n, m)
    expectRowsExact(gene, snps, Q, c(0, 0, 3), c(S - 1, S - 1, 5), info,
                    refEvery = if (n * m > 2000) 9 else 3)
  }
})

test_that("the gene's shared first pass is never carried to another gene", {
  seed <- 99; set.seed(seed)
  n <- 41
  Q <- makeBasis(n, 4)
  snps <- genotypeKinds(n)[, c("negative", "hard", "dosage", "missing",
                               "hard")]
  gene <- matrix(rnorm(n * 4, 3), n)
  gene[, 3] <- gene[, 2]              # equal values, distinct columns
  gene[5, 4] <- NaN
  expectRowsExact(gene, snps, Q, c(0, 1, 0, 2), c(4, 4, 1, 4),
                  sprintf("seed %d", seed), refEvery = 2)
})

test_that("degenerate pairs give the single fit's bits in the batch scan", {
  seed <- 8; set.seed(seed)
  n <- 30
  x <- sample(0:2, n, TRUE)
  Q1 <- matrix(1 / sqrt(n), n, 1)
  Q3 <- makeBasis(n, 3)
  cases <- list(
    zeroExpression = list(x, rep(0, n), Q1),
    zeroGenotype = list(rep(0, n), rnorm(n), Q1),
    negZeroGenotype = list(rep(-0, n), rnorm(n), Q3),
    overflow = list(x, 1e200 * (1 + x), Q1),
    infExpression = list(x, replace(rnorm(n), 2, Inf), Q3),
    nanExpression = list(x, replace(rnorm(n), 4, NaN), Q3),
    exactDf = list(x[1:4], rnorm(4), makeBasis(4, 3)),
    negativeDf = list(x[1:4], rnorm(4), makeBasis(4, 4)),
    towardLower = list(x, log(1 - 0.4999 * x) + rnorm(n, 0, 1e-3), Q1),
    towardLowerNoBasis = list(c(0, 1, 2, 2), c(0, -3, -40, -41), numeric(0)),
    towardUpper = list(-x, log(1 + 0.4999 * x) + rnorm(n, 0, 1e-3), Q1),
    constantGenotype = list(rep(1, n), rnorm(n), Q1),
    hugeGenotype = list(x * 1e300, rnorm(n), Q3),
    tinyDosage = list(runif(n) * 1e-310, rnorm(n), Q3)
  )
  for (nm in names(cases)) {
    a <- cases[[nm]]
    out <- expectRowsExact(a[[2]], cbind(a[[1]]), a[[3]], 0, 0,
                           sprintf("seed %d, %s", seed, nm), refEvery = 1)
    if (nm == "zeroExpression") expect_identical(out[5, 1], maxPasses)
  }
})

test_that("searches that run to the pass cap give the literal fit's bits", {
  # As on real data: zero-inflated expression logged far below its other
  # values, and rare genotypes carried by the low samples. The RSS falls all
  # the way to a bound, so theta is clamped toward it until it lands on it:
  # then every value is NaN, or with m = 0 the bound's rejected midpoint is
  # the bound again. Either way a pass finally repeats the one before, which
  # the batch scan's search uses to stop early. Flipped signs reach the
  # upper bound.
  seed <- 61; set.seed(seed)
  fold <- function(x) 2 - abs(2 - abs(x))
  shapes <- rbind(c(40, 1), c(40, 3), c(80, 4), c(33, 2), c(57, 0))
  for (r in seq_len(nrow(shapes))) {
    n <- shapes[r, 1]; m <- shapes[r, 2]
    Q <- if (m > 0) makeBasis(n, m) else numeric(0)
    low <- runif(n) < 0.15
    gene <- 2 + rnorm(n, 0, 0.3)
    gene[low] <- 2 - runif(1, 50, 80) + rnorm(sum(low), 0, 0.3)
    snps <- vapply(seq_len(60), function(s) {
      carriers <- sample(which(low), min(sum(low), sample(1:3, 1)))
      x <- numeric(n)
      x[carriers] <- sample(1:2, length(carriers), TRUE)
      if (s %% 2 == 0)
        x <- round(fold(x + rnorm(n, 0, 0.1) * (x > 0 | runif(n) < 0.1)), 3)
      if (s %% 5 == 0) x <- -x
      x
    }, numeric(n))
    info <- sprintf("seed %d, n %d, m %d", seed, n, m)
    out <- expectRowsExact(gene, snps, Q, 0, ncol(snps) - 1, info)
    capped <- which(out[5, ] == maxPasses)
    expect_gt(length(capped), 20)
    for (p in head(capped, 2))
      expect_identical(out[3:10, p], refFit(snps[, p], gene, Q),
                       info = sprintf("%s, row %d, reference", info, p))
  }

  # The RSS minimum a few doubles inside the bound: the last step goes one
  # double too far and is rejected, and its midpoint with the accepted
  # point, its neighbour, rounds back to it.
  n <- 40
  x <- c(1.135, 0.968, 0.136, 0.078, 0.056, rep(0, n - 5))
  gene <- 2 + 0.3 * ((seq_len(n) * 7) %% 11 - 5) / 5
  gene[1:2] <- 2 - 34.6
  Q1 <- matrix(1 / sqrt(n), n, 1)
  out <- expectRowsExact(gene, cbind(x), Q1, 0, 0, "minimum beside the bound",
                         refEvery = 1)
  expect_identical(out[5, 1], maxPasses)
  expect_true(is.finite(out[9, 1]) && out[9, 1] > -1 / 1.135)
})

test_that("compact sequences are read like ordinary vectors", {
  n <- 24
  Q <- makeBasis(n, 2)
  snps <- cbind(rep(0:2, 8), seq_len(n) / n)
  scanPlain <- function(gene) batchScan(gene, snps, 0, 1, Q)$out
  gene <- as.numeric(seq_len(n))         # an ALTREP compact sequence
  out <- scanPlain(gene)
  expect_identical(out, scanPlain(gene * 1))
  expect_identical(out[3:10, 2], refFit(snps[, 2], gene * 1, Q))
})

test_that("data too large to read is an error raised before scratch is held", {
  # A compact sequence of 2^40 values reads as a vector that cannot be
  # allocated; the error must come before the routine mallocs its scratch
  # (the valgrind pass sees the leak otherwise). R's own vector limit makes
  # the allocation fail inside R, before malloc, so that the sanitizer's
  # allocator never sees an impossible request.
  withVectorLimit <- function(code) {
    old <- mem.maxVSize()
    on.exit(mem.maxVSize(old))
    mem.maxVSize(8192)
    code
  }
  before <- mem.maxVSize()
  huge <- 1:2^40
  Q <- matrix(0.5, 4, 1)
  tooLarge <- "cannot allocate|memory exhausted"
  expect_error(withVectorLimit(batchScan(c(1, 2, 3, 4), huge, 0, 0, Q)), tooLarge)
  expect_error(withVectorLimit(fitSingle(c(0, 1, 2, 1), huge, Q)), tooLarge)
  expect_identical(mem.maxVSize(), before)
})
