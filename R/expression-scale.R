# A guard on the scale of expression: theta is a fold change only when
# expression is the log of normalised counts, and data that were
# rank-normalised, standardised or centred give effects near the bounds
# of theta that mean nothing on that scale.

# Warns once, with the reason, when most genes (along dimension geneDim of
# the matrix) look standardised (mean about 0 and sd about 1) or centred (mean
# about 0), or when many values are negative. Returns the reason, or NULL.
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
  reason <- if (standardised > 0.5)
    sprintf("%.0f%% of genes have mean near 0 and sd near 1, as after a rank-normal transform or standardisation",
            100 * standardised)
  else if (centred > 0.5)
    sprintf("%.0f%% of genes have mean 0, as after centring", 100 * centred)
  else if (negative > 0.25)
    sprintf("%.0f%% of the values are negative", 100 * negative)
  if (is.null(reason)) return(invisible(NULL))
  warning(structure(class = c("morvaneExpressionScale", "warning", "condition"),
    list(message = sprintf("`%s` does not look like the log of normalised counts: %s. theta is a fold change only on that scale; fit log expression (for example log of normalised counts plus a small offset), not transformed or centred values",
                           arg, reason), call = NULL)))
  invisible(reason)
}
