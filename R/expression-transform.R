# Expression given on another scale than the model's natural log, brought
# to it before anything is fitted: values on their natural scale (counts,
# TPM) as ln(value + C), values already on a log2 or log10 scale as
# value * ln(base). theta depends on the base of the log, so a log2 scale
# fitted as it is would not give the fold change theta stands for.

# The transform that `logOffset` and `logBase` ask for: NULL for none,
# else list(offset = C) or list(base = b), with `source` naming the file
# of an error when the caller sets it.
expressionTransform <- function(logOffset = NULL, logBase = NULL) {
  if (is.null(logOffset) && is.null(logBase)) return(NULL)
  if (!is.null(logOffset) && !is.null(logBase))
    stopArgument(NULL, "give `logOffset` for values on their natural scale, or `logBase` for values already on a log scale, not both")
  if (!is.null(logOffset)) {
    return(list(offset = checkNumber(logOffset, 0, Inf, "logOffset",
                                     "one non-negative number, the C of ln(value + C)",
                                     finite = TRUE)))
  }
  if (!is.numeric(logBase) || length(logBase) != 1 || !logBase %in% c(2, 10))
    stopArgument("logBase", "must be 2 or 10, the base of the log the values are on")
  list(base = as.double(logBase))
}

# `x`, with genes along dimension `geneDim`, on the natural-log scale. A
# value the offset leaves at or below 0 has no log: one error names the
# first such gene, its samples and how many genes have them; with `strict`
# FALSE (samples the scan did not use, which the caller drops) the value
# is missing instead. Missing values stay missing.
logExpression <- function(x, transform, geneDim, strict = TRUE) {
  if (is.null(transform)) return(x)
  if (!is.null(transform$base)) return(x * log(transform$base))
  shifted <- x + transform$offset
  undefined <- !is.na(shifted) & shifted <= 0
  if (!strict) shifted[undefined] <- NA
  if (strict && any(undefined)) {
    perGene <- if (geneDim == 1L) rowSums(undefined) else colSums(undefined)
    first <- which(perGene > 0)[1]
    values <- if (geneDim == 1L) x[first, ] else x[, first]
    where <- sprintf("%d of the %d samples of gene \"%s\" (the smallest value is %s)%s",
                     perGene[first], sum(!is.na(values)), dimnames(x)[[geneDim]][first],
                     format(min(values, na.rm = TRUE), digits = 6),
                     if (sum(perGene > 0) > 1)
                       sprintf(", and %d more genes", sum(perGene > 0) - 1) else "")
    problem <- sprintf("ln(value + %s) is undefined for %s: their value + logOffset is not positive; give a larger offset",
                       format(transform$offset), where)
    if (is.null(transform$source)) stopArgument("expression", "%s", problem)
    stopFile(transform$source, "%s", problem)
  }
  log(shifted)
}
