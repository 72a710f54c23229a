# The gene-level pass: for each gene its top cis variant, fitted, with a
# permutation-adjusted p-value, and FDR across genes. Chunks of genes run
# on the workers of the user's future plan, like the pair scan.

#' Gene-level significance: top variant, permutation-adjusted p-value, FDR
#'
#' For every gene, finds its top cis variant and tests it against the
#' gene's whole window by permutation, as cis mappers do: the gene's
#' covariate-projected expression is permuted across samples (and projected
#' out of the covariates again), the best statistic over the window is kept
#' for each permutation, a Beta distribution is fitted to these permuted
#' minimal p-values by maximum likelihood, and the observed minimal p-value
#' taken through it is the adjusted p-value `pAdjusted`. The empirical
#' p-value `pEmpirical` is (k + 1) / (B + 1) for k of B permutations at least
#' as extreme. FDR across genes follows ([geneFdr()]).
#'
#' @section What is permuted, and why it is calibrated:
#' The statistic permuted is the score statistic of \eqn{\theta} at 0, the
#' squared correlation of the covariate-projected genotype with the
#' covariate-projected expression: the nonlinear F test of [fitPairs()]
#' matches it under the null hypothesis \eqn{\theta = 0}, where the model's
#' curve is flat and its derivative in \eqn{\theta} is the genotype itself.
#' The top variant is the one with the best score statistic; \eqn{\theta},
#' its standard error, the allelic fold change and the nominal p-value of
#' the nonlinear F test (`pValue`) are then fitted for that variant. Its
#' nominal p-value of the score statistic is `pValueScore`. Permuting the
#' projected expression and projecting it again is exact under the null
#' for the covariates' span as much as for exchangeable samples, and
#' computes the observed and the permuted statistics alike, so the
#' adjusted p-values are uniform for null genes whatever the linkage
#' between the window's variants; `inst/scripts/gene-level-calibration.R`
#' shows it by simulation (see the vignette).
#'
#' @section Permutations and seeds:
#' Permutations come in rounds of `permutations[1]`; after each round the
#' pass stops once 10 permuted statistics have reached the observed one
#' (the gene is clearly null), or when `permutations[2]` have run. One
#' number gives a fixed count. Each permutation scores every variant of the
#' window, so a gene costs its permutations times its window, and the genes
#' with an eQTL, which run to `permutations[2]`, carry most of the cost: on
#' a study of 358 samples, 53 covariates and 608 genes (bench/gene-pass-cost.R
#' in the sources) the default pass took 1.2 to 1.6 times the nominal scan, and
#' 0.4 times with 1000; the vignette says what the larger count buys.
#' Permutation b of a gene is drawn from a
#' stream keyed by `seed` and the gene's identifier alone, so the results
#' are the same bits whatever the plan, the number of workers, the chunks,
#' the order of the genes or the session's random-number state.
#'
#' Genes are fitted on their samples with expression, with their own
#' covariate basis, as in [fitPairs()]; missing genotypes are imputed with
#' the variant's mean. Variants that are monomorphic among those samples
#' or lie in the span of the covariates are not tested.
#'
#' @inheritParams fitCis
#' @param permutations Number of permutations per gene, or `c(min, max)` for
#'   the adaptive scheme above (the default).
#' @param seed Whole number keying every gene's permutations.
#' @param fdr False discovery rate for the nominal thresholds.
#' @param minMaf,minMac Minimum minor-allele frequency and count of a
#'   variant, over the samples with a call, for it to be tested (both 0, off,
#'   by default). A message counts the gene-variant pairs left out.
#' @return A data frame with one row per gene of `genes` (those with an
#'   expression row), in scan order: `geneId`, `geneChrom`, `tss`, `strand`
#'   (the gene's chromosome, TSS and strand as in `genes`; `strand` `NA`
#'   without a strand column), `nVariants` (in the window), `variantId`
#'   (the top variant), `variantChrom`, `variantPos`, `ref`, `alt` (its
#'   position and alleles; `ref` and `alt` `NA` when `variants` has no such
#'   columns; theta is the effect of `alt`, the counted allele),
#'   `tssDistance`, `af` (the frequency of `alt` among the samples with a
#'   call, as in the results file of [cisScan()]), `maSamples` and `maCount`
#'   (the samples with a call carrying the minor allele, that is a dosage of
#'   it of at least 0.5, and the minor allele's dosage summed over them; the
#'   minor allele is `alt` unless `af` is above 0.5), `nSamples`, `df`,
#'   `ratio`, `ratioSe`, `log2Afc`, `log2AfcLower`, `log2AfcUpper` (see
#'   [allelicFoldChange()]), `pValue`, `converged` (of the top variant's fit),
#'   `pValueScore`, `nPermutations`, `betaShape1`, `betaShape2`,
#'   `pEmpirical`, `pAdjusted`, and from [geneFdr()] `qValue`, `qValueBH` and
#'   `pNominalThreshold`. With `part`, these three are left `NA`: stack the
#'   parts' tables and call [geneFdr()] on the whole. A gene without a
#'   testable variant keeps its row with `NA` results.
#' @examples
#' set.seed(1)
#' n <- 60
#' samples <- paste0("s", 1:n)
#' genotypes <- matrix(sample(0:2, 20 * n, replace = TRUE), 20, n,
#'                     dimnames = list(paste0("v", 1:20), samples))
#' expression <- matrix(rnorm(4 * n, 3, 0.2), 4, n,
#'                      dimnames = list(paste0("g", 1:4), samples))
#' expression["g1", ] <- log(exp(3) * (1 + 0.5 * genotypes["v3", ])) +
#'   rnorm(n, sd = 0.2)
#' genes <- data.frame(geneId = paste0("g", 1:4), chrom = "1",
#'                     tss = c(1, 2, 3, 4) * 1e4)
#' variants <- data.frame(variantId = paste0("v", 1:20), chrom = "1",
#'                        pos = (1:20) * 2500)
#' fitGenes(expression, genotypes, NULL, genes, variants, window = 1e4,
#'          permutations = c(100, 1000))
#' @export
fitGenes <- function(expression, genotypes, covariates = NULL, genes, variants,
                     window = 1e6, permutations = c(1000, 10000), seed = 1,
                     fdr = 0.05, minMaf = 0, minMac = 0, chunkGenes = NULL,
                     part = NULL, logOffset = NULL, logBase = NULL,
                     fit = "grouped") {
  scan <- prepareScan(expression, genotypes, covariates, genes, variants, window,
                      chunkGenes, part, minMaf, minMac, logOffset, logBase, fit,
                      genePass = list(permutations = permutations, seed = seed,
                                      fdr = fdr))
  runScan(scan$study, scan$chunks,
          geneTableSink(nrow(scan$chunks),
                        list(seed = scan$genePass$seed,
                             permutations = scan$genePass$permutations,
                             filters = scan$filters, fitMode = scan$fit),
                        scan$part, scan$genePass$fdr),
          scan$conditions)
}

