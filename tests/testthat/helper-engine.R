# The compiled scan engine (R/threaded-scan.R) run on files prepared as
# cisScan() prepares them, so that its file can be compared byte for byte
# with cisScan()'s (the benchmarks source this file too).
engineScanFiles <- function(expressionFile, genotypeFile, covariateFile, output,
                            threads = 1L, window = 1e6, minMaf = 0, minMac = 0,
                            countedAlleles = NULL, part = NULL, fit = "batch",
                            variantLocations = NULL) {
  ns <- asNamespace("Morvane")
  filters <- ns$checkAlleleFilters(minMaf, minMac)
  part <- ns$parseChunkPart(part)
  format <- ns$genotypeFormat(genotypeFile, variantLocations)
  input <- ns$readExpressionInput(expressionFile, NULL)
  genes <- ns$checkGenes(input$genes, "the expression file's genes")
  covariates <- if (!is.null(covariateFile))
    Morvane::readCovariates(covariateFile, colnames(input$expression))
  geneChrom <- ns$normaliseChrom(genes$chrom)
  genes <- genes[order(match(geneChrom, unique(geneChrom))), , drop = FALSE]
  rownames(genes) <- NULL
  study <- ns$studyFromFiles(input$expression, genes, covariates, genotypeFile, format,
                             variantLocations, NULL, window, NULL, countedAlleles)
  rows <- ns$partRows(nrow(study$genes), part)
  chunks <- ns$engineChunks(study, rows)
  trailer <- if (!is.null(part))
    ns$encodeResults(ns$asTable(ns$scanColumns), ns$resultsFormat(output))$data
  ns$threadedScan(study, chunks, output, rows, filters, threads, fit, trailer)
}
