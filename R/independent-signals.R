# Independent signals per gene: the forward-backward conditional mapping
# of a gene table's eGenes on the gene pass's permutation statistic, then
# the joint fit of each gene's signals (R/joint-fit.R). Chunks of genes run
# on the workers of the user's future plan, like the gene pass.

#' Independent signals per gene, and their fold changes fitted jointly
#'
#' For each eGene of a gene table (`qValue <= fdr`, as from [fitGenes()] on
#' the same data), finds its independent eQTL signals by forward--backward
#' conditional mapping on the gene pass's permutation test, then fits them
#' jointly under
#' \deqn{y = \log(\beta_0 + \textstyle\sum_j \beta_j x_j) + \mathrm{covariates} + e,}
#' that is \eqn{\log\beta_0 + \log(1 + \sum_j \theta_j x_j)}, so that a
#' signal's fold change is not the marginal one contaminated by its linkage
#' with the others.
#'
#' @section The threshold:
#' A signal is significant when its conditional adjusted p-value is at or
#' below the cut `t` that the FDR level implies across genes: the largest
#' `pAdjusted` of a gene with `qValue <= fdr`, the adjusted p-value of the
#' least significant gene the FDR procedure accepted. A signal is thus
#' called only when it is as strong, conditional on the others, as a gene
#' the table calls. The cut of `pNominalThreshold` ([geneFdr()]) lies
#' higher, halfway to the smallest `pAdjusted` above the eGenes': in a
#' large study the two nearly agree, but in a small one the next gene can
#' lie far above and would let weak signals in. Nor are the per-gene
#' nominal thresholds used: they come from the Beta distribution of the
#' unconditional scan's permutations, while every conditional scan has
#' permutations, a Beta fit and an adjusted p-value of its own.
#'
#' @section Forward and backward:
#' Forward, from the gene's top variant in the table: the signals found so
#' far join the covariates (the covariate basis is rebuilt once per step),
#' the gene's permutation pass is run again over its window with the same
#' seeded permutations (see [fitGenes()]), and the new top variant is added
#' when its adjusted p-value is at or below `t`; the search stops at the
#' first that is not, or at `maxSignals`. Backward, when more than one
#' signal was found: each is tested by scanning the window again
#' conditional on all the others, and kept when that scan's adjusted
#' p-value is at or below `t`, with the scan's top variant as its lead (a
#' lead already kept for an earlier signal is not counted twice). Signals
#' are ranked in the order found. A single signal's backward scan is the
#' gene pass itself: it keeps the table's top variant and `pAdjusted`, and
#' so does a gene whose backward scans would keep none. Each gene's
#' permutations are keyed by `seed` and its identifier, so the table is the
#' same bits whatever the plan, the workers and the chunks.
#'
#' @section The joint fit:
#' A safeguarded Gauss--Newton search in as many dimensions as signals,
#' after projecting the covariates out: it keeps \eqn{1 + \sum_j \theta_j
#' x_{jk} > 0} for every sample (a step that would leave this region goes
#' half way to its edge instead), halves back towards the last accepted
#' point whenever the residual sum of squares rises, and stops by the
#' convergence test of [fitPairs()] or after 300 passes. Each signal's
#' standard error is from the joint covariance \eqn{s^2 (J'J)^{-1}}, the
#' Gauss--Newton curvature at the optimum, with \eqn{s^2} = RSS / `df` and
#' `df` = samples - covariate basis columns - signals; its F test compares
#' the fit with the one refitted without it. For a single signal the joint
#' \eqn{\theta} is that of [fitPairs()] up to the last digits, while its
#' standard error leaves out the second-derivative term that the pair fit
#' includes, and differs from its `ratioSe` slightly (in the third or
#' fourth significant digit on the bundled study).
#' A fit that fails says why in `skipReason`, with its estimates `NA`:
#' `"collinear signals"` (the signals' genotypes, outside the covariates,
#' too close to linearly dependent for the normal equations), `"bound
#' reached"` (the pass cap reached while the search was held at the edge
#' of the region), `"pass limit reached"` and `"too few samples for the
#' signals"`. The marginal \eqn{\theta} of each lead (its own pair fit,
#' `marginalRatio`) stands beside the joint one.
#'
#' Genes are fitted on their samples with expression, with their own
#' covariate basis, and missing genotypes are imputed with the variant's
#' mean, as in [fitGenes()]; pass the same `window`, `permutations`,
#' `seed`, `minMaf`, `minMac`, `logOffset` and `logBase` as the table was
#' made with.
#'
#' @inheritParams fitGenes
#' @param geneTable The gene table of the same study, from [fitGenes()] (or
#'   the gene file of [cisScan()], or the joined parts' tables): its
#'   `geneId`, `variantId`, `pAdjusted` and `qValue` are used. Its eGenes
#'   must be among `genes`.
#' @param fdr The false discovery rate that picks the eGenes and the
#'   threshold.
#' @param maxSignals Most signals per gene (10 by default).
#' @param fit The pair fit of the marginal \eqn{\theta} (`marginalRatio`), as
#'   in [fitGenes()]; the joint fit is always the literal search above.
#' @return A data frame with one row per signal of each eGene, genes in
#'   scan order and signals by `rank` (1 the first found): `geneId`,
#'   `rank`, `nSignals`, `variantId` (the lead), `chrom`, `pos`, `ref`,
#'   `alt` (from `variants`, `NA` without such columns), `af` (the counted
#'   allele's frequency over the study's samples with a call),
#'   `tssDistance`, `nSamples`, `pAdjusted` (the conditional adjusted
#'   p-value of the backward scan), the joint `ratio` and `ratioSe`,
#'   `log2Afc`, `log2AfcLower`, `log2AfcUpper` ([allelicFoldChange()]),
#'   `fStatistic`, `df` and `pValue` of dropping the signal, the marginal
#'   `marginalRatio` and `marginalRatioSe`, and the gene's `converged`,
#'   `iterations` (passes of the joint search), `rss` and `skipReason`.
#' @examples
#' set.seed(2)
#' n <- 200
#' samples <- paste0("s", 1:n)
#' genotypes <- matrix(sample(0:2, 30 * n, replace = TRUE), 30, n,
#'                     dimnames = list(paste0("v", 1:30), samples))
#' expression <- matrix(rnorm(3 * n, 3, 0.2), 3, n,
#'                      dimnames = list(paste0("g", 1:3), samples))
#' # Two signals for g1, one for g2.
#' expression["g1", ] <- log(exp(3) * (1 + 0.5 * genotypes["v3", ] +
#'                                       0.3 * genotypes["v8", ])) +
#'   rnorm(n, sd = 0.2)
#' expression["g2", ] <- expression["g2", ] + log1p(0.1 * genotypes["v14", ])
#' genes <- data.frame(geneId = paste0("g", 1:3), chrom = "1",
#'                     tss = c(1, 4, 7) * 1e4)
#' variants <- data.frame(variantId = paste0("v", 1:30), chrom = "1",
#'                        pos = (1:30) * 2500)
#' table <- suppressWarnings(
#'   fitGenes(expression, genotypes, NULL, genes, variants, window = 1e4,
#'            permutations = c(100, 1000)))
#' fitIndependent(expression, genotypes, NULL, genes, variants, table,
#'                window = 1e4, permutations = c(100, 1000))
#' @export
fitIndependent <- function(expression, genotypes, covariates = NULL, genes,
                           variants, geneTable, window = 1e6,
                           permutations = c(1000, 10000), seed = 1,
                           fdr = 0.05, maxSignals = 10, minMaf = 0, minMac = 0,
                           chunkGenes = NULL, logOffset = NULL, logBase = NULL,
                           fit = "grouped") {
  window <- checkWindow(window)
  transform <- expressionTransform(logOffset, logBase)
  genes <- checkGenes(genes)
  alleles <- intersect(c("ref", "alt"), names(variants))
  checked <- checkVariants(variants)
  checked[alleles] <- lapply(variants[alleles], as.character)
  variants <- checked
  maxSignals <- checkMaxSignals(maxSignals)
  args <- independentArgs(checkSeed(seed), checkPermutations(permutations),
                          checkAlleleFilters(minMaf, minMac),
                          maxSignals, checkFit(fit))
  targets <- independentTargets(geneTable, checkRate(fdr, "fdr"))
  if (!is.null(chunkGenes)) chunkGenes <- checkCount(chunkGenes, "chunkGenes")
  prepared <- captureConditions(studyFromMatrices(
    expression, genotypes, covariates, genes, variants, window, NULL, transform))
  absent <- setdiff(targets$genes$geneId, prepared$value$genes$geneId)
  if (length(absent))
    stopArgument("geneTable", "has eGenes that are not genes of the study (with a row in `expression`): %s",
            showValues(absent))
  independentPass(prepared$value, NULL, chunkGenes, args, targets, prepared)
}

