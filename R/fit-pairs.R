# The analyst's fitting functions: one gene-variant pair, or many given as
# explicit pairs or as cis windows, from in-memory matrices to a table.

#' Fit one gene-variant pair
#'
#' Fits \eqn{y = \log(\beta_0 + \beta_1 x)} + covariates + noise for one gene
#' and one variant and returns the result as a one-row table, with the same
#' columns and policies as [fitPairs()] (without the identifiers).
#'
#' When both vectors are named, samples are matched by name (with the row
#' names of `covariates`, if it has them); otherwise the vectors must have the
#' same length and are taken position by position, as are the rows of
#' `covariates`.
#'
#' @param expression Numeric vector, the gene's expression on the log scale,
#'   one value per sample.
#' @param genotype Numeric vector, the dosage of the counted allele per
#'   sample; `NA` for missing.
#' @param covariates Samples x covariates numeric matrix, or `NULL`.
#' @param fit `"grouped"` or `"literal"`, as in [fitPairs()].
#' @return A one-row data frame; see [fitPairs()] for the columns.
#' @examples
#' set.seed(1)
#' genotype <- sample(0:2, 50, replace = TRUE)
#' expression <- log(2 * (1 + 0.3 * genotype)) + rnorm(50, sd = 0.1)
#' fitPair(expression, genotype)
#'
#' # The bundled example study.
#' files <- system.file("extdata", package = "Morvane")
#' if (requireNamespace("vcfppR", quietly = TRUE)) {
#'   expr <- readExpressionBed(file.path(files, "expression.bed.gz"))
#'   geno <- readVcf(file.path(files, "genotypes.vcf.gz"),
#'                   region = "chr2:505937-505937")
#'   covariates <- readCovariates(file.path(files, "covariates.txt"))
#'   fitPair(expr$expression["ENSG00000000030", ], geno$genotypes[1, ],
#'           covariates)
#' }
#' @export
fitPair <- function(expression, genotype, covariates = NULL,
                    fit = "grouped") {
  fit <- checkFit(fit)
  fitSelected(pairLayout(expression, genotype, covariates), "gene", "variant",
              1L, 1L, fitMode = fit)
}

# The sample layout of one gene's and one variant's vectors (named "gene"
# and "variant"), matched by name or taken position by position.
pairLayout <- function(expression, genotype, covariates) {
  expression <- checkNumericVector(expression, "expression")
  genotype <- checkNumericVector(genotype, "genotype")
  if (is.null(names(expression)) || is.null(names(genotype))) {
    if (length(expression) != length(genotype))
      stopArgument("genotype", "has %d values for the %d of `expression`; name both vectors by sample to match them",
              length(genotype), length(expression))
    samples <- as.character(seq_along(expression))
    names(expression) <- names(genotype) <- samples
    if (!is.null(covariates)) {
      covariates <- asNumericMatrix(covariates, "covariates")
      if (nrow(covariates) != length(samples))
        stopArgument("covariates", "has %d rows for %d samples", nrow(covariates),
                length(samples))
      rownames(covariates) <- samples
    }
  }
  sampleLayout(
    matrix(expression, ncol = 1, dimnames = list(names(expression), "gene")),
    matrix(genotype, ncol = 1, dimnames = list(names(genotype), "variant")),
    covariates)
}