# The chunks' gene rows stacked, the filters' count reported, and FDR
# across genes when the whole gene set ran.
finishGeneTable <- function(tables, leftOut, filters, part, fdr,
                            name = "the gene table") {
  table <- if (length(tables)) bindRows(tables) else emptyGeneTable()
  filterSummary(leftOut, leftOut + sum(table$nVariants), filters)
  warnUndefinedFoldChange(table$ratio, table = name, genes = TRUE)
  if (is.null(part)) return(geneFdrColumns(table, fdr))
  table[c("qValue", "qValueBH", "pNominalThreshold")] <- NA_real_
  table
}

# The chunk function of the gene-level pass (see runStudyChunks()).
geneChunkRows <- function(chunk, seed, permutations, filters,
                          fitMode = "grouped") {
  genes <- geneRows(chunk$expression, chunk$dosage, chunk$covariates,
                    chunk$genes, chunk$variants, chunk$window, seed,
                    permutations, filters, chunk$basis, fitMode)
  list(genes = genes, rows = sum(genes$nVariants), skipped = skipCounts(NA),
       leftOut = attr(genes, "leftOut"))
}

emptyGeneTable <- function() {
  table <- geneRows(matrix(0, 1, 0), matrix(0, 1, 0), NULL,
                    data.frame(geneId = character(), chrom = character(),
                               tss = numeric()),
                    data.frame(variantId = character(), chrom = character(),
                               pos = numeric()), 0, 1L, c(1L, 1L))
  attr(table, "leftOut") <- NULL
  table
}