# The settings of the conditional pass, checked, as its chunk function
# takes them.
independentArgs <- function(seed, permutations, filters, maxSignals, fitMode) {
  list(seed = seed, permutations = permutations, filters = filters,
       maxSignals = maxSignals, fitMode = fitMode)
}

# Most signals of a joint fit (as the compiled fit allows).
maxJointSignals <- 256L

# The eGenes of a gene table at `fdr` (their geneId, top variantId and
# pAdjusted) and the threshold on adjusted p-values (see fitIndependent()).
independentTargets <- function(geneTable, fdr) {
  checkColumns(geneTable, "geneTable", c("geneId", "variantId", "pAdjusted", "qValue"))
  p <- geneTable$pAdjusted
  q <- geneTable$qValue
  if (!is.numeric(p) || !is.numeric(q) || any(p < 0 | p > 1, na.rm = TRUE))
    stopArgument("geneTable", "columns `pAdjusted` and `qValue` must hold p-values and q-values")
  if (any(!is.na(p) & is.na(q)))
    stopArgument("geneTable", "has genes with an adjusted p-value but no q-value: the table of one part of a split run? Join the parts' tables first (joinResults(genes = TRUE) or geneFdr() on them stacked)")
  eGene <- !is.na(q) & q <= fdr
  list(genes = data.frame(geneId = as.character(geneTable$geneId[eGene]),
                          variantId = as.character(geneTable$variantId[eGene]),
                          pAdjusted = as.double(p[eGene]),
                          stringsAsFactors = FALSE),
       threshold = if (any(eGene)) max(p[eGene]) else NA_real_)
}

