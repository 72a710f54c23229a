# The fit plot of one gene-variant pair: expression with the covariates'
# part removed, by genotype (classes labelled by their alleles when known),
# with the fitted log-of-linear curve.

#' Plot the fit of one gene-variant pair
#'
#' Draws the gene's expression, with the part explained by the covariates
#' removed, against the variant's genotype, and the fitted curve
#' \eqn{\log(\beta_0(1 + \theta x))}{log(b0 (1 + theta x))} over the observed
#' genotype range. The title gives the gene, the variant, \eqn{\theta} with
#' its standard error and the p-value.
#'
#' The points are on the model's log scale: each is the fitted curve at the
#' sample's genotype plus the sample's residual, so their scatter around the
#' curve is exactly what the fit minimised. Hard-call genotypes (whole
#' numbers, at most five distinct values) are drawn as boxes per class with
#' jittered points; continuous dosages as a scatter. Imputed genotypes (see
#' [fitPairs()]) are open circles, outside the boxes.
#'
#' When the fit failed (the search did not converge or gave non-finite
#' values, or the genotype takes a single value among the samples used, which
#' leaves \eqn{\theta} undetermined) the subtitle says why, no curve is drawn, and the points have the
#' covariates removed by ordinary least squares (the fit at
#' \eqn{\theta = 0}). A pair that could not be fitted at all gives an empty
#' panel that says why. When \eqn{1 + \theta x} varies more than 20-fold
#' over the observed genotypes (\eqn{\theta} close to the lower end of its
#' range, where it nears 0 for one class, or very large) the subtitle says so,
#' and the vertical range always follows the points, not a plunging curve.
#'
#' @param expression,genotypes Either matrices as taken by [fitPairs()], from
#'   which `geneId` and `variantId` pick the pair (as a row or a column), or
#'   numeric vectors for one pair as taken by [fitPair()], when `geneId` and
#'   `variantId` only label the plot.
#' @param covariates Covariates as taken by [fitPairs()], or `NULL`.
#' @param geneId,variantId Identifiers of the gene and the variant; required
#'   with matrices.
#' @param alleles Optional alleles of the variant, `c(REF, ALT)`, the
#'   counted one second: the genotype classes 0, 1 and 2 are then labelled
#'   REF/REF, REF/ALT and ALT/ALT (e.g. A/A, A/G, G/G).
#' @param geneName Optional name of the gene, shown beside its identifier.
#' @return A ggplot object: print it to draw it on the current device, or
#'   extend it with ggplot2's functions. Its data are the plotted samples,
#'   with columns `sample`, `genotype`, `expression` (adjusted) and
#'   `imputed`.
#' @seealso [plotCisWindow()] for all variants of a gene.
#' @examples
#' # A planted eQTL of the bundled example study.
#' files <- system.file("extdata", package = "Morvane")
#' if (requireNamespace("vcfppR", quietly = TRUE)) {
#'   expr <- readExpressionBed(file.path(files, "expression.bed.gz"))
#'   geno <- readVcf(file.path(files, "genotypes.vcf.gz"),
#'                   region = "chr1:580000-600000")
#'   covariates <- readCovariates(file.path(files, "covariates.txt"))
#'   plotFit(expr$expression, geno$genotypes, covariates,
#'           geneId = "ENSG00000000003", variantId = "chr1_589039")
#'   # Classes labelled by their alleles.
#'   v <- geno$variants[geno$variants$variantId == "chr1_589039", ]
#'   plotFit(expr$expression, geno$genotypes, covariates,
#'           geneId = "ENSG00000000003", variantId = "chr1_589039",
#'           alleles = c(v$ref, v$alt))
#' }
#'
#' # Vectors for one pair; a monomorphic variant is not drawn as a fit.
#' set.seed(1)
#' genotype <- sample(0:2, 80, replace = TRUE)
#' expression <- log(2 * (1 + 0.4 * genotype)) + rnorm(80, sd = 0.15)
#' plotFit(expression, genotype, geneId = "gene1", variantId = "snp1")
#' plotFit(expression, rep(1, 80))
#' @export
plotFit <- function(expression, genotypes, covariates = NULL, geneId = NULL,
                    variantId = NULL, alleles = NULL, geneName = NULL) {
  if (!is.null(alleles)) alleles <- checkAlleles(alleles)
  if (!is.null(geneName)) geneName <- checkOneId(geneName, "geneName")
  if (is.matrix(expression) || is.data.frame(expression)) {
    geneId <- checkOneId(geneId, "geneId")
    variantId <- checkOneId(variantId, "variantId")
    layout <- sampleLayout(expression, genotypes, covariates)
    matchIds(geneId, layout$geneIds, "geneId", "gene", "expression")
    matchIds(variantId, layout$variantIds, "variantId", "variant", "genotypes")
    picked <- c(geneId, variantId)
  } else {
    layout <- pairLayout(expression, genotypes, covariates)
    picked <- c("gene", "variant")
    geneId <- if (is.null(geneId)) "gene" else checkOneId(geneId, "geneId")
    variantId <- if (is.null(variantId)) "variant" else
      checkOneId(variantId, "variantId")
  }
  aligned <- selectLines(layout, picked[1], picked[2])
  fit <- fitIndexed(aligned$expression, aligned$genotypes, aligned$covariates,
                    1L, 1L, maxPairs = 1)
  reason <- failureReason(fit, aligned)
  data <- if (is.na(fit$skipReason))
    fitPlotData(aligned, if (is.na(reason)) fit$ratio else 0)
  drawFit(data, fit, reason, geneLabel(geneId, geneName), variantId, alleles)
}

