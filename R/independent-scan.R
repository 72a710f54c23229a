# The conditional pass of a scan from files (`independentOutput` of
# cisScan(), --independent-output): after the gene pass, the eGenes'
# independent signals in a second pass over the chunks that hold them.
# A part of a split run takes its eGenes and threshold from the gene
# table of the whole run, which it cannot know itself.

# Checks the pass's arguments before anything is read: `maxSignals`, the
# file's path and, for a part, the whole run's gene table, read now; the
# other settings come checked (see independentArgs()). NULL when the pass
# is not asked for.
independentScanSetup <- function(path, genesOutput, geneTable, part, inputs,
                                 output, seed, permutations, filters,
                                 maxSignals, fit = "grouped") {
  if (is.null(path)) {
    if (!is.null(geneTable))
      stopArgument(NULL, "`geneTable` is the eGenes of the conditional pass: give `independentOutput` too")
    return(NULL)
  }
  if (is.null(genesOutput))
    stopArgument(NULL, "the conditional pass (`independentOutput`) runs on the gene pass: give `genesOutput` too")
  checkOutputPath(path, c(inputs, "results file" = output, "genes file" = genesOutput),
                  what = "independent signals file")
  if (is.character(geneTable))
    for (written in c(output, genesOutput, path))
      checkOutputPath(written, c("gene table" = geneTable))
  if (!is.null(part) && is.null(geneTable))
    stopArgument(NULL, "a part of a split run cannot know the FDR across all genes: give `geneTable`, the gene table of the whole run (the parts' genes files joined with joinResults(genes = TRUE))")
  if (is.character(geneTable)) geneTable <- readGeneTable(geneTable)
  list(path = path, geneTable = geneTable,
       args = independentArgs(seed, permutations, filters,
                              checkMaxSignals(maxSignals), fit))
}

# A gene table read back from its file (text, gzip or Parquet).
readGeneTable <- function(path) {
  if (!is.character(path) || length(path) != 1 || is.na(path))
    stopArgument("geneTable", "must be a data frame or the path of a gene table")
  if (resultsFormat(path) == "parquet") {
    checkReadable(path, "gene table")
    needPackage("nanoparquet", "read Parquet files")
    return(tryCatch(as.data.frame(nanoparquet::read_parquet(path)),
                    error = function(e) stopFile(path, "cannot be read as a Parquet file: %s",
                                                 oneLine(conditionMessage(e)))))
  }
  checkReadable(path, "gene table")
  plain <- plainCopy(path)
  if (isTRUE(attr(plain, "temporary"))) on.exit(unlink(plain))
  table <- quietFread(path, "gene", plain, colClasses = NULL, header = TRUE,
                      na.strings = "NA")
  needed <- c("geneId", "variantId", "pAdjusted", "qValue")
  if (!all(needed %in% names(table)))
    stopFile(path, "is not a gene table: it lacks %s",
             showValues(setdiff(needed, names(table))))
  for (column in needed[1:2]) table[[column]] <- as.character(table[[column]])
  table
}

# What a part's signals take from the whole run's gene table, its eGenes
# and their threshold, as one digest for the part's manifest: parts made
# from different tables do not join.
targetsDigest <- function(geneTable, fdr) {
  targets <- independentTargets(geneTable, fdr)
  textMd5(c(sprintf("%.17g", targets$threshold), targets$genes$geneId,
            targets$genes$variantId))
}

# The signals of a scan's eGenes: `genes` is this run's gene table; with
# a gene table of the whole run in `setup`, the eGenes and the threshold
# come from it, and it must agree with this run on this run's genes.
independentScan <- function(setup, study, part, chunkGenes, genes, fdr) {
  whole <- if (is.null(setup$geneTable)) genes else setup$geneTable
  targets <- independentTargets(whole, fdr)
  if (!is.null(setup$geneTable)) {
    at <- match(genes$geneId, whole$geneId)
    if (anyNA(at))
      stopArgument("geneTable", "lacks genes of this run, such as %s: it is not the gene table of this study",
              showValues(genes$geneId[is.na(at)]))
    same <- identical(genes$variantId, whole$variantId[at]) &&
      isTRUE(all(abs(genes$pAdjusted - whole$pAdjusted[at]) <=
                 1e-12 * abs(genes$pAdjusted) | is.na(genes$pAdjusted) & is.na(whole$pAdjusted[at])))
    if (!same)
      stopArgument("geneTable", "does not hold this run's top variants and adjusted p-values: it was made from other inputs or settings")
    # This run's own values for its genes, to the bit.
    here <- match(targets$genes$geneId, genes$geneId)
    mine <- !is.na(here)
    targets$genes$pAdjusted[mine] <- genes$pAdjusted[here[mine]]
  }
  # The genotype file's parse was checked beside the first pass.
  study$genotypes$alongside <- NULL
  independentPass(study, part, chunkGenes, setup$args, targets)
}

# The command line's options of the conditional pass, checked as usage
# before anything is read (`usage` raises); the number of --max-signals.
independentUsage <- function(opts, part, inputs, usage) {
  maxSignals <- suppressWarnings(as.numeric(opts$maxSignals))
  checkedUsage(checkMaxSignals(maxSignals), usage,
               sprintf("--max-signals must be a whole number from 1 to %d", maxJointSignals))
  if (is.null(opts$independentOutput)) {
    if (!is.null(opts$geneTable)) usage("--gene-table needs --independent-output")
    return(maxSignals)
  }
  if (is.null(opts$genesOutput)) usage("--independent-output needs --genes-output")
  if (!is.null(part) && is.null(opts$geneTable))
    usage("--independent-output with --chunk needs --gene-table, the gene table of the whole run (morvane join --genes of the parts' --genes-output)")
  written <- c("results file" = opts$output, "genes file" = opts$genesOutput)
  checkOutputPath(opts$independentOutput, c(inputs, written),
                  what = "independent signals file")
  if (!is.null(opts$geneTable))
    for (path in c(written, opts$independentOutput))
      checkOutputPath(path, c("gene table" = opts$geneTable))
  maxSignals
}

# joinResults(independent =): a flag, not with `genes`.
checkJoinIndependent <- function(independent, genes) {
  if (!isTRUE(independent) && !isFALSE(independent))
    stopArgument("independent", "must be TRUE or FALSE")
  if (independent && genes)
    stopArgument(NULL, "the parts are gene tables (`genes`) or tables of independent signals (`independent`), not both")
}