# The signals of the eGenes among a prepared study's genes (those of
# `part`), one table; `args` from independentArgs().
independentPass <- function(study, part, chunkGenes, args, targets,
                            conditions = NULL) {
  chunks <- studyChunks(study, part, chunkGenes, pieces = FALSE)
  holds <- vapply(seq_len(nrow(chunks)), function(i)
    any(study$genes$geneId[chunks$first[i]:chunks$last[i]] %in% targets$genes$geneId),
    TRUE)
  chunks <- chunks[holds, , drop = FALSE]
  runScan(study, chunks, signalsSink(nrow(chunks), c(args, list(targets = targets))),
          conditions)
}

# The columns of the table of signals, in order.
independentColumns <- list(
  geneId = character(), rank = integer(), nSignals = integer(),
  variantId = character(), chrom = character(), pos = numeric(),
  ref = character(), alt = character(), af = numeric(),
  tssDistance = numeric(), nSamples = integer(), pAdjusted = numeric(),
  ratio = numeric(), ratioSe = numeric(), log2Afc = numeric(),
  log2AfcLower = numeric(), log2AfcUpper = numeric(), fStatistic = numeric(),
  df = integer(), pValue = numeric(), marginalRatio = numeric(),
  marginalRatioSe = numeric(), converged = logical(), iterations = integer(),
  rss = numeric(), skipReason = character())

# The chunk function of the conditional pass (see runStudyChunks()): the
# signals of the chunk's eGenes, fitted jointly, with their marginal fits.
independentChunkRows <- function(chunk, seed, permutations, filters,
                                 maxSignals, fitMode, targets) {
  passes <- passesAlleleFilters(chunk$dosage, filters)
  X <- chunk$dosage[, passes, drop = FALSE]
  variants <- chunk$variants[passes, , drop = FALSE]
  w <- cisWindows(chunk$genes, variants, chunk$window)
  genes <- list()
  for (g in which(chunk$genes$geneId %in% targets$genes$geneId)) {
    id <- chunk$genes$geneId[g]
    target <- targets$genes[match(id, targets$genes$geneId), ]
    used <- which(!is.na(chunk$expression[, id]))
    y <- as.double(chunk$expression[used, id])
    C <- if (!is.null(chunk$covariates)) chunk$covariates[used, , drop = FALSE]
    basis <- if (length(used) == nrow(chunk$expression)) chunk$basis
             else covariateBasis(C, length(used))
    cols <- if (w$windows$nVariants[g] > 0)
      w$order[w$windows$from[g]:w$windows$to[g]] else integer()
    first <- match(target$variantId, variants$variantId[cols])
    if (is.na(first))
      stopArgument("geneTable", "gives %s as the top variant of %s, which is not in its cis window (after the allele filters): was the table made from other inputs, window or filters?",
              target$variantId, id)
    G <- imputeGenotypes(X[used, cols, drop = FALSE])$genotypes
    found <- geneSignals(y, G, C, basis, first, target$pAdjusted,
                         targets$threshold, id, seed, permutations, maxSignals)
    genes[[length(genes) + 1L]] <- list(
      gene = g, variant = cols[found$column], pAdjusted = found$pAdjusted,
      nSamples = length(used),
      joint = jointSignalFit(y, G[, found$column, drop = FALSE], basis))
  }
  signals <- signalRows(genes, chunk, X, variants, fitMode)
  list(signals = signals, rows = nrow(signals), skipped = skipCounts(NA))
}

