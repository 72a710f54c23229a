# The joint fit's entry point (src/bindings/entry_joint_fit.cpp): for any
# arguments a value of its documented length or a clear R error, nothing
# changed, and the same results under gctorture. Small enough for valgrind
# (tools/check-valgrind.sh).

jointRaw <- function(y, X, Q) .Call(Morvane:::support$jointFitC, y, X, Q)

test_that("the entry point returns its documented shape or a clear R error", {
  n <- 20
  y <- stats::rnorm(n)
  X <- matrix(stats::rbinom(2 * n, 2, 0.4), n, 2)
  Q <- covariateBasis(NULL, n)
  expect_length(jointRaw(y, X, Q), 4 + 2 + 4)
  bad <- list(
    list(numeric(), X, Q, "`y` is empty"),
    list(y, X[1:7], Q, "`X` must hold whole columns of 20 samples"),
    list(y, numeric(), Q, "`X` must hold whole columns"),
    list(y, X, Q[1:7], "`Q` must hold whole columns"),
    list(y, matrix(0, n, 257), Q, "at most 256 signals"),
    list(y, X, as.name("Q"), "symbol"),
    list(y, list(1, 2), Q, "cannot use|symbol|must hold"))
  for (k in seq_along(bad))
    expect_error(suppressWarnings(jointRaw(bad[[k]][[1]], bad[[k]][[2]], bad[[k]][[3]])),
                 bad[[k]][[4]], info = k)
  # Any arguments at all: a value of the documented length or an R error,
  # and no argument changed.
  seed <- 42
  set.seed(seed)
  for (call in 1:300) {
    n <- sample(c(1, 2, 5, 17), 1)
    K <- sample(1:3, 1)
    args <- list(fuzzDoubles(n), matrix(fuzzDoubles(n * K), n, K),
                 covariateBasis(NULL, n))
    if (stats::runif(1) < 0.4) args[sample.int(3, 1)] <- list(wildValue())
    before <- lapply(args, snapshot)
    r <- tryCatch(suppressWarnings(do.call(jointRaw, args)), error = function(e) e)
    expect_true(identical(lapply(args, snapshot), before), info = sprintf("seed %d, call %d", seed, call))
    if (!inherits(r, "error")) {
      len <- length(args[[1]])
      cols <- length(args[[2]]) %/% len
      expect_true(is.double(r) && length(r) == 4 + cols + cols^2,
                  info = sprintf("seed %d, call %d", seed, call))
    }
  }
})

test_that("the joint fit gives the same results under gctorture", {
  seed <- 43
  set.seed(seed)
  n <- 23
  X <- matrix(sample(0:2, 2 * n, replace = TRUE), n, 2)
  y <- as.integer(round(100 * exp(stats::rnorm(n))))
  Q <- as.list(covariateBasis(matrix(stats::rnorm(2 * n), n)))
  plain <- jointRaw(log(y), X, Q)
  gctorture(TRUE)
  tortured <- jointRaw(log(y), X, Q)
  gctorture(FALSE)
  expect_identical(tortured, plain, info = sprintf("seed %d", seed))
})
