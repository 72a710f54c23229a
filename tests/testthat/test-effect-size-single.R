# The single-pair fit against the literal reference and known results.

test_that("fits match the literal reference on model data", {
  seed <- 2024; set.seed(seed)
  cases <- expand.grid(n = c(40, 150), m = c(0, 1, 6), dosage = c(FALSE, TRUE),
                       theta = c(-0.4, 0, 0.8, 5))
  for (r in seq_len(nrow(cases))) {
    cs <- cases[r, ]
    d <- simulatePair(cs$n, cs$m, cs$theta, cs$dosage)
    info <- sprintf("seed %d, case %d: n %d m %d dosage %s theta %g",
                    seed, r, cs$n, cs$m, cs$dosage, cs$theta)
    expect_identical(fitSingle(d$x, d$y, d$Q), refFit(d$x, d$y, d$Q),
                     info = info)
  }
})

test_that("degenerate data give the documented results, bit for bit", {
  set.seed(7)
  n <- 30
  x <- sample(0:2, n, TRUE)
  y <- rnorm(n)
  Q1 <- matrix(1 / sqrt(n), n, 1)
  Q3 <- makeBasis(n, 3)
  zero <- rep(0, n)
  cases <- list(
    zeroExpression = list(x, zero, Q1),
    zeroGenotype = list(zero, y, Q1),
    overflow = list(x, 1e200 * (1 + x), Q1),
    exactDf = list(x[1:4], y[1:4], makeBasis(4, 3)),
    negativeDf = list(x[1:4], y[1:4], makeBasis(4, 4)),
    nanGenotype = list(replace(x, 3, NaN), y, Q3),
    infExpression = list(x, replace(y, 2, Inf), Q3),
    naExpression = list(x, replace(y, 5, NA), Q3),
    towardLower = list(x, log(1 - 0.4999 * x) + rnorm(n, 0, 1e-3), Q1),
    towardLowerNoBasis = list(c(0, 1, 2, 2), c(0, -3, -40, -41), numeric(0)),
    constantGenotype = list(rep(1, n), y, Q1),
    negativeDosage = list(-x, y, Q3)
  )
  for (nm in names(cases)) {
    a <- cases[[nm]]
    expect_identical(fitSingle(a[[1]], a[[2]], a[[3]]),
                     refFit(a[[1]], a[[2]], a[[3]]), info = nm)
  }

  z <- fitSingle(x, zero, Q1)
  expect_identical(z, c(1, 0, maxPasses, 0, 0, NaN, 0, 0))

  g <- fitSingle(zero, y, Q1)
  expect_identical(g[3], maxPasses)
  expect_identical(g[5], refDot(refProject(y, Q1, n, 1), refProject(y, Q1, n, 1)))
  expect_true(all(is.nan(g[c(1, 2, 4, 6, 7, 8)])))

  o <- fitSingle(x, 1e200 * (1 + x), Q1)
  expect_identical(o[c(3, 4, 5, 7)], c(300, Inf, Inf, 0))

  e <- fitSingle(x[1:4], y[1:4], makeBasis(4, 3))
  expect_identical(e[8], if (e[4] > 0) Inf else NaN)
})

test_that("the ratio agrees with a direct minimisation of RSS(theta)", {
  seed <- 55; set.seed(seed)
  n <- 200
  d <- simulatePair(n, 4, 0.6, dosage = TRUE, sd = 0.05)
  rssOf <- function(th) sum(qr.resid(qr(d$Q), d$y - log1p(th * d$x))^2)
  best <- optimize(rssOf, c(-0.49, 10), tol = 1e-10)$minimum
  f <- fitSingle(d$x, d$y, d$Q)
  expect_lt(f[3], maxPasses)
  expect_equal(f[7], best, tolerance = 1e-6)
  expect_equal(f[2] / f[1], f[7])
})

test_that("integer and logical arguments are converted to double", {
  set.seed(3)
  x <- sample(0:2, 25, TRUE)
  y <- as.integer(round(10 * (1 + 0.3 * x) + rnorm(25)))
  Q <- matrix(1 / sqrt(25), 25, 1)
  expect_identical(fitSingle(as.integer(x), y, Q),
                   fitSingle(as.double(x), as.double(y), Q))
  expect_identical(fitSingle(x > 0, y, Q), fitSingle(as.double(x > 0), y, Q))
  r <- fitSingle(x, y, Q)
  expect_length(r, 8)
  expect_identical(r[3], round(r[3]))
})

test_that("expression shorter than the genotype is an error; longer is fine", {
  x <- c(0, 1, 2, 1)
  y <- c(1, 2, 3, 2)
  Q <- rep(0.5, 4)
  expect_error(fitSingle(x, y[1:3], Q), "`gene` has 3 values but `snp` has 4")
  expect_identical(fitSingle(x, c(y, 99), Q), fitSingle(x, y, Q))
  expect_error(fitSingle(numeric(0), y, Q), "`snp` is empty")
})
