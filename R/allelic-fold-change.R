# The allelic fold change implied by theta: with each haplotype adding its
# own level, expression is proportional to 1 + theta * x, so the ALT
# haplotype expresses 1 + 2 theta times as much as the REF one.

#' Log2 allelic fold change from theta
#'
#' Converts the ratio \eqn{\theta = \beta_1/\beta_0} of the fit into the
#' log2 allelic fold change \eqn{\log_2(1 + 2\theta)} (the level of the
#' counted allele's haplotype over the other one's, when each haplotype adds
#' its own amount of transcript), with a confidence interval from the delta
#' method: the standard error of \eqn{\log_2(1 + 2\theta)} is
#' \eqn{2\,SE(\theta) / ((1 + 2\theta)\ln 2)}. Where \eqn{1 + 2\theta \le 0}
#' (possible only when no sample carries two copies of the counted allele)
#' the ALT haplotype would express nothing, and the values are `NA`.
#'
#' The interval is symmetric on the log2 scale, where the estimate is close
#' to normal; bootstrap intervals of effect-size tools are usually reported
#' on the same log2 scale, so the two compare directly (a negative value
#' means the counted allele lowers expression).
#'
#' @param ratio,ratioSe Vectors of \eqn{\theta} and its standard error, as
#'   in the columns of [fitPairs()].
#' @param level Confidence level of the interval.
#' @return A data frame with `log2Afc`, `log2AfcLower` and `log2AfcUpper`,
#'   one row per element of `ratio`.
#' @examples
#' allelicFoldChange(c(0.5, 0, -0.2, -0.7), c(0.05, 0.02, 0.04, 0.1))
#' @export
allelicFoldChange <- function(ratio, ratioSe, level = 0.95) {
  if (!is.numeric(ratio) || !is.numeric(ratioSe) ||
      length(ratio) != length(ratioSe))
    stopArgument(NULL, "`ratio` and `ratioSe` must be numeric vectors of the same length")
  if (!is.numeric(level) || length(level) != 1 || is.na(level) ||
      level <= 0 || level >= 1)
    stopArgument("level", "must be one number between 0 and 1")
  fold <- 1 + 2 * ratio
  defined <- !is.na(fold) & fold > 0
  log2Afc <- se <- rep(NA_real_, length(ratio))
  log2Afc[defined] <- log2(fold[defined])
  se[defined] <- 2 * ratioSe[defined] / (fold[defined] * log(2))
  z <- stats::qnorm(1 - (1 - level) / 2)
  data.frame(log2Afc = log2Afc, log2AfcLower = log2Afc - z * se,
             log2AfcUpper = log2Afc + z * se)
}

# Rows whose theta leaves no fold change, and the one warning that counts
# them (a number of rows, or the ratios themselves) and names the table
# they are in (`table`: "the pair table", "the genes file genes.tsv", ...;
# the rows of a gene table are genes, by their top variant).
undefinedFoldChanges <- function(ratio) sum(!is.na(ratio) & !(1 + 2 * ratio > 0))

warnUndefinedFoldChange <- function(ratio, count = undefinedFoldChanges(ratio),
                                    table = "the pair table", genes = FALSE) {
  if (count)
    warnMorvane("%.0f %s%s of %s %s 1 + 2 * theta <= 0 (the counted allele's haplotype would express nothing; possible only when no sample carries two copies): log2Afc is NA",
                count, if (genes) "gene" else "pair", if (count > 1) "s" else "",
                table, if (genes) "whose top variant has" else "with",
                kind = "undefined_fold_change")
  invisible(count)
}
