# The covariate basis: orthonormal, ones first, the covariates' span, drops
# reported, and fits unchanged by an equivalent set of covariates.

test_that("the basis is orthonormal, starts with the ones and spans the covariates", {
  seed <- 11; set.seed(seed)
  for (m in c(1, 3, 12)) {
    n <- 40
    C <- matrix(rnorm(n * m, 10, 3), n, m,
                dimnames = list(NULL, paste0("c", seq_len(m))))
    Q <- covariateBasis(C)
    info <- sprintf("seed %d, m %d", seed, m)
    expect_identical(dim(Q), c(40L, as.integer(m) + 1L), info = info)
    expect_identical(colnames(Q), c("(Intercept)", colnames(C)), info = info)
    expect_identical(Q[, 1], rep(1 / sqrt(n), n), info = info)
    expect_equal(crossprod(Q), diag(m + 1), tolerance = 1e-12,
                 ignore_attr = TRUE, info = info)
    # Same projector as a Householder QR of cbind(1, C).
    H <- qr.Q(qr(cbind(1, C)))
    expect_equal(tcrossprod(Q), tcrossprod(H), tolerance = 1e-10,
                 ignore_attr = TRUE, info = info)
  }
})

test_that("no covariates give the intercept alone", {
  Q <- covariateBasis(NULL, 7)
  expect_identical(Q, matrix(1 / sqrt(7), 7, 1,
                             dimnames = list(NULL, "(Intercept)")))
  rownames <- letters[1:4]
  expect_identical(rownames(covariateBasis(matrix(1:4, 4, 1,
                   dimnames = list(rownames, "x")))), rownames)
})

test_that("constant and dependent covariates are dropped by name", {
  set.seed(5)
  n <- 25
  C <- cbind(a = rnorm(n), flat = 3, b = rnorm(n))
  C <- cbind(C, sum = C[, "a"] + 2 * C[, "b"], shifted = C[, "a"] + 7,
             nearly = replace(rep(0.3, n), 4, 0.1 * 3), d = rnorm(n))
  expect_warning(Q <- covariateBasis(C),
                 "constant: \"flat\"; linearly dependent on the intercept and earlier covariates: \"sum\", \"shifted\", \"nearly\"")
  expect_identical(colnames(Q), c("(Intercept)", "a", "b", "d"))
  expect_identical(Q, covariateBasis(C[, c("a", "b", "d")]))
  unnamed <- unname(cbind(rnorm(n), 1))
  expect_warning(covariateBasis(unnamed), "constant: \"column 2\"")
})

test_that("fits do not change under an invertible recombination of the covariates", {
  seed <- 21; set.seed(seed)
  f <- apiFixture(nGenes = 3, nVariants = 6, n = 50, nCov = 4, seed = seed)
  A <- matrix(rnorm(16), 4, 4) + diag(4) * 3
  mixed <- f$covariates %*% A + 5
  colnames(mixed) <- paste0("mix", 1:4)
  pairs <- allPairs(f)
  a <- fitPairs(f$expression, f$genotypes, f$covariates, pairs = pairs)
  b <- fitPairs(f$expression, f$genotypes, mixed, pairs = pairs)
  expect_true(all(a$converged), info = sprintf("seed %d", seed))
  expect_equal(fitValues(b)[, -3], fitValues(a)[, -3], tolerance = 1e-8,
               info = sprintf("seed %d", seed))
  expect_equal(b$pValue, a$pValue, tolerance = 1e-6)
})

test_that("bad covariates are refused with the argument named", {
  C <- matrix(rnorm(20), 10, 2, dimnames = list(NULL, c("age", "pc1")))
  withNa <- C; withNa[3, 2] <- NA
  cases <- list(
    list(covariates = withNa, n = 10, msg = "`covariates` has missing values in \"pc1\""),
    list(covariates = C, n = 9, msg = "`covariates` has 10 rows for 9 samples"),
    list(covariates = NULL, n = 0, msg = "`nSamples` must be one positive whole number, not 0"),
    list(covariates = NULL, n = 2.5, msg = "`nSamples` must be one positive whole number"),
    list(covariates = NULL, n = NA, msg = "`nSamples` must be one positive whole number"),
    list(covariates = C > 0, n = 10, msg = "`covariates` must be a numeric matrix, not a logical matrix"),
    list(covariates = data.frame(a = 1:10, b = letters[1:10]), n = 10,
         msg = "`covariates` must hold numeric columns only; \"b\" is not numeric"),
    list(covariates = data.frame(f = factor(1:10)), n = 10,
         msg = "\"f\" is not numeric"),
    list(covariates = replace(C, 1, Inf), n = 10, msg = "`covariates` contains infinite values")
  )
  for (cs in cases)
    expect_error(covariateBasis(cs$covariates, cs$n), cs$msg, fixed = TRUE)
})
