# The cis-window plot of one gene: -log10 p of every variant by position,
# coloured by theta, with the TSS marked and the best variant labelled.

#' Plot a gene's cis window
#'
#' Draws, for one gene, every variant of its cis window at its position
#' against \eqn{-\log_{10} p}{-log10 p}, coloured by \eqn{\theta} (blue for
#' variants whose counted allele lowers expression, red for those that raise
#' it), with the TSS marked by a dashed line and the variant with the
#' smallest p-value circled and labelled.
#'
#' Positions are genomic when `results` has a `pos` column (as results
#' files have), otherwise distances to the TSS from
#' `tssDistance` (as in a cis-mode table of [fitPairs()]). Only converged
#' fits are drawn; the caption counts the others. The colour scale ends at
#' the 95th percentile of \eqn{|\theta|}{|theta|}, so that one extreme value
#' does not wash out the rest; larger values take the end colour. A p-value
#' of 0 (below the smallest double) is drawn at 5e-324.
#'
#' @param results A data frame of fits in cis mode, with at least the columns
#'   `geneId`, `variantId`, `tssDistance`, `ratio`, `ratioSe`, `pValue` and
#'   `converged`, and optionally `pos` and `chrom`.
#' @param geneId The gene to draw; may be left out when `results` holds one
#'   gene only.
#' @return A ggplot object (print it to draw it). Its data are the gene's
#'   converged rows of `results`, with the plotted coordinates `x` and
#'   `logP`.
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
#' }
#' @export
plotCisWindow <- function(results, geneId = NULL) {
  checkColumns(results, "results", c("geneId", "variantId", "tssDistance",
                                     "ratio", "ratioSe", "pValue", "converged"))
  genes <- unique(as.character(results$geneId))
  if (is.null(geneId)) {
    if (length(genes) != 1)
      stopArg("geneId", "is needed: `results` holds %d genes", length(genes))
    geneId <- genes
  }
  geneId <- checkOneId(geneId, "geneId")
  if (!geneId %in% genes)
    stopArg("geneId", "\"%s\" has no rows in `results`", geneId)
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
  title <- sprintf("%s: %d variant%s in the cis window", geneId, nrow(rows),
                   if (nrow(rows) == 1) "" else "s")
  if (!nrow(shown))
    return(emptyPlot("no converged fit to draw") +
             ggplot2::labs(title = title, caption = caption))

  shown$logP <- -log10(pmax(shown$pValue, 5e-324))
  best <- shown[which.min(shown$pValue), , drop = FALSE]
  limit <- stats::quantile(abs(shown$ratio), 0.95, names = FALSE)
  if (!(limit > 0)) limit <- 1

  ggplot2::ggplot(shown, ggplot2::aes(.data$x, .data$logP)) +
    ggplot2::geom_vline(xintercept = tss, linetype = "dashed",
                        colour = "grey40") +
    ggplot2::annotate("text", x = tss, y = Inf, label = "TSS", hjust = -0.15,
                      vjust = 1.5, size = 3.2, colour = "grey30") +
    ggplot2::geom_point(ggplot2::aes(colour = .data$ratio), size = 1.8) +
    ggplot2::geom_point(data = best, shape = 21, size = 4, stroke = 0.9,
                        colour = "black") +
    ggplot2::geom_text(ggplot2::aes(label = .data$variantId), data = best,
                       vjust = -1.1, size = 3.4) +
    ggplot2::scale_colour_gradient2(
      name = quote(theta), low = "#2166AC", mid = "grey75",
      high = "#B2182B", midpoint = 0, limits = c(-limit, limit),
      oob = function(x, range) pmin(pmax(x, range[1]), range[2])) +
    ggplot2::scale_x_continuous(labels = function(b) format(b / xScale)) +
    ggplot2::scale_y_continuous(
      expand = ggplot2::expansion(mult = c(0.03, 0.15))) +
    ggplot2::theme_bw(base_size = 11) +
    ggplot2::labs(
      title = title,
      subtitle = bquote("best:" ~ .(best$variantId) * "," ~
                          .(effectLabel(best$ratio, best$ratioSe,
                                        best$pValue))),
      x = xLabel, y = quote(-log[10] ~ italic(p)), caption = caption)
}