# Y samples x genes, X samples x variants and C samples x covariates (or
# NULL) over the same samples; genes and variants their positions. The
# permutation pass of each gene over the variants that pass the filters,
# then the fit of each top variant; attribute leftOut counts the pairs the
# filters removed. `basis`: that of all samples, when already built;
# `fitMode`: the fit of the top variants (see fitPairs()).
geneRows <- function(Y, X, C, genes, variants, window, seed, permutations,
                     filters = c(maf = 0, mac = 0), basis = NULL,
                     fitMode = "grouped") {
  passes <- passesAlleleFilters(X, filters)
  inAnyWindow <- cisWindows(genes, variants, window)$windows$nVariants
  X <- X[, passes, drop = FALSE]
  variants <- variants[passes, , drop = FALSE]
  w <- cisWindows(genes, variants, window)
  G <- nrow(genes)
  top <- rep(NA_integer_, G)
  nSamples <- integer(G)
  summaries <- vector("list", G)
  bases <- list()
  for (g in seq_len(G)) {
    used <- which(!is.na(Y[, genes$geneId[g]]))
    nSamples[g] <- length(used)
    key <- paste0("missing:", paste(which(is.na(Y[, genes$geneId[g]])), collapse = ","))
    if (is.null(bases[[key]]) && length(used))
      bases[[key]] <- list(
        if (length(used) == nrow(Y) && !is.null(basis)) basis
        else covariateBasis(if (!is.null(C)) C[used, , drop = FALSE], length(used)))
    basis <- if (length(used)) bases[[key]][[1]]
    df <- length(used) - NCOL(basis) - 1L
    pass <- list(observed = NA_real_)
    # Expression without variation after the covariates has no top variant
    # (see flatExpression()).
    if (w$windows$nVariants[g] > 0 && df >= 1 &&
        !flatExpression(Y[used, genes$geneId[g], drop = FALSE], basis)) {
      cols <- w$order[w$windows$from[g]:w$windows$to[g]]
      imputed <- imputeGenotypes(X[used, cols, drop = FALSE])
      pass <- permutationPass(as.double(Y[used, genes$geneId[g]]),
                              imputed$genotypes, basis, genes$geneId[g], seed,
                              permutations)
      if (!is.na(pass$observed)) top[g] <- cols[pass$column]
    }
    summaries[[g]] <- permutationSummary(pass, df)
  }
  columns <- permutationSummary(list(observed = NA_real_), 1)
  summary <- as.data.frame(lapply(stats::setNames(nm = names(columns)),
    function(column) vapply(summaries, `[[`, columns[[column]], column)))

  # The top variants through the public pair fit, so that each gene row
  # holds the very bits of that pair's row in a pair table.
  tested <- which(!is.na(top))
  fits <- if (!length(tested))
    data.frame(df = integer(), ratio = numeric(), ratioSe = numeric(),
               pValue = numeric(), converged = logical())
  else withCallingHandlers(
    fitPairs(Y, X, C, pairs = data.frame(geneId = genes$geneId[tested],
                                         variantId = variants$variantId[top[tested]],
                                         stringsAsFactors = FALSE),
             fit = fitMode),
    morvane_warning_skipped_pairs = function(w) invokeRestart("muffleWarning"),
    morvane_warning_undefined_fold_change = function(w) invokeRestart("muffleWarning"))
  fits <- fits[match(seq_len(G), tested), , drop = FALSE]
  afc <- allelicFoldChange(fits$ratio, fits$ratioSe)
  table <- data.frame(geneId = genes$geneId, nVariants = w$windows$nVariants,
             variantId = variants$variantId[top],
             tssDistance = variants$pos[top] - genes$tss,
             nSamples = nSamples, df = fits$df, ratio = fits$ratio,
             ratioSe = fits$ratioSe, afc, pValue = fits$pValue,
             converged = fits$converged, summary,
             stringsAsFactors = FALSE, row.names = NULL)
  table <- withGeneAnnotation(table, genes, variants, X, top)
  structure(table, leftOut = sum(inAnyWindow) - sum(w$windows$nVariants))
}
