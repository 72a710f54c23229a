# Where a scan's chunks go (see runScan()): an in-memory pair table, as
# fitCis() returns it, a gene table, as the gene-level pass returns it, and
# the table of independent signals of the conditional pass.

# The pair table of fitCis(): each chunk's rows (those at most `pThreshold`
# when given), the filters' and the threshold's counts reported, then the
# rows gene by gene in the order of `geneIds`.
cisTableSink <- function(nChunks, geneIds, filters, pThreshold, fit) {
  tables <- vector("list", nChunks)
  leftOut <- 0
  fitted <- 0
  list(perChunk = fitChunkTable, args = list(filters = filters, fitMode = fit),
       consume = function(value, i) {
         tables[i] <<- list(nominalRows(value$table, pThreshold))
         fitted <<- fitted + value$rows
         leftOut <<- leftOut + value$leftOut
       },
       finish = function() {
         tables[!vapply(tables, NROW, 0)] <- list(NULL)
         chunkOf <- rep(seq_along(tables), vapply(tables, NROW, 0))
         tables <- tables[!vapply(tables, is.null, logical(1))]
         filterSummary(leftOut, leftOut + fitted, filters)
         reportNominal(sum(vapply(tables, nrow, 0)), fitted, pThreshold)
         warnUndefinedFoldChange(count = sum(vapply(tables, function(t)
           undefinedFoldChanges(t$ratio), 0)))
         if (!length(tables)) return(emptyCisTable())
         table <- bindRows(tables)
         # Slabs hold pieces of several genes: back to gene by gene, each
         # gene's pieces in chunk order (and so by position).
         o <- order(match(table$geneId, geneIds), chunkOf, method = "radix")
         if (is.unsorted(o)) table <- sliceRows(table, o)
         table
       })
}

# The gene table of the gene-level pass over chunks that hold each gene's
# window whole: `args` those of geneChunkRows(), FDR across the genes
# unless only a `part` ran (see finishGeneTable()).
geneTableSink <- function(nChunks, args, part, fdr) {
  tables <- vector("list", nChunks)
  leftOut <- 0
  list(perChunk = geneChunkRows, args = args,
       consume = function(value, i) {
         tables[i] <<- list(value$genes)
         leftOut <<- leftOut + value$leftOut
       },
       finish = function() finishGeneTable(tables, leftOut, args$filters, part, fdr))
}

# The independent signals of the conditional pass: `args` those of
# independentChunkRows().
signalsSink <- function(nChunks, args) {
  tables <- vector("list", nChunks)
  list(perChunk = independentChunkRows, args = args,
       consume = function(value, i) tables[i] <<- list(value$signals),
       finish = function() {
         table <- if (length(tables)) bindRows(tables) else asTable(independentColumns)
         warnUndefinedFoldChange(table$ratio, table = "the independent signals")
         table
       })
}