#' Fit many gene-variant pairs
#'
#' Fits the log-of-linear model for every requested gene-variant pair and
#' returns one row per pair. The pairs are either listed in `pairs` or
#' derived from positions: every variant within `window` bases of each gene's
#' TSS (see [cisWindows()]). The compiled batch scan is called once per block
#' of fewer than twice `getOption("morvane.blockPairs", 2^20)` pairs, never
#' once per pair; the results do not depend on the block size.
#'
#' @section Samples:
#' Samples are matched by name: the orientation of `expression` and
#' `genotypes` is the one in which their names overlap most, and the samples
#' used are those present in all inputs, in the order of `expression`. A
#' message says how many were dropped from each input, a warning with
#' examples of the unmatched names when `expression` loses half its samples
#' or more; no sample in common is an error. A `covariates` matrix without row names must have one row per
#' sample of `expression`, in its order.
#'
#' @section Missing values:
#' A missing genotype is imputed with the variant's mean dosage over the
#' observed samples among those used for the gene; `nImputed` counts them. A
#' variant with no observed genotype is not fitted, nor is a monomorphic one
#' (one dosage value among the observed samples used), and `skipReason`
#' says so.
#' A gene with missing expression is fitted on its complete samples alone,
#' with a covariate basis built from those samples (so `nSamples` and `df`
#' are per row), and genotypes are imputed over those samples; if too few
#' samples remain for the covariates the gene's pairs are not fitted. Missing
#' covariate values are an error (see [covariateBasis()]). Skipped pairs keep
#' their row, with `NA` results and `converged` `FALSE`, and one warning
#' counts them by reason.
#'
#' @param expression Numeric matrix of expression on the log scale, genes x
#'   samples or samples x genes, with gene identifiers and sample names as
#'   dimnames. `NA` for missing.
#' @param genotypes Numeric matrix of dosages of the counted (ALT) allele,
#'   variants x samples or samples x variants, with variant identifiers and
#'   sample names as dimnames. `NA` for missing.
#' @param covariates Samples x covariates numeric matrix or data frame with
#'   sample names as row names (covariates x samples is recognised by its
#'   column names), or `NULL` for the intercept alone.
#' @param pairs Data frame with columns `geneId` and `variantId`: the pairs to
#'   fit, in this order. Identifiers absent from `expression` or `genotypes`
#'   are an error.
#' @param genes,variants Data frames of positions for cis mode, as taken by
#'   [cisWindows()]. Genes without an expression row and variants without a
#'   genotype row are left out with a message; genes on chromosomes without
#'   variants give no rows.
#' @param window Largest distance between variant and TSS in cis mode, in
#'   bases, both ends inclusive.
#' @param minMaf,minMac Cis mode: minimum minor-allele frequency and count
#'   of a variant over the samples with a call (both 0, off, by default);
#'   the pairs of variants below either are left out before fitting, and a
#'   message counts them.
#' @param logOffset,logBase For expression not on the natural-log scale the
#'   model fits (both `NULL`, none, by default; give one at most):
#'   `logOffset = C` fits ln(value + C), for counts or values on their
#'   natural scale (TPM, normalised counts), each value plus `C` having to
#'   be positive; `logBase = 2` or `10` names the base of values already on
#'   a log scale (log2(TPM + 1), say), converted as ln = value * ln(base).
#'   The transform comes before anything else, so every column of the
#'   result, `beta0` included, is on the natural-log scale of the
#'   transformed values. theta depends on the base of the log: values on a
#'   log2 scale fitted as they are give another theta.
#' @param fit `"grouped"` (the default) or `"literal"`. Both run the same
#'   search; the grouped fit takes each pass from sums over the samples that
#'   share a genotype value, so a pair costs a small fraction of the literal
#'   fit's, and agrees with it to about 1e-12 (theta within 1e-9 relative
#'   or 1e-6 of its standard error at most). Pairs whose genotype has more
#'   than 16 distinct values, or whose grouped sums could lose accuracy,
#'   are fitted literally. `"literal"` fits every pair literally: the bits
#'   of the reference fit, the same on every platform.
#' @param ... Must be empty, so that a misspelt argument is an error rather
#'   than ignored.
#' @return A data frame with one row per pair: `geneId`, `variantId`,
#'   `tssDistance` (cis mode only: variant position minus TSS, not flipped by
#'   strand), `nSamples` (samples used), `nImputed` (genotypes imputed),
#'   `beta0`, `beta1`, `iterations` (search passes), `rss`, `rssNull` (residual
#'   sums of squares with the fitted and a zero ratio), `fStatistic`, `ratio`
#'   (\eqn{\theta = \beta_1/\beta_0}), `ratioSe` (its standard error), `df`
#'   (\eqn{n - m - 1} for n samples and m basis columns), `pValue` (upper tail
#'   of the F distribution with 1 and `df` degrees of freedom), `converged`
#'   (the search met its convergence test and every value is finite) and
#'   `skipReason` (`NA` for fitted pairs). In cis mode rows come gene by gene
#'   in the order of `genes`, variants by position; otherwise in the order of
#'   `pairs`.
#' @examples
#' set.seed(1)
#' n <- 40
#' samples <- paste0("s", 1:n)
#' genotypes <- matrix(sample(0:2, 3 * n, replace = TRUE), 3, n,
#'                     dimnames = list(c("v1", "v2", "v3"), samples))
#' expression <- rbind(g1 = log(2 * (1 + 0.4 * genotypes["v1", ])),
#'                     g2 = log(5 * (1 - 0.2 * genotypes["v3", ])))
#' expression <- expression + rnorm(length(expression), sd = 0.1)
#' covariates <- matrix(rnorm(n), n, 1, dimnames = list(samples, "pc1"))
#'
#' fitPairs(expression, genotypes, covariates,
#'          pairs = data.frame(geneId = c("g1", "g2"),
#'                             variantId = c("v1", "v3")))
#'
#' genes <- data.frame(geneId = c("g1", "g2"), chrom = "chr1",
#'                     tss = c(1000, 50000))
#' variants <- data.frame(variantId = c("v1", "v2", "v3"), chrom = "1",
#'                        pos = c(1500, 30000, 49000))
#' fitPairs(expression, genotypes, covariates, genes = genes,
#'          variants = variants, window = 25000)
#'
#' # The bundled example study.
#' files <- system.file("extdata", package = "Morvane")
#' if (requireNamespace("vcfppR", quietly = TRUE)) {
#'   expr <- readExpressionBed(file.path(files, "expression.bed.gz"))
#'   geno <- readVcf(file.path(files, "genotypes.vcf.gz"), region = "chr2")
#'   covariates <- readCovariates(file.path(files, "covariates.txt"))
#'   fits <- fitPairs(expr$expression, geno$genotypes, covariates,
#'                    genes = expr$genes[expr$genes$chrom == "chr2", ],
#'                    variants = geno$variants)
#'   head(fits[order(fits$pValue), ])
#' }
#' @export
fitPairs <- function(expression, genotypes, covariates = NULL, pairs = NULL,
                     genes = NULL, variants = NULL, window = 1e6, minMaf = 0,
                     minMac = 0, logOffset = NULL, logBase = NULL,
                     fit = "grouped", ...) {
  if (length(list(...)))
    stopArgument(NULL, "unknown argument%s %s", if (length(list(...)) > 1) "s" else "",
                 showValues(names(list(...))))
  transform <- expressionTransform(logOffset, logBase)
  # A list of pairs may come with the variants' positions and alleles, to
  # match its variants by them.
  fit <- checkFit(fit)
  cis <- !is.null(genes) || (!is.null(variants) && is.null(pairs))
  if (cis == !is.null(pairs))
    stopArgument(NULL, "give either `pairs`, or `genes` and `variants` for cis windows")
  if (cis && (is.null(genes) || is.null(variants)))
    stopArgument(if (is.null(genes)) "genes" else "variants",
            "is needed for cis windows, with `%s`",
            if (is.null(genes)) "variants" else "genes")
  if (cis) {
    window <- checkWindow(window)
    genes <- checkGenes(genes)
    variants <- checkVariants(variants)
  } else if (is.character(pairs) || !is.null(variants)) {
    unfilteredPairs(checkAlleleFilters(minMaf, minMac))
    return(fitListedPairs(expression, genotypes, covariates, pairs, variants,
                          transform, fit))
  } else {
    checkColumns(pairs, "pairs", c("geneId", "variantId"))
  }

  filters <- checkAlleleFilters(minMaf, minMac)
  if (cis) {
    study <- studyFromMatrices(expression, genotypes, covariates, genes,
                               variants, window, blockPairs(), transform)
    table <- fitCisChunk(wholeStudyChunk(study), filters, fit)
    leftOut <- attr(table, "leftOut")
    attr(table, "leftOut") <- NULL
    filterSummary(leftOut, leftOut + nrow(table), filters)
    warnUndefinedFoldChange(table$ratio)
    return(table)
  }
  unfilteredPairs(filters)
  layout <- sampleLayout(expression, genotypes, covariates)
  geneId <- checkIdColumn(pairs, "pairs", "geneId")
  variantId <- checkIdColumn(pairs, "pairs", "variantId")
  matchIds(geneId, layout$geneIds, "pairs", "gene", "expression")
  matchIds(variantId, layout$variantIds, "pairs", "variant", "genotypes")
  geneIds <- unique(geneId)
  variantIds <- unique(variantId)
  fits <- fitSelected(layout, geneIds, variantIds, match(geneId, geneIds),
                      match(variantId, variantIds), transform, fit)
  warnUndefinedFoldChange(fits$ratio)
  asTable(c(list(geneId = geneId, variantId = variantId), fits))
}

