# The one skeleton every scan of a prepared study runs through: the
# in-memory callers' arguments checked and their study and chunks built
# once (prepareScan()), then the chunks run and handed to a sink
# (runScan()), which keeps what its caller returns or writes.

# The checked arguments, study and chunks of a scan of in-memory matrices
# (fitCis(), fitGenes()): the checks every such scan shares, then the study
# with the conditions raised while building it (see captureConditions()),
# and its chunks (see studyChunks(); `pieces = FALSE` keeps each gene's
# window whole in one chunk).
prepareScan <- function(expression, genotypes, covariates, genes, variants,
                        window, chunkGenes, part, minMaf, minMac, logOffset,
                        logBase, fit, pieces = TRUE) {
  fit <- checkFit(fit)
  window <- checkWindow(window)
  transform <- expressionTransform(logOffset, logBase)
  filters <- checkAlleleFilters(minMaf, minMac)
  genes <- checkGenes(genes)
  variants <- checkVariants(variants)
  if (!is.null(chunkGenes)) chunkGenes <- checkCount(chunkGenes, "chunkGenes")
  part <- parseChunkPart(part)
  prepared <- captureConditions(studyFromMatrices(
    expression, genotypes, covariates, genes, variants, window, NULL, transform))
  study <- prepared$value
  prepared$value <- NULL
  list(study = study, chunks = studyChunks(study, part, chunkGenes, pieces),
       conditions = prepared, part = part, chunkGenes = chunkGenes,
       filters = filters, fit = fit, window = window)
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
