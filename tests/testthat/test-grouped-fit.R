# The grouped fit against the literal one: a table of cases of every kind
# the grouped fit tells apart, each either fitted by the groups and within
# the agreement bounds of the literal fit, or handed to the literal fit and
# then its very bits; and the grouped fit's bits against themselves however
# its pairs are split into calls and runs. Its bits across builds are
# compared by tools/check-exact-build.sh and tools/check-portable-build.sh.

groupedCodes <- c(fitted = 0, genotype = 1, inputs = 2, precision = 3,
                  bound = 4, cap = 5, nonFinite = 6, noSignal = 7)

# Grouped rows (9 x pairs) against the literal batch scan's (10 x pairs):
# fallen-back rows to the bit, grouped ones within the bounds: theta within
# 1e-9 relative or 1e-6 of its standard error, whichever is larger;
# ratioSe, rss and the p-value within 1e-9 relative; rssNull, iterations
# and convergence identical.
expectAgreement <- function(grouped, literal, df, info) {
  for (p in seq_len(ncol(grouped))) {
    g <- grouped[1:8, p]
    l <- literal[3:10, p]
    at <- sprintf("%s, pair %d", info, p)
    if (grouped[9, p] != 0) {
      expect_true(identical(g, l, single.NA = FALSE), info = at)
      next
    }
    expect_true(all(is.finite(g)), info = at)
    expect_lte(abs(g[7] - l[7]), max(1e-9 * abs(l[7]), 1e-6 * l[8]), label = at)
    for (k in c(4, 8))
      expect_lte(abs(g[k] - l[k]), 1e-9 * abs(l[k]), label = at)
    pg <- pf(g[6], 1, df, lower.tail = FALSE)
    pl <- pf(l[6], 1, df, lower.tail = FALSE)
    expect_lte(abs(pg - pl), 1e-9 * pl, label = at)
    expect_identical(g[c(3, 5)], l[c(3, 5)], info = at)
  }
}

# One variant column and one expression vector per case, with the outcome
# the grouped fit must come to.
groupedCases <- function(n, m, Q) {
  model <- function(x, theta, sd = 0.3)
    log(2 * pmax(1 + theta * x, 1e-3)) + as.vector(Q %*% rnorm(ncol(Q))) +
      rnorm(n, 0, sd)
  hard <- rbinom(n, 2, 0.3)
  missing <- hard
  gone <- sample(n, 20)
  missing[gone] <- mean(hard[-gone])
  rare <- replace(numeric(n), sample(n, 2), 1)
  carriers <- as.numeric(runif(n) < 0.3)
  sixteen <- replace(sample(0:16 / 10, n, TRUE), 1:16, 1:16 / 10)
  seventeen <- replace(sixteen, 1:17, 1:17 / 10)
  low <- runif(n) < 0.15
  zeroInflated <- ifelse(low, -60 + rnorm(n, 0, 0.3), 2 + rnorm(n, 0, 0.3))
  lowCarriers <- replace(numeric(n), sample(which(low), 2), 2)
  exact <- log1p(0.3 * hard) + as.vector(Q %*% rnorm(ncol(Q)))
  # Expression whose projection is orthogonal to the genotype's: no slope
  # at theta = 0, and an F of rounding size.
  offBasis <- function(v) v - as.vector(Q %*% crossprod(Q, v))
  flat <- model(hard, 0)
  flat <- flat - sum(offBasis(flat) * offBasis(hard)) / sum(offBasis(hard)^2) * offBasis(hard)
  list(
    hardCalls = list(hard, model(hard, 0.4), "fitted"),
    nullGene = list(hard, model(hard, 0), "fitted"),
    noSlope = list(hard, flat, "noSignal"),
    imputedMean = list(missing, model(missing, -0.2), "fitted"),
    rareAllele = list(rare, model(rare, 1.5), "fitted"),
    oneGroup = list(carriers, model(carriers, 0.7), "fitted"),
    signedValues = list(hard - 1, model(hard, 0.3), "fitted"),
    # Without the intercept in the basis a large mean drives theta to a bound.
    largeMean = list(hard, model(hard, 0.2) + 100, if (m > 0) "fitted" else "bound"),
    hugeLevel = list(hard, model(hard, 0.2) + 1000,          # beta0 overflows
                     if (m > 0) "nonFinite" else "bound"),
    sixteenLevels = list(sixteen, model(sixteen, 0.5), "fitted"),
    seventeenLevels = list(seventeen, model(seventeen, 0.5), "genotype"),
    dosages = list(runif(n, 0, 2), model(hard, 0.2), "genotype"),
    nanGenotype = list(replace(hard, 3, NaN), model(hard, 0.2), "genotype"),
    infGenotype = list(replace(hard, 3, Inf), model(hard, 0.2), "genotype"),
    noCarrier = list(numeric(n), model(hard, 0.2), "genotype"),
    nanExpression = list(hard, replace(model(hard, 0.2), 5, NaN), "inputs"),
    infExpression = list(hard, replace(model(hard, 0.2), 5, Inf), "inputs"),
    exactFit = list(hard, exact, "precision"),
    nearlyExact = list(hard, exact + rnorm(n, 0, 1e-7), "precision"),
    nearBound = list(hard, model(hard, -0.4999, sd = 1e-3), "bound"),
    capped = list(lowCarriers, zeroInflated, "bound"))
}