# Extracts the named genes and variants for the shared samples and fits the
# pairs (gene[p], variant[p]) indexing them with the fit `fitMode`.
fitSelected <- function(layout, geneIds, variantIds, gene, variant,
                        transform = NULL, fitMode = "grouped") {
  lines <- selectLines(layout, geneIds, variantIds)
  fitIndexed(logExpression(lines$expression, transform, 2L), lines$genotypes,
             lines$covariates, gene, variant, blockPairs(), fitMode = fitMode)
}

# Samples x genes and samples x variants matrices of the named lines over
# the shared samples, with the covariates of those samples.
selectLines <- function(layout, geneIds, variantIds) {
  list(expression = takeSamples(layout$expression, layout$expressionSamples,
                                layout$samples, geneIds, "expression"),
       genotypes = takeSamples(layout$genotypes, layout$genotypeSamples,
                               layout$samples, variantIds, "genotypes"),
       covariates = layout$covariates)
}

matchIds <- function(ids, known, arg, what, source) {
  at <- match(ids, known)
  if (anyNA(at))
    stopArgument(arg, "has %s identifier%s not in `%s`: %s", what,
            if (sum(is.na(at)) > 1) "s" else "", source,
            showValues(unique(ids[is.na(at)])))
  at
}

keepKnown <- function(x, known, arg, why) {
  if (!all(known))
    message(sprintf("Leaving out %d of the %d %s that %s", sum(!known),
                    length(known), arg, why))
  x[known, , drop = FALSE]
}

# Listed pairs are fitted as given: allele filters are refused for them.
unfilteredPairs <- function(filters) {
  if (any(filters > 0))
    stopArgument(NULL, "`minMaf` and `minMac` filter the variants of cis windows; a list of `pairs` is fitted as given")
}
