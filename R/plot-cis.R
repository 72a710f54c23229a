# The cis-window plot of one gene: -log10 p of every variant by position,
# coloured by LD with the lead variant (or by theta), with the TSS marked
# and the lead variant marked and labelled.

#' Plot a gene's cis window
#'
#' Draws, for one gene, every variant of its cis window at its position
#' against \eqn{-\log_{10} p}{-log10 p}, with the TSS marked by a dashed line
#' and the lead variant (the smallest p-value) drawn as a diamond and
#' labelled. With `genotypes`, variants are coloured by their linkage with
#' the lead, in the bins of regional association plots (\eqn{r^2}{r2} of
#' 0-0.2, 0.2-0.4, 0.4-0.6, 0.6-0.8 and 0.8-1, grey where it cannot be
#' computed); without, by \eqn{\theta} (blue for variants whose counted
#' allele lowers expression, red for those that raise it).
#'
#' \eqn{r^2}{r2} is the squared Pearson correlation of a variant's dosages
#' with the lead's, over the samples with a call for both (so imputed
#' values play no part); a variant that `genotypes` lacks, or that is
#' constant over those samples, has none. The \eqn{\theta} scale ends at the
#' 95th percentile of \eqn{|\theta|}{|theta|}, so that one extreme value does
#' not wash out the rest, or at the lead's \eqn{|\theta|}{|theta|} when that is
#' larger; larger values take the end colour.
#'
#' Positions are genomic when `results` has a `pos` column (as results
#' files have), otherwise distances to the TSS from
#' `tssDistance` (as in a cis-mode table of [fitPairs()]). Only converged
#' fits are drawn; the caption counts the others. A p-value of 0 (below the
#' smallest double) is drawn at 5e-324.
#'
#' @param results A data frame of fits in cis mode, with at least the columns
#'   `geneId`, `variantId`, `tssDistance`, `ratio`, `ratioSe`, `pValue` and
#'   `converged`, and optionally `pos` and `chrom`.
#' @param geneId The gene to draw; may be left out when `results` holds one
#'   gene only.
#' @param genotypes Optional dosages of the window's variants, a numeric
#'   matrix with the variant identifiers of `results` as row names
#'   (variants x samples, as [readVcf()] gives them) or as column names, over
#'   the samples the fits used; it must hold the lead variant.
#' @param geneName Optional name of the gene, shown beside its identifier.
#' @return A ggplot object (print it to draw it). Its data are the gene's
#'   converged rows of `results`, with the plotted coordinates `x` and
#'   `logP`, `lead`, the drawn `colour` and, with `genotypes`, `r2`.
#' @seealso [plotFit()] for one pair.
#' @examples
#' # One gene of the bundled example study, variants within 200 kb.
#' files <- system.file("extdata", package = "Morvane")
#' if (requireNamespace("vcfppR", quietly = TRUE)) {
#'   expr <- readExpressionBed(file.path(files, "expression.bed.gz"))
#'   geno <- readVcf(file.path(files, "genotypes.vcf.gz"),
#'                   region = "chr1:390000-790000")
#'   covariates <- readCovariates(file.path(files, "covariates.txt"))
#'   gene <- expr$genes[expr$genes$geneId == "ENSG00000000003", ]
#'   fits <- fitPairs(expr$expression, geno$genotypes, covariates,
#'                    genes = gene, variants = geno$variants, window = 2e5)
#'   plotCisWindow(fits)
#'
#'   # With genomic positions, as in a results file.
#'   fits$pos <- geno$variants$pos[match(fits$variantId,
#'                                       geno$variants$variantId)]
#'   fits$chrom <- "chr1"
#'   plotCisWindow(fits, "ENSG00000000003")
#'
#'   # Coloured by LD with the lead variant.
#'   plotCisWindow(fits, genotypes = geno$genotypes)
#' }
#' @export
plotCisWindow <- function(results, geneId = NULL, genotypes = NULL,
                          geneName = NULL) {
  checkColumns(results, "results", c("geneId", "variantId", "tssDistance",
                                     "ratio", "ratioSe", "pValue", "converged"))
  genes <- unique(as.character(results$geneId))
  if (is.null(geneId)) {
    if (length(genes) != 1)
      stopArgument("geneId", "is needed: `results` holds %d genes", length(genes))
    geneId <- genes
  }
  geneId <- checkOneId(geneId, "geneId")
  if (!geneId %in% genes)
    stopArgument("geneId", "\"%s\" has no rows in `results`", geneId)
  if (!is.null(geneName)) geneName <- checkOneId(geneName, "geneName")
  rows <- results[results$geneId == geneId, , drop = FALSE]

  genomic <- !is.null(rows$pos)
  tss <- if (genomic) rows$pos[1] - rows$tssDistance[1] else 0
  rows$x <- if (genomic) rows$pos else rows$tssDistance
  xLabel <- if (!genomic) "distance to the TSS (kb)" else
    if (!is.null(rows$chrom)) sprintf("position on %s (Mb)", rows$chrom[1]) else
      "position (Mb)"
  xScale <- if (genomic) 1e6 else 1e3

  shown <- rows[rows$converged %in% TRUE & is.finite(rows$pValue), , drop = FALSE]
  hidden <- nrow(rows) - nrow(shown)
  caption <- if (hidden > 0)
    sprintf("%d of %d pairs not drawn: not fitted or not converged", hidden,
            nrow(rows))
  title <- sprintf("%s: %d variant%s in the cis window", geneLabel(geneId, geneName),
                   nrow(rows), if (nrow(rows) == 1) "" else "s")
  if (!nrow(shown))
    return(emptyPlot("no converged fit to draw") +
             ggplot2::labs(title = title, caption = caption))

  shown$logP <- -log10(pmax(shown$pValue, 5e-324))
  lead <- which.min(shown$pValue)
  colour <- if (is.null(genotypes)) thetaColours(shown, lead) else
    ldColours(shown, lead, genotypes)
  shown <- colour$data
  best <- shown[shown$lead, , drop = FALSE]

  ggplot2::ggplot(shown, ggplot2::aes(.data$x, .data$logP)) +
    ggplot2::geom_vline(xintercept = tss, linetype = "dashed",
                        colour = "grey40") +
    ggplot2::annotate("text", x = tss, y = Inf, label = "TSS", hjust = -0.15,
                      vjust = 1.5, size = 3.2, colour = "grey30") +
    ggplot2::geom_point(ggplot2::aes(fill = .data$colour),
                        data = shown[!shown$lead, , drop = FALSE], shape = 21,
                        size = 1.9, stroke = 0.2, colour = "grey25") +
    ggplot2::geom_point(ggplot2::aes(fill = .data$colour), data = best,
                        shape = 23, size = 4, stroke = 0.8, colour = "black") +
    ggplot2::geom_text(ggplot2::aes(label = .data$variantId), data = best,
                       vjust = -1.3, size = 3.4) +
    colour$scale +
    ggplot2::scale_x_continuous(labels = function(b) format(b / xScale)) +
    ggplot2::scale_y_continuous(
      expand = ggplot2::expansion(mult = c(0.03, 0.15))) +
    ggplot2::theme_bw(base_size = 11) +
    ggplot2::labs(
      title = title,
      subtitle = bquote("lead:" ~ .(best$variantId) * "," ~
                          .(effectLabel(best$ratio, best$ratioSe,
                                        best$pValue))),
      x = xLabel, y = quote(-log[10] ~ italic(p)), caption = caption)
}

