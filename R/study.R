# A prepared study: the inputs of a cis scan checked once, cut to the
# samples they share and laid out samples x features as the compiled fit
# reads them, with the covariate basis of those samples built once. Scans,
# and any other pass over the same genes, run on it chunk by chunk (see
# runStudyChunks()).
#
# Fields: samples; expression (samples x genes, the study's genes in scan
# order); covariates (samples x covariates, or NULL); basis; genes (geneId,
# chrom, tss, and strand when known); window; blockPairs (pairs per
# compiled call); nVariants (in each gene's window); work (each gene's
# expected fit work) and slabs (see studySlabs()); genotypes, either in
# memory, list(dosage = samples x variants sorted by chromosome
# and position, variants = their table), or read by each chunk from a file,
# list(path, format, opened = what checkVcfRecords() found of a VCF); with
# `chromosomes`, those the genotype file holds, and sampleLoss (see
# sampleLoss()), for a study from files.

# `blockPairs` NULL: calls short enough for an interrupt to be taken soon.
# `positions`: chrom and pos of the genotypes' variants, from which the
# expected work of each gene and the study's slabs (see studySlabs()) are
# planned.
newStudy <- function(samples, expression, covariates, genes, window,
                     blockPairs, genotypes, positions) {
  if (is.null(blockPairs))
    blockPairs <- interruptiblePairs(length(samples), 1 + NCOL(covariates))
  checkExpressionScale(expression, 2L)
  basis <- covariateBasis(covariates, length(samples))
  weight <- pairWeights(expression, basis)
  inWindow <- cisRanges(genes, positions, window)$windows$nVariants
  list(samples = samples, expression = expression, covariates = covariates,
       basis = basis, genes = genes, window = window, blockPairs = blockPairs,
       genotypes = genotypes, nVariants = inWindow, work = weight * inWindow,
       slabs = studySlabs(genes, positions, window, weight))
}

# From the analyst's matrices (checked genes and variants, see fitCis()):
# only the variants within reach of a gene are kept (and checked).
# `transform`: see expressionTransform().
studyFromMatrices <- function(expression, genotypes, covariates, genes,
                              variants, window, blockPairs, transform = NULL) {
  layout <- sampleLayout(expression, genotypes, covariates)
  genes <- keepKnown(genes, genes$geneId %in% layout$geneIds, "genes",
                     "have no row in `expression`")
  variants <- keepKnown(variants, variants$variantId %in% layout$variantIds,
                        "variants", "have no row in `genotypes`")
  variants <- variants[inReach(genes, variants, window), , drop = FALSE]
  rownames(variants) <- NULL
  dosage <- takeSamples(layout$genotypes, layout$genotypeSamples,
                        layout$samples, variants$variantId, "genotypes")
  storage.mode(dosage) <- "double"
  newStudy(layout$samples,
           logExpression(takeSamples(layout$expression, layout$expressionSamples,
                                     layout$samples, genes$geneId, "expression"),
                         transform, 2L),
           layout$covariates, genes, window, blockPairs,
           list(dosage = dosage, variants = variants), variants)
}

# Rows of `variants` within `window` of some gene, sorted by chromosome and
# position (cisWindows() order).
inReach <- function(genes, variants, window) {
  w <- cisRanges(genes, variants, window)
  w$order[sort(unique(sequence(w$windows$nVariants, w$windows$from)))]
}

