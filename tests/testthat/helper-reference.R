# An independent, literal reference of the fit written with explicit loops
# (R's sum() accumulates in long double, so it is never used here), and
# shared fixtures for the numerical tests.

refDot <- function(a, b) {
  s <- 0
  for (i in seq_along(a)) s <- s + a[i] * b[i]
  s
}

refVecmat <- function(vec, mat, nrow, ncol) {
  prod <- numeric(max(ncol, 0))
  for (j in seq_len(ncol)) {
    s <- 0
    for (i in seq_len(nrow)) s <- s + vec[i] * mat[(j - 1) * nrow + i]
    prod[j] <- s
  }
  prod
}

refProject <- function(vec, mat, nrow, ncol) {
  coef <- refVecmat(vec, mat, nrow, ncol)
  res <- vec
  for (i in seq_len(nrow)) {
    a <- vec[i]
    for (j in seq_len(ncol)) a <- a - coef[j] * mat[(j - 1) * nrow + i]
    res[i] <- a
  }
  res
}

refFit <- function(x, y, Q) {
  n <- length(x)
  m <- length(Q) %/% n
  xmax <- 2.220446e-16
  xmin <- -2.220446e-16
  for (k in seq_len(n)) {
    if (!is.na(x[k]) && x[k] > xmax) xmax <- x[k]
    if (!is.na(x[k]) && x[k] < xmin) xmin <- x[k]
  }
  lower <- -1 / xmax
  upper <- -1 / xmin
  base <- 0; step <- 0; thetaAcc <- 0; rssBest <- 1.797693e308; j <- 0L
  repeat {
    theta <- base + step
    if (!is.na(theta) && theta <= lower) theta <- (thetaAcc + lower) * 0.5
    if (!is.na(theta) && theta >= upper) theta <- (thetaAcc + upper) * 0.5
    b1 <- x * theta + 1
    r <- refProject(y - log1p(x * theta), Q, n, m)
    rss <- refDot(r, r)
    if (j == 0L) rssNull <- rss
    conv <- abs(rss / rssBest - 1)
    if (!is.na(conv) && 1e-12 * n > conv) break
    if (!is.na(rss) && rss > rssBest) {
      base <- (theta + thetaAcc) * 0.5
      step <- 0
    } else {
      d <- x / b1
      sdd <- refDot(d, d)
      sdr <- refDot(d, r)
      a <- refVecmat(d, Q, n, m)
      saa <- refDot(a, a)
      step <- (1 / (sdd - saa)) * sdr
      thetaAcc <- theta; rssBest <- rss; base <- theta
    }
    j <- j + 1L
    if (j == maxPasses) { theta <- base; break }
  }
  sl <- 0; sy <- 0
  for (k in seq_len(n)) sl <- sl + log1p(x[k] * theta)
  for (k in seq_len(n)) sy <- sy + y[k]
  beta0 <- exp(sy / n - sl / n)
  d <- x / (x * theta + 1)
  pd <- refProject(d, Q, n, m)
  h1 <- refDot(pd, pd)
  u <- y - log1p(x * theta)
  pd2 <- refProject(d * d, Q, n, m)
  H <- refDot(pd2, u) + h1
  s2 <- rss / (n - m - 1L)
  c(beta0, theta * beta0, j, rss, rssNull, (rssNull - rss) / s2, theta,
    suppressWarnings(sqrt(s2 / H)))
}

# An orthonormal basis whose first column spans the all-ones vector.
makeBasis <- function(n, m) {
  if (m == 0) return(numeric(0))
  X <- cbind(1, matrix(stats::rnorm(n * (m - 1)), n))
  qr.Q(qr(X))
}

# Expression drawn from the model with covariate effects inside the basis.
simulatePair <- function(n, m, theta, dosage = FALSE, sd = 0.1) {
  x <- if (dosage) stats::runif(n, 0, 2) else sample(0:2, n, replace = TRUE)
  Q <- makeBasis(n, m)
  cov <- if (m > 0) Q %*% stats::rnorm(m) else 0
  y <- as.vector(log(2 * (1 + theta * x)) + cov + stats::rnorm(n, 0, sd))
  list(x = x, y = y, Q = Q)
}