checkAlleles <- function(alleles) {
  if (!is.character(alleles) && !is.factor(alleles) || length(alleles) != 2 ||
      anyNA(alleles) || any(!nzchar(as.character(alleles))))
    stopArgument("alleles", "must be the variant's two alleles, c(REF, ALT), not %s",
            describeValue(alleles))
  as.character(alleles)
}

# Genotype classes 0, 1 and 2 by their alleles (REF/REF, REF/ALT,
# ALT/ALT: the dosage counts ALT), long alleles shortened; other classes by
# their dosage.
classLabels <- function(classes, alleles) {
  if (is.null(alleles)) return(sprintf("%g", classes))
  short <- ifelse(nchar(alleles) > 6, paste0(substr(alleles, 1, 5), ".."), alleles)
  named <- c(paste(short[1], short[1], sep = "/"), paste(short, collapse = "/"),
             paste(short[2], short[2], sep = "/"))
  labels <- sprintf("%g", classes)
  counted <- classes %in% 0:2
  labels[counted] <- named[classes[counted] + 1]
  labels
}

checkOneId <- function(id, arg) {
  if (is.null(id))
    stopArgument(arg, "is needed to pick the pair from matrices")
  if (length(id) != 1 || is.na(id) || !(is.character(id) || is.numeric(id)))
    stopArgument(arg, "must be one identifier, not %s", describeValue(id))
  as.character(id)
}

# The samples the fit used, with the expression adjusted for the covariates
# at ratio theta: level + log1p(theta x) + residual, the level being
# mean(y - log1p(theta x)), which is log(beta0) at the fitted ratio.
fitPlotData <- function(aligned, theta) {
  y <- aligned$expression[, 1]
  used <- which(!is.na(y))
  raw <- as.double(aligned$genotypes[used, 1])
  x <- imputeGenotypes(matrix(raw, ncol = 1))$genotypes[, 1]
  C <- aligned$covariates
  # fitIndexed() has already warned about any covariate it dropped.
  basis <- suppressWarnings(
    covariateBasis(if (!is.null(C)) C[used, , drop = FALSE], length(used)))
  shift <- log1p(theta * x)
  u <- as.double(y[used]) - shift
  data.frame(sample = rownames(aligned$expression)[used], genotype = x,
             expression = mean(u) + shift + project(u, basis),
             imputed = is.na(raw), stringsAsFactors = FALSE)
}

# Why a pair gets no curve, or NA when it gets one.
failureReason <- function(fit, aligned) {
  if (!is.na(fit$skipReason)) return(sprintf("not fitted: %s", fit$skipReason))
  if (fit$converged) return(NA_character_)
  if (!all(is.finite(unlist(fit[fitColumns]))))
    return("fit failed: the search gave non-finite values")
  sprintf("fit failed: the search did not converge within %d passes", maxPasses)
}

# Hard calls get boxes per class; anything else is a continuous dosage.
genotypeClasses <- function(x) {
  classes <- sort(unique(x))
  if (length(classes) <= 5 && all(classes == round(classes))) classes
}