# From files (see cisScan()): `expression` genes x samples as read, `genes`
# the scan's genes in scan order, `covariates` as read or NULL. Genotypes
# that can be read by region stay in the file, to be read chunk by chunk
# (an indexed VCF checked on `threads` threads); the others are read once,
# here.
studyFromFiles <- function(expression, genes, covariates, genotypeFile,
                           format, variantLocations, chrom, window,
                           blockPairs, countedAlleles = NULL, transform = NULL,
                           threads = 1L) {
  wanted <- colnames(expression)
  checkCountedAlleles(countedAlleles, format)
  if (readsByRegion(genotypeFile, format)) {
    # Workers (a batch job, say) need not share this session's directory.
    path <- file.path(normalizePath(dirname(genotypeFile)), basename(genotypeFile))
    opened <- regionFile(genotypeFile, path, format, wanted, countedAlleles, threads)
    samples <- sharedSamples(wanted, opened$samples, rownames(covariates))
    loss <- sampleLoss(wanted, samples, opened$samples, rownames(covariates))
    genotypes <- list(path = path, format = format, opened = opened$opened,
                      chromosomes = opened$chromosomes,
                      alongside = opened$alongside)
    positions <- opened$positions
  } else {
    whole <- readWholeGenotypes(genotypeFile, chrom, wanted, variantLocations, format)
    samples <- sharedSamples(wanted, whole$samples, rownames(covariates))
    loss <- sampleLoss(wanted, samples, whole$samples, rownames(covariates))
    keep <- inReach(genes, whole$variants, window)
    variants <- whole$variants[keep, , drop = FALSE]
    rownames(variants) <- NULL
    genotypes <- list(dosage = whole$dosage(match(samples, whole$samples), keep),
                      variants = variants,
                      chromosomes = unique(whole$variants$chrom))
    positions <- variants
  }
  study <- newStudy(samples,
                    logExpression(t(expression[genes$geneId, samples, drop = FALSE]),
                                  transform, 2L),
                    if (!is.null(covariates)) covariates[samples, , drop = FALSE],
                    genes, window, blockPairs, genotypes, positions)
  study$sampleLoss <- loss
  study
}

# Whether a genotype file can be read region by region (PLINK files, a VCF
# or BCF with its index), rather than whole.
readsByRegion <- function(path, format) {
  format %in% c("plink", "pgen") || (format == "vcf" && hasVcfIndex(path))
}

# A genotype file that chunks will read region by region (at its absolute
# path), checked once so that each region is read without checking it
# again: its samples among `wanted` (in that order), the chromosomes it
# holds, the positions of its variants (for planning the chunks), and for
# a VCF what checkVcfRecords() finds (read on `threads` threads), but for
# the parse of every record of a text VCF: that runs beside the chunks
# (`alongside`, see runStudyChunks()).
regionFile <- function(path, absolutePath, format, wanted, countedAlleles = NULL,
                       threads = 1L) {
  if (format %in% c("plink", "pgen")) {
    plink <- if (format == "plink") openPlink(path, countedAlleles)
             else openPgen(path, countedAlleles)
    samples <- wanted[wanted %in% plink$samples]
    if (!length(samples))
      stopFile(path, "none of the requested samples is in the PLINK files")
    return(list(samples = samples, chromosomes = plink$chromosomes, opened = plink,
                positions = plink$sites[c("chrom", "pos")]))
  }
  header <- openVcf(path)
  opened <- vcfRecordFacts(path, header, threads)
  samples <- wanted[wanted %in% header$samples]
  if (!length(samples))
    stopFile(path, "none of the requested samples is in the VCF file")
  positions <- opened$positions
  opened$positions <- NULL
  list(samples = samples, chromosomes = opened$chromosomes, opened = opened,
       positions = positions,
       alongside = if (!header$binary)
         list(perChunk = checkVcfParses, args = list(absolutePath, header)))
}

# Everything a chunk's function is given on the worker: the study's fields
# for the chunk's genes, and the genotypes of its region.
# `geneRows` are the genes' rows in the study; `slabStarts` where the
# study's slabs on the chunk's chromosome begin.
chunkData <- function(task, g) {
  list(index = task$index, genes = task$genes, geneRows = task$geneRows,
       expression = task$expression, dosage = g$dosage, variants = g$variants,
       covariates = task$covariates, basis = task$basis, window = task$window,
       blockPairs = task$blockPairs, region = task$region,
       slabStarts = task$slabStarts)
}

# The whole study as one chunk (fitPairs()).
wholeStudyChunk <- function(study) {
  chunkData(list(index = 1L, genes = study$genes, geneRows = seq_len(nrow(study$genes)),
                 expression = study$expression,
                 covariates = study$covariates, basis = study$basis,
                 window = study$window, blockPairs = study$blockPairs,
                 region = NULL),
            study$genotypes)
}
