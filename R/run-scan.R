# The one skeleton every scan of a prepared study runs through: the
# in-memory callers' arguments checked and their study and chunks built
# once (prepareScan()), then the chunks run and handed to a sink
# (runScan()), which keeps what its caller returns or writes.

# The checked arguments, study and chunks of a scan of in-memory matrices:
# fitCis() gives its `pThreshold`, fitGenes() its gene pass's settings
# (`genePass`: list(permutations, seed, fdr)), whose chunks then hold each
# gene's window whole (see studyChunks()). The study comes with the
# conditions raised while building it (see captureConditions()).
prepareScan <- function(expression, genotypes, covariates, genes, variants,
                        window, chunkGenes, part, minMaf, minMac, logOffset,
                        logBase, fit, pThreshold = NULL, genePass = NULL) {
  fit <- checkFit(fit)
  window <- checkWindow(window)
  pThreshold <- checkPThreshold(pThreshold)
  transform <- expressionTransform(logOffset, logBase)
  filters <- checkAlleleFilters(minMaf, minMac)
  genes <- checkGenes(genes)
  variants <- checkVariants(variants)
  if (!is.null(genePass))
    genePass <- list(permutations = checkPermutations(genePass$permutations),
                     seed = checkSeed(genePass$seed),
                     fdr = checkRate(genePass$fdr, "fdr"))
  if (!is.null(chunkGenes)) chunkGenes <- checkCount(chunkGenes, "chunkGenes")
  part <- parseChunkPart(part)
  prepared <- captureConditions(studyFromMatrices(
    expression, genotypes, covariates, genes, variants, window, NULL, transform))
  study <- prepared$value
  prepared$value <- NULL
  list(study = study,
       chunks = studyChunks(study, part, chunkGenes, pieces = is.null(genePass)),
       conditions = prepared, part = part, filters = filters, fit = fit,
       pThreshold = pThreshold, genePass = genePass)
}

# Runs `chunks` of `study` into `sink` and returns what the sink finishes
# with. A sink is a list: `engine`, when set, a function(study, chunks,
# conditions) that runs the whole scan on the compiled engine's threads
# (a results file in text or gzip with no plan of workers, see
# scanRunsOnEngine()); otherwise `perChunk` and `args`, the chunk function
# and its arguments run through runStudyChunks(), `consume(value, i)`,
# which takes each chunk's value in chunk order, and `finish()`.
# `conditions`: captured while the study was prepared, replayed with the
# chunks' own.
runScan <- function(study, chunks, sink, conditions = NULL) {
  if (!is.null(sink$engine)) return(sink$engine(study, chunks, conditions))
  runStudyChunks(study, chunks, sink$perChunk, sink$consume, args = sink$args,
                 conditions = conditions)
  sink$finish()
}