# "name (identifier)" when the gene has a name.
geneLabel <- function(geneId, geneName = NULL) {
  if (is.null(geneName) || is.na(geneName) || !nzchar(geneName) ||
      identical(geneName, geneId)) geneId
  else sprintf("%s (%s)", geneName, geneId)
}

# Bins of r2 with the lead, as regional association plots draw them.
ldBreaks <- c(0, 0.2, 0.4, 0.6, 0.8, 1)
ldPalette <- c("0.0-0.2" = "#357EBD", "0.2-0.4" = "#46B8DA",
               "0.4-0.6" = "#5CB85C", "0.6-0.8" = "#EEA236",
               "0.8-1.0" = "#D43F3A", "no r2" = "#B8B8B8",
               "lead" = "#9632B8")

# Colour by theta on a scale that ends at the 95th percentile of |theta|
# (one extreme value does not wash out the rest) or at the lead's |theta|,
# whichever is larger, so that the labelled value is on the scale.
thetaColours <- function(shown, lead) {
  shown$lead <- seq_len(nrow(shown)) == lead
  shown$colour <- shown$ratio
  limit <- max(stats::quantile(abs(shown$ratio), 0.95, names = FALSE),
               abs(shown$ratio[lead]))
  if (!(limit > 0) || !is.finite(limit)) limit <- 1
  list(data = shown, scale = ggplot2::scale_fill_gradient2(
    name = quote(theta), low = "#2166AC", mid = "grey80", high = "#B2182B",
    midpoint = 0, limits = c(-limit, limit),
    oob = function(x, range) pmin(pmax(x, range[1]), range[2])))
}

# Colour by r2 with the lead variant: the squared Pearson correlation of
# the two dosages over the samples with calls for both; a variant without
# genotypes, or constant over those samples, has none. Drawn in ascending
# r2, so that the lead's neighbours in LD are on top.
ldColours <- function(shown, lead, genotypes) {
  r2 <- leadR2(genotypes, shown$variantId, shown$variantId[lead])
  bin <- as.character(cut(r2, ldBreaks, include.lowest = TRUE,
                          labels = names(ldPalette)[1:5]))
  bin[is.na(bin)] <- "no r2"
  bin[lead] <- "lead"
  shown$r2 <- r2
  shown$colour <- factor(bin, levels = names(ldPalette))
  shown$lead <- seq_len(nrow(shown)) == lead
  shown <- shown[order(!is.na(r2), r2), , drop = FALSE]
  list(data = shown, scale = ggplot2::scale_fill_manual(
    name = quote(r^2 ~ "with lead"), values = ldPalette, drop = FALSE,
    labels = c(names(ldPalette)[1:5], "no r2" = "none", lead = "lead"),
    guide = ggplot2::guide_legend(override.aes = list(
      shape = c(rep(21, 6), 23), size = c(rep(2.6, 6), 3.4)))))
}

# r2 of each of `ids` with `leadId` from a dosage matrix holding them as
# rows or as columns (named by variant); NA for ids it lacks.
leadR2 <- function(genotypes, ids, leadId) {
  if (!is.matrix(genotypes) || !is.numeric(genotypes))
    stopArgument("genotypes", "must be a numeric matrix of dosages, not %s",
            describeValue(genotypes))
  if (leadId %in% rownames(genotypes)) genotypes <- t(genotypes)
  else if (!leadId %in% colnames(genotypes))
    stopArgument("genotypes", "has no dosages of the lead variant \"%s\"", leadId)
  at <- match(ids, colnames(genotypes))
  x <- genotypes[, colnames(genotypes) == leadId, drop = FALSE][, 1]
  r2 <- rep(NA_real_, length(ids))
  have <- which(!is.na(at))
  r2[have] <- suppressWarnings(as.vector(stats::cor(
    x, genotypes[, at[have], drop = FALSE], use = "pairwise.complete.obs")))^2
  r2[!is.finite(r2)] <- NA
  pmin(r2, 1)
}
