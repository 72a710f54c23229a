# Fixtures and an independent reference for the independent signals: the
# joint fit's objective, gradient and curvature written with explicit loops
# (helper-reference.R), its minimum found by optim(), and a study whose
# genes carry known planted signals.

# u = y - log1p(X theta) element by element; NULL outside 1 + X theta > 0.
refJointLinear <- function(theta, X) {
  t <- numeric(nrow(X))
  for (k in seq_len(nrow(X))) {
    s <- 0
    for (j in seq_along(theta)) s <- s + X[k, j] * theta[j]
    t[k] <- s
  }
  t
}

refJointResidual <- function(theta, y, X, Q) {
  t <- refJointLinear(theta, X)
  if (any(!(t > -1))) return(NULL)
  n <- length(y)
  refProject(y - log1p(t), Q, n, length(Q) %/% n)
}

refJointRss <- function(theta, y, X, Q) {
  r <- refJointResidual(theta, y, X, Q)
  if (is.null(r)) 1e300 else refDot(r, r)
}

# -2 D'r, with D the derivatives x_j / (1 + X theta).
refJointGradient <- function(theta, y, X, Q) {
  r <- refJointResidual(theta, y, X, Q)
  if (is.null(r)) return(rep(0, length(theta)))
  t <- refJointLinear(theta, X)
  vapply(seq_along(theta), function(j) -2 * refDot(X[, j] / (1 + t), r), 0)
}

# The joint covariance s^2 ((PD)'(PD))^-1 at theta, s^2 = RSS / (n - m - K).
refJointCovariance <- function(theta, y, X, Q) {
  n <- length(y)
  m <- length(Q) %/% n
  K <- length(theta)
  t <- refJointLinear(theta, X)
  PD <- vapply(seq_len(K), function(j) refProject(X[, j] / (1 + t), Q, n, m),
               numeric(n))
  A <- matrix(0, K, K)
  for (i in seq_len(K)) for (j in seq_len(K)) A[i, j] <- refDot(PD[, i], PD[, j])
  refJointRss(theta, y, X, Q) / (n - m - K) * solve(A)
}

# The minimum of the joint RSS from theta = 0.
refJointFit <- function(y, X, Q) {
  found <- stats::optim(numeric(ncol(X)), refJointRss, refJointGradient,
                        y = y, X = X, Q = Q, method = "BFGS",
                        control = list(reltol = 1e-15, maxit = 1000))
  list(theta = found$par, rss = found$value,
       se = sqrt(diag(refJointCovariance(found$par, y, X, Q))))
}

# Genotypes of two variants whose haplotypes agree with probability about
# `copy` (r^2 about copy^2 for equal frequencies), n x 2.
linkedPair <- function(n, freq, copy) {
  haplotypes <- function() {
    a <- stats::rbinom(n, 1, freq)
    b <- ifelse(stats::runif(n) < copy, a, stats::rbinom(n, 1, freq))
    cbind(a, b)
  }
  haplotypes() + haplotypes()
}

# The joint model's expression: log(b0 (1 + X theta)) + covariates + noise.
jointExpression <- function(X, theta, covariates, sd = 0.25) {
  drop(log(20 * (1 + X %*% theta)) + covariates %*% stats::rnorm(ncol(covariates), 0, 0.05) +
         stats::rnorm(nrow(X), 0, sd))
}

# A study of real shape (n = 300, 40 covariates) whose first four genes
# carry known cases among 20 variants each: `one` signal (theta 0.4 at
# variant 3), `linked`, two signals in LD (r^2 about 0.6; 0.4 at 5, 0.3 at
# 12), `apart`, two unlinked (0.5 at 2, -0.25 at 17), and `duplicate`, one
# signal (0.4 at 4) with an exact copy of its variant at 9; then `nWeak`
# genes with a weak signal (0.12 at variant 1), which make the eGenes'
# threshold one of a real study, and null genes. Other variants are
# unlinked to the planted ones.
signalStudy <- function(nWeak = 4, nNull = 8, n = 300, nCov = 40, V = 20,
                        seed = 1) {
  set.seed(seed)
  nGenes <- 4 + nWeak + nNull
  samples <- sprintf("s%03d", seq_len(n))
  X <- matrix(stats::rbinom(n * V * nGenes, 2, stats::runif(V * nGenes, 0.1, 0.5)),
              n, V * nGenes)
  at <- function(g, v) (g - 1) * V + v
  X[, at(2, c(5, 12))] <- linkedPair(n, 0.35, 0.8)
  X[, at(4, 9)] <- X[, at(4, 4)]
  covariates <- matrix(stats::rnorm(n * nCov), n, nCov,
                       dimnames = list(samples, sprintf("pc%02d", seq_len(nCov))))
  Y <- vapply(seq_len(nGenes), function(g)
    jointExpression(X[, at(g, 1), drop = FALSE], 0, covariates), numeric(n))
  planted <- data.frame(case = c("one", "linked", "linked", "apart", "apart",
                                 "duplicate", rep("weak", nWeak)),
                        gene = c(1, 2, 2, 3, 3, 4, 4 + seq_len(nWeak)),
                        variant = c(3, 5, 12, 2, 17, 4, rep(1, nWeak)),
                        theta = c(0.4, 0.4, 0.3, 0.5, -0.25, 0.4, rep(0.12, nWeak)))
  planted$column <- at(planted$gene, planted$variant)
  for (g in unique(planted$gene)) {
    p <- planted[planted$gene == g, ]
    Y[, g] <- jointExpression(X[, p$column, drop = FALSE], p$theta, covariates)
  }
  geneIds <- sprintf("gene%02d", seq_len(nGenes))
  variantIds <- sprintf("var%04d", seq_len(ncol(X)))
  dimnames(X) <- list(samples, variantIds)
  dimnames(Y) <- list(samples, geneIds)
  planted$geneId <- geneIds[planted$gene]
  planted$variantId <- variantIds[planted$column]
  c(windowStudy(Y, X, covariates, V), list(planted = planted, seed = seed))
}
