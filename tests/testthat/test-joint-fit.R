# The joint fit of a gene's signals (src/fit/joint_fit.cpp, R/joint-fit.R):
# its minimum, covariance and F tests against an independent reference in
# R (explicit loops, optim() on the same objective), and its failures.

test_that("the joint fit is the minimum optim finds, with its covariance and F tests", {
  cases <- data.frame(n = c(300, 300, 200, 150), m = c(40, 40, 25, 10),
                      theta = c("0.4", "0.4,0.3", "0.5,-0.25,0.2", "-0.45,0.3"),
                      linked = c(FALSE, TRUE, FALSE, FALSE),
                      dosage = c(FALSE, FALSE, TRUE, FALSE),
                      stringsAsFactors = FALSE)
  for (k in seq_len(nrow(cases))) {
    seed <- 30 + k
    set.seed(seed)
    info <- sprintf("seed %d, case %d", seed, k)
    n <- cases$n[k]
    theta <- as.numeric(strsplit(cases$theta[k], ",")[[1]])
    K <- length(theta)
    X <- matrix(stats::rbinom(n * K, 2, 0.3), n, K)
    if (cases$linked[k]) X[, 1:2] <- linkedPair(n, 0.3, 0.8)
    if (cases$dosage[k]) X <- X + matrix(stats::runif(n * K, 0, 0.3), n, K)
    C <- matrix(stats::rnorm(n * (cases$m[k] - 1)), n)
    Q <- covariateBasis(C)
    y <- jointExpression(X, theta, C)
    got <- Morvane:::jointSignalFit(y, X, Q)
    ref <- refJointFit(y, X, Q)
    expect_true(got$converged, info = info)
    # Both stop a little short of the minimum, by their convergence tests:
    # the compiled fit is as low, and its gradient is a vanishing part of
    # the gradient one standard error away.
    expect_equal(got$ratio, ref$theta, tolerance = 1e-5, info = info)
    expect_lte(got$rss, ref$rss * (1 + 1e-12))
    away <- refJointGradient(got$ratio + got$ratioSe, y, X, Q)
    expect_lt(max(abs(refJointGradient(got$ratio, y, X, Q)) / abs(away)), 1e-5,
              label = info)
    expect_equal(got$ratioSe, sqrt(diag(refJointCovariance(got$ratio, y, X, Q))),
                 tolerance = 1e-10, info = info)
    expect_equal(got$ratioSe, ref$se, tolerance = 1e-5, info = info)
    expect_true(all(1 + refJointLinear(got$ratio, X) > 0), info = info)
    df <- as.integer(n - ncol(Q) - K)
    dropped <- vapply(seq_len(K), function(j) if (K == 1)
      refJointRss(0, y, X, Q) else refJointFit(y, X[, -j, drop = FALSE], Q)$rss, 0)
    f <- (dropped - got$rss) / (got$rss / df)
    expect_equal(got$fStatistic, f, tolerance = 1e-6, info = info)
    expect_equal(got$pValue, stats::pf(f, 1, df, lower.tail = FALSE),
                 tolerance = 1e-5, info = info)
    expect_identical(got$df, df)
    # The same bits again.
    expect_identical(Morvane:::jointSignalFit(y, X, Q), got, info = info)
    if (K == 1) {
      pair <- fitPair(y, X[, 1], C)
      expect_equal(got$ratio, pair$ratio, tolerance = 1e-8, info = info)
    }
  }
})

test_that("a fit that fails says why, with its estimates missing", {
  set.seed(41)
  n <- 120
  C <- matrix(stats::rnorm(n * 3), n)
  Q <- covariateBasis(C)
  x1 <- stats::rbinom(n, 2, 0.4)
  x2 <- stats::rbinom(n, 2, 0.3)
  y <- jointExpression(cbind(x2), 0.3, C)
  # Homozygotes expressing nothing, logged with a tiny offset: the RSS falls
  # all the way to the edge 1 + theta x1 = 0.
  zero <- y
  zero[x1 == 2] <- log(1e-40)
  cases <- list(
    list(X = cbind(x1, x1), y = y, reason = "collinear signals"),
    list(X = cbind(x1, 2 - x1), y = y, reason = "collinear signals"),
    list(X = cbind(x1, C[, 2]), y = y, reason = "collinear signals"),
    list(X = cbind(x1, x2), y = zero, reason = "bound reached"),
    list(X = cbind(x1, x2), y = y[1:6], Q = Q[1:6, 1:4], reason = "too few samples for the signals"))
  for (k in seq_along(cases)) {
    case <- cases[[k]]
    got <- Morvane:::jointSignalFit(case$y, case$X, if (is.null(case$Q)) Q else case$Q)
    expect_identical(got$skipReason, case$reason, info = k)
    expect_false(got$converged, info = k)
    expect_true(all(is.na(c(got$ratio, got$ratioSe, got$fStatistic, got$pValue))), info = k)
  }
  raw <- .Call(Morvane:::support$jointFitC, zero, cbind(x1, x2), Q)
  expect_identical(raw[1:2], c(2, 300))
  expect_true(all(1 + refJointLinear(raw[5:6], cbind(x1, x2)) > 0))
})
