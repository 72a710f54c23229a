# The figures and tables of a scan's report that sum up the whole study: the
# QQ plot of the nominal p-values, the gene-level adjusted p-values with
# pi1, eGenes by FDR level and the allelic fold changes of the eGenes.

# The points of a QQ plot of `p` on the -log10 scale, expected against
# observed, thinned to one point per cell of a grid finer than the drawn
# pixels: millions of pairs draw as the same picture from a few thousand
# points. A p-value of 0 is drawn at the largest finite value, flagged.
qqPoints <- function(p, cells = 600) {
  p <- sort(p)
  n <- length(p)
  expected <- -log10(stats::ppoints(n))
  observed <- -log10(p)
  zero <- !is.finite(observed)
  top <- max(c(expected, observed[!zero]))
  observed[zero] <- top
  cell <- top / cells
  key <- round(expected / cell) * (2 * cells + 1) + round(observed / cell)
  keep <- !duplicated(key) | zero
  data.frame(expected = expected[keep], observed = observed[keep],
             zero = zero[keep])
}

# The genomic inflation factor: the median chi-square (1 df) of the
# p-values over its expected value under the null. The chi-square falls as
# p rises, so the median's is that of the middle p-values.
genomicInflation <- function(p) {
  n <- length(p)
  middle <- unique(c(floor((n + 1) / 2), ceiling((n + 1) / 2)))
  chisq <- stats::qchisq(sort(p, partial = middle)[middle], 1, lower.tail = FALSE)
  (chisq[1] + chisq[length(chisq)]) / 2 / stats::qchisq(0.5, 1)
}

# `inflation`: whether the subtitle gives the genomic inflation factor,
# which means something only for every pair in reach.
plotPValueQq <- function(p, inflation = TRUE) {
  points <- qqPoints(p)
  zeros <- sum(p == 0)
  ggplot2::ggplot(points, ggplot2::aes(.data$expected, .data$observed)) +
    ggplot2::geom_abline(slope = 1, intercept = 0, colour = "grey50",
                         linetype = "dashed") +
    ggplot2::geom_point(size = 1, colour = "grey20") +
    ggplot2::theme_bw(base_size = 11) +
    ggplot2::labs(
      title = sprintf("Nominal p-values of %s fitted pairs", countText(length(p))),
      subtitle = if (inflation)
        sprintf("genomic inflation (median chi-square / 0.455) %.3f", genomicInflation(p)),
      x = expression("expected" ~ -log[10] ~ italic(p)),
      y = expression("observed" ~ -log[10] ~ italic(p)),
      caption = if (zeros) sprintf("%s p-value%s of 0 (below the smallest double) drawn at the top",
                                   countText(zeros), if (zeros > 1) "s" else ""))
}

# The histogram of the genes' adjusted p-values, with the level of the
# null genes (pi0 per bin) that pi1 = 1 - pi0 is read against.
plotAdjustedP <- function(pAdjusted, pi0, bins = 20) {
  data <- data.frame(p = pAdjusted)
  ggplot2::ggplot(data, ggplot2::aes(.data$p)) +
    ggplot2::geom_histogram(breaks = seq(0, 1, length.out = bins + 1),
                            colour = "grey30", fill = "grey80") +
    ggplot2::geom_hline(yintercept = pi0 * length(pAdjusted) / bins,
                        colour = "firebrick", linetype = "dashed") +
    ggplot2::theme_bw(base_size = 11) +
    ggplot2::labs(
      title = sprintf("Adjusted p-values of %s genes", countText(length(pAdjusted))),
      subtitle = sprintf("pi1 = %.3f (Storey's pi0 = %.3f, dashed: the null genes' level)",
                         1 - pi0, pi0),
      x = "permutation-adjusted p-value (pAdjusted)", y = "genes")
}

# eGenes at each FDR level, by Storey's q-values and by Benjamini-Hochberg.
eGeneCounts <- function(genes, levels) {
  tested <- sum(!is.na(genes$pAdjusted))
  count <- function(q) vapply(levels, function(l) sum(q <= l, na.rm = TRUE), 0)
  data.frame(fdr = levels, storey = count(genes$qValue), bh = count(genes$qValueBH),
             tested = tested)
}

plotEGeneFoldChange <- function(log2Afc, fdr) {
  data <- data.frame(afc = log2Afc[is.finite(log2Afc)])
  ggplot2::ggplot(data, ggplot2::aes(.data$afc)) +
    ggplot2::geom_histogram(bins = 30, colour = "grey30", fill = "grey80") +
    ggplot2::geom_vline(xintercept = 0, colour = "grey50", linetype = "dashed") +
    ggplot2::theme_bw(base_size = 11) +
    ggplot2::labs(
      title = sprintf("Allelic fold change of the %s eGenes at FDR %g",
                      countText(nrow(data)), fdr),
      subtitle = "log2 aFC of each eGene's top variant: log2(1 + 2 theta)",
      x = "log2 allelic fold change (log2Afc)", y = "eGenes",
      caption = if (length(log2Afc) > nrow(data))
        sprintf("%d eGene%s without a defined fold change (1 + 2 theta <= 0) left out",
                length(log2Afc) - nrow(data), if (length(log2Afc) - nrow(data) > 1) "s" else ""))
}

# Whole numbers with thousands separated: 2,718,281.
countText <- function(n) formatC(n, format = "d", big.mark = ",")
