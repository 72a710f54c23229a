# The cis scan of in-memory data in chunks of genes, spread over the
# workers of the user's future plan, with progress through progressr.

#' Fit every cis pair, in chunks of genes on the workers of a future plan
#'
#' Gives the table of [fitPairs()] in cis mode, to the last bit and in the
#' same row order, but computes it in chunks of neighbouring genes (see
#' [geneChunks()]), each chunk one call of [fitPairs()] on its genes and the
#' variants of their cis windows. The chunks run on the workers of the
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
#' @param chunkGenes Most genes in one chunk; by default 20, or fewer so that
#'   each worker of the plan gets about eight chunks (but at least 4).
#' @param part `NULL` for every gene, or `c(k, K)` (or `"k/K"`) for only the
#'   k-th of K near-equal runs of consecutive genes: K jobs with k = 1..K
#'   together give the whole table, in order.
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
                   window = 1e6, chunkGenes = NULL, part = NULL) {
  window <- checkWindow(window)
  genes <- checkGenes(genes)
  variants <- checkVariants(variants)
  if (!is.null(chunkGenes)) chunkGenes <- checkCount(chunkGenes, "chunkGenes")
  part <- parseChunkPart(part)

  layout <- sampleLayout(expression, genotypes, covariates)
  genes <- keepKnown(genes, genes$geneId %in% layout$geneIds, "genes",
                     "have no row in `expression`")
  variants <- keepKnown(variants, variants$variantId %in% layout$variantIds,
                        "variants", "have no row in `genotypes`")
  rows <- partRows(nrow(genes), part)
  chunks <- chunkRows(genes, rows, window,
                      if (is.null(chunkGenes)) defaultChunkGenes(length(rows))
                      else chunkGenes)
  variantChrom <- normaliseChrom(variants$chrom)
  callPairs <- interruptiblePairs(length(layout$samples),
                                  1 + NCOL(layout$covariates))

  prepare <- function(i) {
    chunk <- chunks[i, ]
    g <- genes[chunk$first:chunk$last, , drop = FALSE]
    v <- variants[variantChrom == normaliseChrom(chunk$chrom) &
                    variants$pos >= chunk$from & variants$pos <= chunk$to, ,
                  drop = FALSE]
    list(expression = takeSamples(layout$expression, layout$expressionSamples,
                                  layout$samples, g$geneId, "expression"),
         genotypes = takeSamples(layout$genotypes, layout$genotypeSamples,
                                 layout$samples, v$variantId, "genotypes"),
         covariates = layout$covariates, genes = g, variants = v,
         window = window, blockPairs = callPairs)
  }
  tables <- vector("list", nrow(chunks))
  replay <- conditionReplay()
  progress <- scanProgress(sum(chunks$last - chunks$first + 1L))
  runInOrder(nrow(chunks), prepare, fitCisChunk, function(result, i) {
    replay$add(result, result$value$skipReason)
    tables[i] <<- list(result$value)
    progress$update(chunks$last[i] - chunks$first[i] + 1L, NROW(result$value))
  })
  replay$finish()
  tables <- tables[!vapply(tables, is.null, logical(1))]
  if (!length(tables)) return(emptyCisTable())
  bindRows(tables)
}

# One chunk on a worker: the cis pairs of its genes, or NULL when no
# variant lies in its region.
fitCisChunk <- function(task) {
  captureConditions(
    if (nrow(task$variants)) withBlockPairs(task$blockPairs,
      fitPairs(task$expression, task$genotypes, task$covariates,
               genes = task$genes, variants = task$variants,
               window = task$window)))
}

# The columns of a cis table, with no rows.
emptyCisTable <- function() {
  cbind(data.frame(geneId = character(), variantId = character(),
                   tssDistance = numeric(), stringsAsFactors = FALSE),
        fitIndexed(matrix(0, 1, 0), matrix(0, 1, 0), NULL, integer(),
                   integer()))
}
