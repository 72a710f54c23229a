# False discovery rates across genes from their permutation-adjusted
# p-values: Storey q-values (the qvalue package), Benjamini-Hochberg, and
# each gene's nominal p-value threshold at the chosen rate.

#' FDR across genes and each gene's nominal threshold
#'
#' Adds to a gene table (as from [fitGenes()], or the gene files of the K
#' parts of a split run stacked together) the columns that depend on all
#' genes at once: `qValue`, Storey's q-value of `pAdjusted` computed by
#' [qvalue::qvalue()]; `qValueBH`, the Benjamini--Hochberg adjusted
#' `pAdjusted` ([stats::p.adjust()]); and `pNominalThreshold`, the nominal
#' p-value below which a pair of the gene is significant at the FDR `fdr`.
#'
#' The threshold is found as the field does it: the adjusted p-value `t`
#' halfway between the largest `pAdjusted` of a gene with `qValue <= fdr`
#' and the smallest of one above it (the largest, when every gene is below;
#' `NA` when none is), taken back through each gene's Beta distribution of
#' permuted minimal p-values: `qbeta(t, betaShape1, betaShape2)`. It applies
#' to the nominal p-value of the linear statistic the permutations used
#' (`pValueScore` for the top variant); the `pValue` of the nonlinear F
#' test agrees with it under the null hypothesis, so listing a gene's pairs
#' with `pValue <= pNominalThreshold` is the usual way to list its
#' significant variants.
#'
#' When q-values cannot be estimated with the default smoother (too few
#' genes, or p-values that never reach the top of its range), the proportion
#' of null genes is taken to be 1 (`pi0 = 1`), which makes `qValue` the
#' conservative Benjamini--Hochberg value, with a warning.
#'
#' @param genes A data frame with columns `pAdjusted`, `betaShape1` and
#'   `betaShape2`; genes with `NA` in `pAdjusted` (no testable variant) get
#'   `NA` in the new columns.
#' @param fdr The false discovery rate for `pNominalThreshold`.
#' @return `genes` with the three columns added (or replaced).
#' @examples
#' set.seed(1)
#' genes <- data.frame(geneId = paste0("g", 1:200),
#'                     pAdjusted = c(runif(180), runif(20, 0, 1e-4)),
#'                     betaShape1 = 1, betaShape2 = 500)
#' out <- geneFdr(genes)
#' sum(out$qValue <= 0.05)
#' head(out[order(out$pAdjusted), ])
#' @export
geneFdr <- function(genes, fdr = 0.05) {
  checkColumns(genes, "genes", c("pAdjusted", "betaShape1", "betaShape2"))
  fdr <- checkRate(fdr, "fdr")
  p <- genes$pAdjusted
  if (!is.numeric(p) || any(p < 0 | p > 1, na.rm = TRUE))
    stopArgument("genes", "column `pAdjusted` must hold p-values between 0 and 1")
  geneFdrColumns(genes, fdr)
}

# geneFdr() of a gene table the package made, at a checked `fdr`.
geneFdrColumns <- function(genes, fdr) {
  p <- genes$pAdjusted
  tested <- which(!is.na(p))
  q <- rep(NA_real_, length(p))
  bh <- rep(NA_real_, length(p))
  if (length(tested)) {
    q[tested] <- storeyQValues(p[tested])
    bh[tested] <- stats::p.adjust(p[tested], "BH")
  }
  genes$qValue <- q
  genes$qValueBH <- bh
  threshold <- stats::qbeta(adjustedThreshold(p, q, fdr), genes$betaShape1,
                            genes$betaShape2)
  threshold[is.na(p)] <- NA
  genes$pNominalThreshold <- threshold
  genes
}

storeyQValues <- function(p) storeyFit(p)$qvalues

# Storey's q-values of `p` and the proportion of null genes pi0 behind them.
storeyFit <- function(p) {
  # qvalue's own words when its estimate fails are about its smoother's
  # inputs, not the user's genes.
  tryCatch(suppressWarnings(qvalue::qvalue(p, lfdr.out = FALSE)[c("qvalues", "pi0")]),
    error = function(e) {
      warnMorvane("q-values with pi0 = 1 (Benjamini-Hochberg): the proportion of null genes cannot be estimated from the adjusted p-values of %d gene%s (too few genes, or too few of them with large p-values)",
                  length(p), if (length(p) == 1) "" else "s", kind = "pi0_one")
      qvalue::qvalue(p, pi0 = 1, lfdr.out = FALSE)[c("qvalues", "pi0")]
    })
}

# The adjusted p-value separating the genes at q <= fdr from the others.
adjustedThreshold <- function(p, q, fdr) {
  inside <- !is.na(q) & q <= fdr
  outside <- !is.na(q) & q > fdr
  if (!any(inside)) return(NA_real_)
  below <- max(p[inside])
  if (!any(outside)) return(below)
  (below + min(p[outside])) / 2
}
