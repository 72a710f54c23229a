# Where cisScan()'s chunks go (see runScan()): its results file, on the
# compiled engine's threads, or chunk by chunk with the gene-level pass's
# and the independent signals' files beside it. Each sink's abort() removes
# what it staged, until its files are committed.

# The engine's sink: every cis pair of the study rows `rows` into `output`
# (text or gzip), as engineScan() runs it. The scan returns the writer
# (see engineScan()) and the totals.
engineFileSink <- function(rows, output, part, filters, pThreshold, fit, threads) {
  ran <- NULL
  list(engine = function(study, chunks, conditions) {
         ran <<- engineScan(study, rows, chunks, output, part, filters, pThreshold,
                            fit, threads, conditions)
         list(writer = ran$writer, written = ran$totals$written,
              fitted = ran$totals$rows, leftOut = ran$totals$leftOut,
              undefinedAfc = ran$totals$undefinedAfc)
       },
       abort = function() if (!is.null(ran)) ran$writer$abort())
}

# The chunked route's sink: the chunks' blocks into `output`, gene by gene
# in scan order, with the gene rows (with `geneSettings`, see scanChunk())
# kept for the genes file `genesOutput` and, with `independent` (see independentScanSetup()), the signals
# file staged beside it; `parts` the manifests' descriptions of the three
# (see partDescription()), `recorder` the report's (see scanRecorder()) or
# NULL; listed `pairs` (see listedPairs()) fitted instead of every cis pair.
# The scan returns the writers and the totals.
chunkedFileSink <- function(chunks, rows, output, parts, filters, geneSettings,
                            genesOutput, independent, pairs, pThreshold, fit,
                            recorder, window) {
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
         list(writer = writer, genesWriter = genesWriter,
              independentWriter = independentWriter, written = written,
              fitted = fitted, leftOut = leftOut, undefinedAfc = undefinedAfc,
              geneTables = if (!is.null(geneSettings)) geneTables)
       },
       abort = abort)
}