test_that("each kind of pair is fitted by groups within the bounds, or literally", {
  seed <- 2027; set.seed(seed)
  for (shape in list(c(358, 54), c(120, 11), c(40, 0))) {
    n <- shape[1]; m <- shape[2]
    Q <- if (m > 0) makeBasis(n, m) else matrix(0, n, 0)
    cases <- groupedCases(n, m, if (m > 0) Q else matrix(0, n, 1))
    snps <- vapply(cases, `[[`, numeric(n), 1)
    gene <- vapply(cases, `[[`, numeric(n), 2)
    S <- length(cases) - 1
    # Each gene with its own variant, then every variant with gene 1.
    from <- c(seq(0, S), 0); to <- c(seq(0, S), S)
    runGene <- c(seq(0, S), 0)
    grouped <- groupedScan(gene, snps, from, to, Q, runGene = runGene)
    literal <- batchScan(gene[, runGene + 1], snps, from, to, Q)$out
    info <- sprintf("seed %d, n %d, m %d", seed, n, m)
    expectAgreement(grouped, literal, n - m - 1, info)
    own <- seq_along(cases)
    expect_identical(setNames(names(groupedCodes)[grouped[9, own] + 1], names(cases)),
                     setNames(vapply(cases, `[[`, "", 3), names(cases)), info = info)
  }
})

test_that("the cap and every outcome of the guards fall back to the literal bits", {
  # Searches that run to the pass cap on real-looking data, as in
  # test-fast-fit.R: rare genotypes carried by the low samples of a
  # zero-inflated gene. Some reach a bound first, others only the cap.
  seed <- 61; set.seed(seed)
  n <- 80; m <- 4
  Q <- makeBasis(n, m)
  low <- runif(n) < 0.15
  gene <- 2 + rnorm(n, 0, 0.3)
  gene[low] <- 2 - runif(1, 50, 80) + rnorm(sum(low), 0, 0.3)
  snps <- vapply(seq_len(60), function(s) {
    x <- numeric(n)
    x[sample(which(low), min(sum(low), sample(1:3, 1)))] <- sample(1:2, 1)
    if (s %% 5 == 0) x <- -x
    x
  }, numeric(n))
  grouped <- groupedScan(cbind(gene), snps, 0, ncol(snps) - 1, Q)
  literal <- batchScan(cbind(gene), snps, 0, ncol(snps) - 1, Q)$out
  expectAgreement(grouped, literal, n - m - 1, sprintf("seed %d", seed))
  capped <- literal[5, ] == maxPasses
  expect_gt(sum(capped), 10)
  expect_true(all(grouped[9, capped] %in% groupedCodes[c("bound", "cap")]))
})

test_that("the grouped bits do not depend on calls, runs or the other pairs", {
  seed <- 515; set.seed(seed)
  n <- 200; m <- 12
  Q <- makeBasis(n, m)
  snps <- vapply(seq_len(30), function(s) {
    x <- rbinom(n, 2, runif(1, 0.01, 0.5))
    if (s %% 3 == 0) x[sample(n, 5)] <- mean(x)
    x
  }, numeric(n))
  snps[, 7] <- runif(n)              # a fallback among them
  gene <- vapply(1:4, function(i) log(3 + 0.6 * snps[, 4 * i]) +
                   rnorm(n, 0, 0.2), numeric(n))
  from <- c(0, 5, 10, 2); to <- c(20, 29, 25, 14)
  whole <- groupedScan(gene, snps, from, to, Q)
  info <- sprintf("seed %d", seed)
  # One pair per call: every variant rebuilt, every gene projected anew.
  expect_identical(groupedScan(gene, snps, from, to, Q, budget = 1), whole,
                   info = info)
  # Every pair its own run, in reverse order, and genes given as a matrix
  # in another order.
  pairs <- batchPairs(from, to)
  g <- rep(seq_along(from) - 1, to - from + 1)
  v <- unlist(Map(seq, from, to))
  back <- rev(seq_len(pairs))
  single <- groupedScan(gene[, 4:1], snps, v[back], v[back], Q,
                        runGene = 3 - g[back])
  expect_identical(single[, back], whole, info = info)
  # A pair fitted alone: its variant column 11 (from 0) with gene 2.
  alone <- groupedScan(gene[, 2, drop = FALSE], snps[, 12, drop = FALSE], 0, 0, Q)
  expect_identical(whole[, (to[1] - from[1] + 1) + (11 - from[2]) + 1],
                   alone[, 1], info = info)
})

