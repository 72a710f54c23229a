# The joint fit of a gene's independent signals, y = log(b0 (1 + sum_j
# theta_j x_j)) + covariates + e, by the compiled multi-dimensional search
# (src/fit/joint_fit.cpp): each signal's theta with its standard error from
# the joint covariance, and the F test of dropping it (the fit refitted
# without it).

# The compiled fit's status, in its order, as the reason a fit failed.
jointStatusReasons <- c(NA, "pass limit reached", "bound reached",
                        "collinear signals")

# One call of the compiled fit: y over the gene's samples, X samples x K
# (imputed), basis orthonormal over those samples.
jointFitRaw <- function(y, X, basis) {
  K <- ncol(X)
  out <- jointFitValues(y, X, basis)
  list(status = as.integer(out[1]), passes = as.integer(out[2]), rss = out[3],
       rssNull = out[4], theta = out[4 + seq_len(K)],
       covariance = matrix(out[4 + K + seq_len(K * K)], K, K))
}

# The joint fit and its per-signal tests. Returns the gene's values
# (converged, iterations, rss, df, skipReason) and, one element per signal,
# ratio, ratioSe, fStatistic and pValue; all four NA when the fit failed
# (skipReason says how). An F test whose refit without the signal did not
# converge is NA.
jointSignalFit <- function(y, X, basis) {
  K <- ncol(X)
  df <- length(y) - ncol(basis) - K
  none <- rep(NA_real_, K)
  failed <- function(reason, fit = NULL)
    list(converged = FALSE, iterations = if (!is.null(fit)) fit$passes else NA_integer_,
         rss = if (!is.null(fit)) fit$rss else NA_real_, df = df,
         skipReason = reason, ratio = none, ratioSe = none, fStatistic = none,
         pValue = none)
  if (df < 1) return(failed("too few samples for the signals"))
  fit <- jointFitRaw(y, X, basis)
  if (fit$status != 0L) return(failed(jointStatusReasons[fit$status + 1L], fit))
  s2 <- fit$rss / df
  dropped <- vapply(seq_len(K), function(j) {
    if (K == 1L) return(fit$rssNull)
    without <- jointFitRaw(y, X[, -j, drop = FALSE], basis)
    if (without$status == 0L) without$rss else NA_real_
  }, numeric(1))
  f <- (dropped - fit$rss) / s2
  list(converged = TRUE, iterations = fit$passes, rss = fit$rss, df = df,
       skipReason = NA_character_, ratio = fit$theta,
       ratioSe = sqrt(diag(fit$covariance)), fStatistic = f,
       pValue = stats::pf(f, 1, df, lower.tail = FALSE))
}