drawFit <- function(data, fit, reason, geneLabel, variantId, alleles = NULL) {
  pair <- sprintf("%s, %s", geneLabel, variantId)
  title <- if (is.na(reason))
    bquote(.(pair) * ":" ~ .(effectLabel(fit$ratio, fit$ratioSe, fit$pValue)))
  else pair
  labels <- ggplot2::labs(
    title = title,
    x = if (is.null(alleles)) "genotype (dosage of the counted allele)" else
      sprintf("genotype (dosage of %s, the counted allele)", alleles[2]),
    y = "expression, covariates removed (log scale)")
  if (is.null(data))
    return(emptyPlot(reason) + labels)

  observed <- data[!data$imputed, , drop = FALSE]
  classes <- genotypeClasses(observed$genotype)
  p <- ggplot2::ggplot(data, ggplot2::aes(.data$genotype, .data$expression)) +
    ggplot2::theme_bw(base_size = 11) + labels
  if (!is.null(classes)) {
    counts <- tabulate(match(observed$genotype, classes), length(classes))
    p <- p +
      ggplot2::geom_boxplot(ggplot2::aes(group = .data$genotype),
                            data = observed, width = 0.5, outlier.shape = NA,
                            colour = "grey45", fill = "grey93") +
      ggplot2::geom_point(ggplot2::aes(shape = .data$imputed),
                          position = ggplot2::position_jitter(
                            width = 0.12, height = 0, seed = 1),
                          colour = "grey20", alpha = 0.7, size = 1.6) +
      ggplot2::scale_x_continuous(
        breaks = classes,
        labels = sprintf("%s\n(n = %d)", classLabels(classes, alleles), counts)) +
      ggplot2::expand_limits(x = range(classes) + c(-0.6, 0.6))
  } else {
    p <- p + ggplot2::geom_point(ggplot2::aes(shape = .data$imputed),
                                 colour = "grey20", alpha = 0.6, size = 1.6)
  }
  p <- p + ggplot2::scale_shape_manual(
    values = c(`FALSE` = 16, `TRUE` = 1), guide = "none")

  notes <- character()
  if (any(data$imputed))
    notes <- sprintf("%d imputed genotype%s (open circles)", sum(data$imputed),
                     if (sum(data$imputed) > 1) "s" else "")
  if (!is.na(reason)) {
    subtitle <- sprintf("%s\nno curve drawn; covariates removed at theta = 0",
                        reason)
  } else {
    p <- p + ggplot2::geom_line(data = fittedCurve(data, fit), colour = "firebrick",
                                linewidth = 1)
    subtitle <- sprintf("%d samples, curve log(b0 (1 + theta x)) with b0 = %s",
                        nrow(data), format(fit$beta0, digits = 3))
    edge <- nearBound(observed$genotype, fit$ratio)
    if (!is.null(edge)) subtitle <- paste0(subtitle, "\n", edge)
  }
  # The curve may plunge near the bound; the points set the vertical range.
  p + ggplot2::coord_cartesian(ylim = range(data$expression)) +
    ggplot2::labs(subtitle = subtitle,
                  caption = if (length(notes)) paste(notes, collapse = "; "))
}

fittedCurve <- function(data, fit) {
  x <- sort(unique(c(seq(min(data$genotype), max(data$genotype),
                         length.out = 101), data$genotype)))
  curve <- data.frame(genotype = x,
                      expression = log(fit$beta0) + log1p(fit$ratio * x))
  curve[is.finite(curve$expression), , drop = FALSE]
}

# A note when 1 + theta x spans more than 20-fold over the observed
# genotypes: near the lower bound of theta one class nearly vanishes; for a
# large theta the lowest class expresses almost nothing by comparison.
nearBound <- function(x, theta) {
  scale <- 1 + theta * x
  low <- which.min(scale)
  high <- which.max(scale)
  if (!(scale[low] < 0.05 * scale[high])) return(NULL)
  if (scale[low] < 0.05)
    return(sprintf("theta is near the end of its range: 1 + theta x = %s at x = %g",
                   format(scale[low], digits = 2), x[low]))
  sprintf("theta is large: 1 + theta x is %s times higher at x = %g than at x = %g",
          format(scale[high] / scale[low], digits = 2), x[high], x[low])
}