test_that("the grouped call refuses what it cannot fit before taking memory", {
  n <- 10
  Q <- makeBasis(n, 2)
  snps <- matrix(as.double(rbinom(n * 3, 2, 0.4)), n)
  gene <- matrix(rnorm(n * 2), n)
  call <- function(runGene = 0, from = 0, to = 2, out = matrix(0, 9, 3),
                   start = 0, budget = 1e6, g = gene)
    .Call(Morvane:::support$groupedFitC, g, snps, runGene, from, to, Q, out,
          start, budget)
  expect_identical(call(), 3L)
  expect_identical(call(budget = 1), 1L)
  expect_identical(call(start = 3), 3L)
  cases <- list(
    list(list(runGene = 2), "`runGene\\[1\\]` is 2: it must be a column of `gene`"),
    list(list(runGene = 0.5), "must be a column of `gene`"),
    list(list(from = -1), "run 1 covers variant columns -1 to 2"),
    list(list(to = 3), "run 1 covers variant columns 0 to 3"),
    list(list(from = 2, to = 1), "run 1 covers variant columns 2 to 1"),
    list(list(from = NaN), "run 1 covers variant columns"),
    list(list(to = c(2, 2)), "one value per run"),
    list(list(out = matrix(0, 9, 2)), "`out` holds 18 values; 3 pairs need 27"),
    list(list(out = matrix(0L, 9, 3)), "`out` must be a double matrix"),
    list(list(start = 4), "`start` is 4: it must be a pair of the runs"),
    list(list(start = 1.5), "`start` is 1.5"),
    list(list(start = "a"), "`start` must be one number"),
    list(list(budget = 0), "`budget` must be a positive number"),
    list(list(budget = NA_real_), "`budget` must be a positive number"),
    list(list(g = matrix(0, 0, 2)), "`gene` has 0 rows"))
  for (case in cases)
    expect_error(do.call(call, case[[1]]), case[[2]], info = case[[2]])
  expect_error(.Call(Morvane:::support$groupedFitC, gene, snps, 0, 0, 2, Q,
                     snps, 0, 1e6), "must be a matrix of its own")
})

test_that("tables of the grouped fit agree with the literal ones, split or not", {
  seed <- 77
  f <- apiFixture(nGenes = 6, nVariants = 40, n = 120, nCov = 8, seed = seed)
  f$genotypes[3, c(4, 9)] <- NA
  grouped <- fitPairs(f$expression, f$genotypes, f$covariates,
                      genes = f$genes, variants = f$variants, window = 5000)
  literal <- fitPairs(f$expression, f$genotypes, f$covariates,
                      genes = f$genes, variants = f$variants, window = 5000,
                      fit = "literal")
  info <- sprintf("seed %d", seed)
  expect_identical(grouped[c("geneId", "variantId", "nImputed", "iterations",
                             "rssNull", "df", "converged", "skipReason")],
                   literal[c("geneId", "variantId", "nImputed", "iterations",
                             "rssNull", "df", "converged", "skipReason")],
                   info = info)
  expect_lte(max(abs(grouped$ratio - literal$ratio) /
                   pmax(1e-9 * abs(literal$ratio), 1e-6 * literal$ratioSe)), 1)
  for (column in c("rss", "ratioSe", "pValue"))
    expect_lte(max(abs(grouped[[column]] / literal[[column]] - 1)), 1e-9,
               label = column)
  expect_false(identical(grouped$ratio, literal$ratio))
  # Blocks of a few pairs, and one call per pair, give the same bits.
  withr::local_options(morvane.blockPairs = 3)
  expect_identical(fitPairs(f$expression, f$genotypes, f$covariates,
                            genes = f$genes, variants = f$variants,
                            window = 5000), grouped, info = info)
  expect_identical(fitCis(f$expression, f$genotypes, f$covariates, f$genes,
                          f$variants, window = 5000, chunkGenes = 2),
                   grouped, info = info)
  expect_error(fitPairs(f$expression, f$genotypes, pairs = allPairs(f),
                        fit = "exact"),
               "`fit` must be \"grouped\" or \"literal\", not \"exact\"")
  expect_error(fitPair(f$expression[1, ], f$genotypes[1, ], fit = NA),
               "`fit` must be \"grouped\" or \"literal\"")
})
