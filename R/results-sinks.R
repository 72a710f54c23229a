# Where cisScan()'s chunks go (see runScan()): its results file, on the
# compiled engine's threads, or chunk by chunk with the gene-level pass's
# and the independent signals' files beside it. Each sink's abort() removes
# what it staged, until its files are committed.

# The engine's sink: every cis pair of the study rows `rows` into `output`
# (text or gzip), as engineScan() runs it in `chunks` (see
# engineScanChunks()). The scan returns the totals and commit(study), which
# moves the file and its manifest into place.
engineFileSink <- function(rows, output, part, filters, pThreshold, fit, threads) {
  ran <- NULL
  list(engine = function(study, chunks, conditions) {
         ran <<- engineScan(study, rows, chunks, output, part, filters, pThreshold,
                            fit, threads, conditions)
         list(written = ran$totals$written, fitted = ran$totals$rows,
              leftOut = ran$totals$leftOut, undefinedAfc = ran$totals$undefinedAfc,
              commit = function(study) {
                ran$writer$close()
                NULL
              })
       },
       abort = function() if (!is.null(ran)) ran$writer$abort())
}

# The chunked route's sink: the chunks' blocks into `output`, gene by gene
# in scan order (`rows`: the study rows of the scan), with the gene rows
# (with `geneSettings`, see scanChunk()) kept for the genes file
# `genesOutput` and, with `independent` (see independentScanSetup()), the
# signals file staged beside it; `parts` the manifests' descriptions of the three
# (see partDescription()), `recorder` the report's (see scanRecorder()) or
# NULL; listed `pairs` (see listedPairs()) fitted instead of every cis pair.
# The scan returns the totals and commit(study), which completes the files
# (the gene table with its FDR at `fdr` unless only a `part` ran, the
# second pass of the independent signals), moves them into place together
# and returns the gene table (NULL without one).
chunkedFileSink <- function(chunks, rows, output, parts, filters, geneSettings,
                            genesOutput, fdr, independent, part, chunkGenes,
                            pairs, pThreshold, fit, recorder, window) {
  writer <- resultsWriter(output, part = parts$pairs, record = fitRecord(fit))
  genesWriter <- independentWriter <- NULL
  abort <- function() {
    writer$abort()
    if (!is.null(genesWriter)) genesWriter$abort()
    if (!is.null(independentWriter)) independentWriter$abort()
  }
  made <- FALSE
  on.exit(if (!made) abort())
  if (!is.null(geneSettings)) {
    genesWriter <- resultsWriter(genesOutput, "genes file", parts$genes,
                                 record = fitRecord(fit))
    geneTables <- vector("list", nrow(chunks))
  }
  if (!is.null(independent))
    independentWriter <- resultsWriter(independent$path, "independent signals file",
                                       parts$signals, record = fitRecord(fit))
  made <- TRUE
  written <- 0
  fitted <- 0
  leftOut <- 0
  undefinedAfc <- 0
  listedFound <- character()
  listedFlipped <- 0
  keepP <- !is.null(recorder)
  args <- if (is.null(pairs))
    list(format = resultsFormat(output), filters = filters,
         geneSettings = geneSettings,
         pThreshold = pThreshold, fitMode = fit, keepP = keepP)
  else list(format = resultsFormat(output), listed = pairs, pThreshold = pThreshold,
            fitMode = fit, keepP = keepP)
  # A gene's blocks may come from several chunks: each is written once the
  # last of them is in, genes in scan order. The report keeps the blocks of
  # the strongest genes as they are written, for its plots.
  inOrder <- geneOrder(chunks, rows,
                       if (is.null(recorder)) writer$append else function(block) {
                         recorder$keep(block)
                         writer$append(block)
                       })
  list(perChunk = if (is.null(pairs)) scanChunk else scanListedChunk, args = args,
       consume = function(value, i) {
         listedFound <<- c(listedFound, value$listedFound)
         listedFlipped <<- listedFlipped + sum(value$flipped)
         inOrder(i, value$blockGenes, if (is.null(recorder)) value$blocks else
           recorder$tag(value$blocks, value$blockGenes, value$blockBest))
         written <<- written + value$written
         fitted <<- fitted + value$rows
         leftOut <<- leftOut + value$leftOut
         undefinedAfc <<- undefinedAfc + value$undefinedAfc
         if (!is.null(geneSettings)) geneTables[i] <<- list(value$genes)
         if (!is.null(recorder)) recorder$add(value)
       },
       finish = function() {
         if (!is.null(pairs)) {
           reportUnmatchedListed(pairs, listedFound, window)
           if (listedFlipped)
             message(sprintf("%.0f listed pair%s matched with the alleles the other way round: fitted on the listed counted allele (the alt column)",
                             listedFlipped, if (listedFlipped > 1) "s" else ""))
         }
         list(written = written, fitted = fitted, leftOut = leftOut,
              undefinedAfc = undefinedAfc, commit = function(study) {
                # A job's share of the genes may have no variant in reach, or
                # no pair below the threshold; its file still gets the
                # header, so that every job of the array leaves one.
                if (written == 0)
                  writer$append(encodeBlocks(asTable(scanColumns), resultsFormat(output),
                                             0L, gzipEngine(fitRecord(fit)))[[1]])
                if (is.null(geneSettings)) {
                  writer$close()
                  return(NULL)
                }
                # The files are complete and checked under their temporary
                # names before any takes its own, and all or none do.
                geneTable <- finishGeneTable(geneTables, 0, filters, part, fdr,
                                             sprintf("the genes file %s", genesOutput))
                genesWriter$write(geneTable)
                if (!is.null(independent))
                  independentWriter$write(independentScan(independent, study, part,
                                                          chunkGenes, geneTable, fdr))
                writer$finish()
                genesWriter$finish()
                if (!is.null(independent)) independentWriter$finish()
                commitTogether(c(list(writer, genesWriter),
                                 if (!is.null(independent)) list(independentWriter)))
                geneTable
              })
       },
       abort = abort)
}