# The rows of the chunk's signals: `genes` as independentChunkRows() builds
# them, X and variants the chunk's after the filters.
signalRows <- function(genes, chunk, X, variants, fitMode) {
  if (!length(genes)) return(asTable(independentColumns))
  counts <- vapply(genes, function(s) length(s$variant), 1L)
  pick <- function(name) unlist(lapply(genes, `[[`, name), use.names = FALSE)
  perGene <- function(name) rep(vapply(genes, function(s) s$joint[[name]],
                                       independentColumns[[name]][NA_integer_]),
                                counts)
  joint <- function(name) unlist(lapply(genes, function(s) s$joint[[name]]),
                                 use.names = FALSE)
  g <- rep(vapply(genes, `[[`, 1L, "gene"), counts)
  v <- pick("variant")
  ids <- chunk$genes$geneId[g]
  marginal <- withCallingHandlers(
    fitPairs(chunk$expression, X, chunk$covariates,
             pairs = data.frame(geneId = ids, variantId = variants$variantId[v],
                                stringsAsFactors = FALSE),
             fit = fitMode),
    morvane_warning_skipped_pairs = function(w) invokeRestart("muffleWarning"),
    morvane_warning_undefined_fold_change = function(w) invokeRestart("muffleWarning"))
  at <- match(variants$variantId[v], chunk$variants$variantId)
  columns <- unique(at)
  af <- alleleFrequency(chunk$dosage[, columns, drop = FALSE])[match(at, columns)]
  af[is.nan(af)] <- NA
  allele <- function(name) if (is.null(variants[[name]])) rep(NA_character_, length(v))
                           else as.character(variants[[name]][v])
  ratio <- joint("ratio")
  ratioSe <- joint("ratioSe")
  rows <- c(list(geneId = ids, rank = sequence(counts), nSignals = rep(counts, counts),
                 variantId = variants$variantId[v], chrom = as.character(variants$chrom[v]),
                 pos = as.double(variants$pos[v]), ref = allele("ref"),
                 alt = allele("alt"), af = af,
                 tssDistance = as.double(variants$pos[v] - chunk$genes$tss[g]),
                 nSamples = rep(vapply(genes, `[[`, 1L, "nSamples"), counts),
                 pAdjusted = pick("pAdjusted"), ratio = ratio, ratioSe = ratioSe),
            as.list(allelicFoldChange(ratio, ratioSe)),
            list(fStatistic = joint("fStatistic"), df = perGene("df"),
                 pValue = joint("pValue"), marginalRatio = marginal$ratio,
                 marginalRatioSe = marginal$ratioSe,
                 converged = perGene("converged"),
                 iterations = perGene("iterations"), rss = perGene("rss"),
                 skipReason = perGene("skipReason")))
  asTable(rows[names(independentColumns)])
}

# One eGene's signals by forward-backward conditional mapping (see
# fitIndependent()). y: its expression over its samples; G: samples x
# window variants, imputed; C: the covariates of those samples (or NULL)
# and basis their covariate basis; first: the column of the gene pass's top
# variant, whose adjusted p-value is firstP. Returns the kept signals'
# columns of G and conditional adjusted p-values, in rank order.
geneSignals <- function(y, G, C, basis, first, firstP, threshold, geneId,
                        seed, permutations, maxSignals) {
  # The top of the window given the signals `given`, if significant. The
  # backward scan of the last signal is the forward scan that found it.
  done <- list()
  scan <- function(given) {
    key <- paste(given, collapse = ",")
    if (key %in% names(done)) return(done[[key]])
    conditioned <- conditionalBasis(C, G[, given, drop = FALSE], length(y))
    pass <- permutationPass(y, G, conditioned, geneId, seed, permutations)
    p <- if (!is.na(pass$observed))
      permutationSummary(pass, length(y) - ncol(conditioned) - 1L)$pAdjusted
    found <- if (isTRUE(p <= threshold)) list(column = pass$column, pAdjusted = p)
    done[key] <<- list(found)
    found
  }
  signals <- first
  while (length(signals) < maxSignals) {
    found <- scan(signals)
    if (is.null(found)) break
    signals <- c(signals, found$column)
  }
  alone <- list(column = first, pAdjusted = firstP)
  if (length(signals) == 1L) return(alone)
  kept <- list(column = integer(), pAdjusted = numeric())
  for (j in seq_along(signals)) {
    found <- scan(signals[-j])
    if (is.null(found) || found$column %in% kept$column) next
    kept$column <- c(kept$column, found$column)
    kept$pAdjusted <- c(kept$pAdjusted, found$pAdjusted)
  }
  if (!length(kept$column)) alone else kept
}

# The covariate basis of C (samples x covariates, or NULL) with the
# signals' genotypes S joined to the covariates after them; a signal that
# adds nothing to the span is dropped without a warning.
conditionalBasis <- function(C, S, nSamples) {
  withCallingHandlers(covariateBasis(cbind(C, S), nSamples),
                      warning = function(w) invokeRestart("muffleWarning"))
}
