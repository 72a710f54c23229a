# A guard on the scale of expression: theta is a fold change only when
# expression is the log of normalised counts; data that were rank-normalised,
# standardised or centred give effects near the bounds of theta that mean
# nothing on that scale, and counts or values on their natural scale send
# the search far outside its range.

# Warns once, with the reason, when most genes (along dimension geneDim of
# the matrix) look standardised (mean about 0 and sd about 1) or centred (mean
# about 0), when many values are negative, or when most genes look like
# counts or natural-scale values (see naturalScaleShare()). Returns the
# reason, or NULL.
checkExpressionScale <- function(expression, geneDim = 1L,
                                 arg = "expression") {
  if (!length(expression)) return(invisible(NULL))
  means <- if (geneDim == 1L) rowMeans(expression, na.rm = TRUE)
           else colMeans(expression, na.rm = TRUE)
  sds <- apply(expression, geneDim, stats::sd, na.rm = TRUE)
  ok <- is.finite(means) & is.finite(sds) & sds > 0
  if (!any(ok)) return(invisible(NULL))
  standardised <- mean(abs(means[ok]) < 0.1 & abs(sds[ok] - 1) < 0.15)
  centred <- mean(abs(means[ok]) < 1e-6 * pmax(1, sds[ok]))
  negative <- mean(expression < 0, na.rm = TRUE)
  natural <- naturalScaleShare(if (geneDim == 1L) t(expression) else expression, ok)
  advice <- "fit log expression (for example log of normalised counts plus a small offset), not transformed or centred values"
  reason <- if (natural$share > 0.5) {
    advice <- "fit ln(value + C) with `logOffset = C` (--log-offset C on the command line; C = 1 is usual for counts), or name the base of values already on a log2 or log10 scale with `logBase` (--log-base)"
    sprintf("%.0f%% of genes have no negative value and a heavy right tail or values above 30 (the largest is %s), as counts and expression on its natural scale do",
            100 * natural$share, format(natural$largest, digits = 6))
  } else if (standardised > 0.5)
    sprintf("%.0f%% of genes have mean near 0 and sd near 1, as after a rank-normal transform or standardisation",
            100 * standardised)
  else if (centred > 0.5)
    sprintf("%.0f%% of genes have mean 0, as after centring", 100 * centred)
  else if (negative > 0.25)
    sprintf("%.0f%% of the values are negative", 100 * negative)
  if (is.null(reason)) return(invisible(NULL))
  warnMorvane("`%s` does not look like the log of normalised counts: %s. theta is a fold change only on that scale; %s",
              arg, reason, advice, kind = "expression_scale")
  invisible(reason)
}

# Of the genes (columns of samples x genes `x`) flagged in `ok`, the share
# that look like counts or natural-scale values: no negative value, and a
# maximum above 30 (beyond any log scale of expression: e^30, or 2^30
# reads) or a heavy right tail (skewness above 1); none is counted unless
# some value exceeds 30. The simulated studies of
# inst/scripts/expression-scale-simulation.R (60 to 1000 samples, negative
# binomial counts at realistic depths and dispersions, and their TPM) give
# shares of 75% to 100%; their log(x + 1), log2(TPM + 1) and log10 forms,
# also with heavy-tailed noise, 9% at most.
naturalScaleShare <- function(x, ok) {
  x <- x[, ok, drop = FALSE]
  largest <- suppressWarnings(max(x, na.rm = TRUE))
  if (!is.finite(largest) || largest <= 30) return(list(share = 0, largest = largest))
  centred <- x - rep(colMeans(x, na.rm = TRUE), each = nrow(x))
  skewness <- colMeans(centred^3, na.rm = TRUE) /
    colMeans(centred^2, na.rm = TRUE)^1.5
  low <- apply(x, 2, min, na.rm = TRUE)
  high <- apply(x, 2, max, na.rm = TRUE)
  list(share = mean(low >= 0 & (high > 30 | skewness > 1)), largest = largest)
}
