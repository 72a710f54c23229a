# The cis scan of in-memory data in chunks of genes, spread over the
# workers of the user's future plan, with progress through progressr.

#' Fit every cis pair, in chunks of genes on the workers of a future plan
#'
#' Gives the table of [fitPairs()] in cis mode, to the last bit and in the
#' same row order, but computes it in chunks. The inputs are checked and
#' aligned once, before any chunk runs. When the genes come chromosome by
#' chromosome and by position within each, a chunk is a run of positions of
#' a chromosome (a slab) and fits the genes whose windows meet it against
#' its variants, so that each variant is handed out once and a gene's window
#' may be spread over several chunks; otherwise a chunk is a run of
#' neighbouring genes with their whole windows (see [geneChunks()]). The
#' chunks run on the workers of the
#' current [future::plan()]: sequentially by default, on the local cores with
#' `plan(multisession)` or `plan(multicore)`, on a cluster with
#' `plan(cluster)` or a scheduler backend such as future.batchtools. The
#' function never sets a plan itself. Each worker receives only its chunk's
#' data.
#'
#' Progress (genes and pairs done, pairs per second, time left) is signalled
#' once per chunk through progressr: wrap the call in
#' [progressr::with_progress()] or set [progressr::handlers()] to see it.
#'
#' An interrupt is taken between compiled calls of a fraction of a second
#' each; with a parallel plan the workers finish at most their current chunk.
#'
#' @inheritParams fitPairs
#' @param genes,variants Data frames of positions, as taken by
#'   [cisWindows()].
#' @param chunkGenes Most genes in one chunk, each with its whole window.
#'   By default chunks of about equal expected work (cis pairs weighted by
#'   the expected length of their searches), some eight per worker of the
#'   plan.
#' @param part `NULL` for every gene, or `c(k, K)` (or `"k/K"`) for only the
#'   k-th of K near-equal runs of consecutive genes: K jobs with k = 1..K
#'   together give the whole table, in order.
#' @param minMaf,minMac Minimum minor-allele frequency and count of a
#'   variant over the samples with a call (both 0, off, by default): the
#'   pairs of variants below either are left out before fitting, and a
#'   message counts them.
#' @param pThreshold `NULL` for every pair, or a p-value threshold: only the
#'   rows with `pValue` at most it are returned (those of pairs not fitted
#'   are left out too), as in [cisScan()].
#' @return The data frame of [fitPairs()] in cis mode, for the genes of
#'   `part`.
#' @examples
#' set.seed(1)
#' n <- 40
#' samples <- paste0("s", 1:n)
#' genotypes <- matrix(sample(0:2, 6 * n, replace = TRUE), 6, n,
#'                     dimnames = list(paste0("v", 1:6), samples))
#' expression <- matrix(rnorm(3 * n, 3), 3, n,
#'                      dimnames = list(paste0("g", 1:3), samples))
#' genes <- data.frame(geneId = paste0("g", 1:3), chrom = "1",
#'                     tss = c(1e4, 2e4, 3e4))
#' variants <- data.frame(variantId = paste0("v", 1:6), chrom = "1",
#'                        pos = (1:6) * 5e3)
#' # Sequential unless a plan says otherwise, e.g.
#' # future::plan("multisession", workers = 2)
#' fits <- progressr::with_progress(
#'   fitCis(expression, genotypes, NULL, genes, variants, window = 1e4,
#'          chunkGenes = 1))
#' identical(fits, fitPairs(expression, genotypes, genes = genes,
#'                          variants = variants, window = 1e4))
#'
#' # The bundled example study.
#' files <- system.file("extdata", package = "Morvane")
#' if (requireNamespace("vcfppR", quietly = TRUE)) {
#'   expr <- readExpressionBed(file.path(files, "expression.bed.gz"))
#'   geno <- readVcf(file.path(files, "genotypes.vcf.gz"))
#'   covariates <- readCovariates(file.path(files, "covariates.txt"))
#'   fits <- fitCis(expr$expression, geno$genotypes, covariates, expr$genes,
#'                  geno$variants, chunkGenes = 10)
#'   nrow(fits)
#' }
#' @export
fitCis <- function(expression, genotypes, covariates = NULL, genes, variants,
                   window = 1e6, chunkGenes = NULL, part = NULL, minMaf = 0,
                   minMac = 0, logOffset = NULL, logBase = NULL,
                   pThreshold = NULL, fit = "grouped") {
  scan <- prepareScan(expression, genotypes, covariates, genes, variants, window,
                      chunkGenes, part, minMaf, minMac, logOffset, logBase, fit,
                      pThreshold = pThreshold)
  runScan(scan$study, scan$chunks,
          cisTableSink(nrow(scan$chunks), scan$study$genes$geneId, scan$filters,
                       scan$pThreshold, scan$fit),
          scan$conditions)
}

# The chunk function of fitCis().
fitChunkTable <- function(chunk, filters, fitMode = "grouped") {
  table <- fitCisChunk(chunk, filters, fitMode)
  leftOut <- attr(table, "leftOut")
  attr(table, "leftOut") <- NULL
  list(table = if (nrow(table)) table, rows = nrow(table),
       skipped = skipCounts(table$skipReason), leftOut = leftOut)
}

# The cis pairs of one chunk (see chunkData()): each of its genes with the
# chunk's variants within the window of its TSS, gene by gene in chunk
# order, variants by position. The fitter trusts its chunk: every check was
# made when the study was prepared. Variants failing the minor-allele
# filters are left out first; attribute leftOut counts their pairs.
# `fitMode`: "grouped" or "literal" (see scanPairs()).
fitCisChunk <- function(chunk, filters = noAlleleFilters, fitMode = "grouped") {
  genes <- chunk$genes
  passes <- passesAlleleFilters(chunk$dosage, filters)
  leftOut <- 0
  if (!all(passes)) {
    leftOut <- sum(cisRanges(genes, chunk$variants, chunk$window)$windows$nVariants)
    chunk$dosage <- chunk$dosage[, passes, drop = FALSE]
    chunk$variants <- chunk$variants[passes, , drop = FALSE]
  }
  variants <- chunk$variants
  w <- cisRanges(genes, variants, chunk$window)
  n <- w$windows$nVariants
  leftOut <- if (leftOut) leftOut - sum(n) else 0
  if (!sum(n)) return(structure(emptyCisTable(), leftOut = leftOut))
  sorted <- sequence(n, w$windows$from)
  row <- w$order[sorted]
  geneRow <- rep(seq_len(nrow(genes)), n)
  ids <- list(geneId = genes$geneId[geneRow],
              variantId = variants$variantId[row],
              tssDistance = variants$pos[row] - genes$tss[geneRow])
  # Genotype columns in position order make each window one run.
  used <- sort(unique(sorted))
  columns <- w$order[used]
  X <- if (identical(columns, seq_len(ncol(chunk$dosage)))) chunk$dosage
       else chunk$dosage[, columns, drop = FALSE]
  fits <- fitIndexed(chunk$expression, X, chunk$covariates, geneRow,
                     match(sorted, used), chunk$blockPairs, chunk$basis,
                     fitMode)
  structure(asTable(c(ids, fits)), leftOut = leftOut)
}

# The columns of a cis table, with no rows.
emptyCisTable <- function() {
  asTable(c(pairIdColumns, cisColumns, fitTableColumns))
}
