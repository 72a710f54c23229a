# The scan from files to a results file: read expression and covariates,
# then chunk by chunk of neighbouring genes read the genotypes of their cis
# windows, fit every pair and append the rows to the results file.

#' Cis scan from files to a results file
#'
#' Fits every cis pair, as [fitPairs()] does in cis mode, from the standard
#' input files and writes one row per gene-variant pair to `output` (see
#' [writeResults()]), chromosome by chromosome and genes in file order within
#' each.
#'
#' The scan is cut into chunks as in [fitCis()], by default runs of
#' positions of a chromosome; each chunk reads only the genotypes of its
#' region (through the index of an indexed VCF/BCF, or by decoding only
#' those variants of a PLINK file), so memory grows with the largest chunk,
#' not with the genome, and each variant is read once. A VCF without an
#' index and a text matrix are read whole once instead, and each chunk is
#' handed only its region's genotypes. Chunks run on `threads` threads of
#' this process (with listed `pairs`, `genesOutput`, a `report`, a Parquet
#' `output` or a [future::plan()] of workers set: on those workers, see
#' [fitCis()]); each turns its rows into text (and compresses them), and the
#' blocks are appended to the file in order, gene by gene. To spread a scan
#' over machines, run its parts (`part`) as separate jobs, each with the
#' threads its job was given. The file's bytes are the same
#' whatever the plan and the chunk size: a compressed file holds one gzip
#' member for each gene's rows in each of a fixed set of position runs,
#' which gzip readers read as one stream. Progress is signalled through
#' progressr, once per chunk.
#'
#' Interrupted or failed, the scan leaves no results file: the rows go to a
#' temporary file that takes the name `output` only at the end.
#'
#' @param expressionFile Expression BED file (see [readExpressionBed()]), or
#'   a genes x samples text matrix when `geneLocations` is given.
#' @param genotypeFile Genotypes: VCF/BCF, PLINK `.bed` or `.pgen` (or
#'   prefix), or a variants x samples text matrix when `variantLocations` is
#'   given (see [readGenotypes()]).
#' @param covariateFile Covariate file (see [readCovariates()]), or `NULL`
#'   for the intercept alone.
#' @param output Path of the results file; compressed with gzip when it ends
#'   in `.gz`, Parquet when it ends in `.parquet` (see [writeResults()]). A
#'   new path in an existing directory, or a regular file to replace; an
#'   input (under any name), an index or PLINK file beside one, a link, a
#'   directory, a device or a pipe is refused before anything is read.
#' @param window Largest distance between variant and TSS, in bases. A
#'   window under 10 kb that is also under a tenth of the typical distance
#'   between neighbouring genes is warned of once the scan is done (most
#'   likely kb or Mb typed as bases); genes without a variant within it are
#'   counted in a message.
#' @param region Optional `"chrom"` or `"chrom:from-to"`: only genes whose
#'   TSS lies in it are scanned (with their whole cis windows).
#' @param geneLocations,variantLocations Location files for text matrices
#'   (see [readLocations()]).
#' @param chunkGenes Most genes in one chunk, each with its whole window
#'   (see [fitCis()]).
#' @param part `NULL` for the whole scan, or `c(k, K)` (or `"k/K"`) for only
#'   the k-th of K near-equal runs of the genes in scan order: K jobs with k =
#'   1..K, each writing its own `output`, together give the whole scan, and
#'   their files concatenated (less the repeated header lines) are its file.
#'   A part without any pair in reach gets a file with only the header. Each
#'   part's file (and `genesOutput`) gets a manifest beside it,
#'   `output.manifest`, which [joinResults()] needs to place the part and
#'   prove it whole.
#' @param genesOutput Optional path of a second results file, with one row
#'   per gene of the gene-level pass (see [fitGenes()]), computed in the same
#'   pass over the chunks (each reads, aligns and projects once) and written
#'   under a temporary name like `output`; both files take their names only
#'   when both are complete.
#' @param permutations,seed,fdr The gene-level pass's permutation counts,
#'   seed and FDR, as in [fitGenes()]; used with `genesOutput`.
#' @param minMaf,minMac Minimum minor-allele frequency and count of a
#'   variant over the samples with a call (both 0, off, by default): its
#'   pairs are left out before fitting, and a message counts them.
#' @param pairs Optional list of eQTLs to fit instead of every cis pair: the
#'   path of a pairs file (see [readPairs()]) or a data frame with `geneId`
#'   and `variantId`. Variants are matched by identifier or by
#'   `chrom:pos:ref:alt` / `chrom_pos_ref_alt` in either allele order, among
#'   those within `window` of the gene's TSS; a pair matched the other way
#'   round is fitted on the listed counted allele (its `ref` and `alt`
#'   columns say so). Pairs that match nothing are counted in a warning.
#' @param countedAlleles For PLINK genotypes, the allele to count for each
#'   variant (see [readPlink()]), so that a file converted without keeping
#'   REF and ALT in order counts what a VCF run counts.
#' @param pThreshold `NULL` to write every pair, or a p-value threshold P
#'   (`--nominal-p P`): only the pairs with `pValue <= P` are written, as
#'   linear mappers' nominal pass does with its threshold; pairs not fitted
#'   (`pValue` `NA`) are left out too, and a message says how many pairs
#'   were kept. The gene-level pass still tests every pair, and its table
#'   is the per-gene "top pair only" output. A part whose pairs are all
#'   above P still gets a file with the header, so split runs join as ever.
#' @param logOffset,logBase For an expression file not on the natural-log
#'   scale, as in [fitPairs()]: `logOffset = C` fits ln(value + C) (counts,
#'   TPM or normalised values on their natural scale; `--log-offset C`),
#'   `logBase = 2` or `10` converts values on a log2 or log10 scale (`--log-base`).
#'   The expression file is read as it is and left untouched; `--plots` draw
#'   the transformed values.
#' @param fit `"grouped"` (the default) or `"literal"`, as in [fitPairs()]:
#'   `"literal"` writes the literal fit's bits for every pair, the file
#'   the scan has always written. The grouped fit is recorded in the file:
#'   as the key-value entry `morvane.fit` of a Parquet file, as the comment
#'   field of the first gzip header of a `.gz` file (see [resultsFit()]); a
#'   plain text file has no place for it. The literal fit adds nothing.
#' @param independentOutput Optional path of a third results file, with one
#'   row per independent signal of each eGene (see [fitIndependent()]), from
#'   a second pass over the chunks holding eGenes once the gene pass has
#'   its FDR; needs `genesOutput`, and is written and renamed with the other
#'   two.
#' @param maxSignals Most signals per gene, with `independentOutput`.
#' @param geneTable With `independentOutput` in a part of a split run: the
#'   gene table of the whole run (a data frame, or the path of the parts'
#'   genes files joined with `joinResults(genes = TRUE)`), whose q-values
#'   pick the eGenes and the threshold; its rows for this part's genes must
#'   be those this run computes.
#' @param report Optional path of an HTML page summing up the run (one
#'   self-contained file, its figures embedded): the inputs, settings (the
#'   fit among them), versions and seed; the samples, genes and pairs kept
#'   and left out, by reason; the QQ plot of the nominal p-values; with
#'   `genesOutput`, the histogram of the genes' adjusted p-values with pi1,
#'   eGenes by FDR level and the allelic fold changes of the eGenes; and the
#'   fit and cis-window plots of the top genes. It is checked like `output`,
#'   written once the results are in place, under a temporary name, and
#'   renamed when complete.
#' @param threads Threads of the scan in this process (by default the
#'   cores this job may use, as [parallelly::availableCores()] finds them:
#'   a cluster allocation, cgroups, the `mc.cores` option). Every pair of
#'   the cis windows written to a text or gzip file is read, fitted,
#'   formatted and compressed on this many threads; the file's bytes are the
#'   same for every count. Listed `pairs`, the gene-level pass, a `report`
#'   and Parquet output run chunk by chunk on the workers of the current
#'   [future::plan()] instead, and so does every scan while a plan other
#'   than `sequential` is set (future.batchtools: a job per chunk).
#' @param ... Must be empty.
#' @return The number of result rows written, invisibly. The file's columns
#'   are `geneId`, `variantId`, `chrom`, `pos`, `ref`, `alt` (the counted
#'   allele), `tssDistance`, `nSamples`, `af` (frequency of the counted
#'   allele among the samples of the scan with a call), then the remaining
#'   columns of [fitPairs()].
#' @examples
#' files <- system.file("extdata", package = "Morvane")
#' out <- tempfile(fileext = ".tsv.gz")
#' if (requireNamespace("vcfppR", quietly = TRUE)) {
#'   cisScan(file.path(files, "expression.bed.gz"),
#'           file.path(files, "genotypes.vcf.gz"),
#'           file.path(files, "covariates.txt"), out, region = "chr1")
#'   head(read.delim(out))
#' }
#' @export
cisScan <- function(expressionFile, genotypeFile, covariateFile = NULL, output,
                    window = 1e6, region = NULL, geneLocations = NULL,
                    variantLocations = NULL, chunkGenes = NULL, part = NULL,
                    genesOutput = NULL, permutations = c(1000, 10000), seed = 1,
                    fdr = 0.05, minMaf = 0, minMac = 0, pairs = NULL,
                    countedAlleles = NULL, logOffset = NULL, logBase = NULL,
                    pThreshold = NULL, fit = "grouped", independentOutput = NULL,
                    maxSignals = 10, geneTable = NULL, report = NULL,
                    threads = availableWorkers(), ...) {
  if (length(list(...)))
    stopArgument(NULL, "unknown argument %s", showValues(names(list(...))))
  fit <- checkFit(fit)
  threads <- checkThreads(threads)
  transform <- expressionTransform(logOffset, logBase)
  if (!is.null(transform)) transform$source <- expressionFile
  inputs <- scanInputs(expressionFile, genotypeFile, covariateFile,
                       geneLocations, variantLocations, countedAlleles)
  if (is.character(pairs) && length(pairs) == 1 && !is.na(pairs))
    inputs <- c(inputs, "pairs file" = pairs)
  checkOutputPath(output, inputs)
  filters <- checkAlleleFilters(minMaf, minMac)
  pThreshold <- checkPThreshold(pThreshold)
  listedFrom <- if (is.character(pairs)) pairs else if (!is.null(pairs)) "a table"
  if (!is.null(pairs)) {
    if (!is.null(genesOutput))
      stopArgument(NULL, "the gene-level pass scans whole cis windows, not a list of `pairs`")
    listSource <- if (is.character(pairs)) sprintf("the pairs file %s", pairs)
                  else "`pairs`"
    pairs <- listedPairs(pairs)
  }
  if (!is.null(report))
    checkOutputPath(report, c(inputs, "results file" = output,
                              if (!is.null(genesOutput)) c("genes file" = genesOutput),
                              if (is.character(independentOutput))
                                c("independent signals file" = independentOutput),
                              if (is.character(geneTable)) c("gene table" = geneTable)),
                    what = "report")
  geneSettings <- NULL
  if (!is.null(genesOutput)) {
    checkOutputPath(genesOutput, c(inputs, "results file" = output),
                    what = "genes file")
    geneSettings <- list(seed = checkSeed(seed),
                         permutations = checkPermutations(permutations))
    fdr <- checkRate(fdr, "fdr")
  }
  window <- checkWindow(window)
  if (!is.null(chunkGenes)) chunkGenes <- checkCount(chunkGenes, "chunkGenes")
  part <- parseChunkPart(part)
  independent <- independentScanSetup(independentOutput, genesOutput, geneTable,
                                       part, inputs, output, geneSettings$seed,
                                       geneSettings$permutations, filters, maxSignals, fit)
  if (!is.null(part))
    for (written in c(output, genesOutput, independentOutput))
      checkOutputPath(manifestPath(written), what = "part manifest")
  parsed <- parseRegion(region)
  format <- genotypeFormat(genotypeFile, variantLocations)
  recorder <- if (!is.null(report)) scanRecorder(inputs, list(
    window = window, region = region, part = part, pairs = listedFrom,
    chunkGenes = chunkGenes, minMaf = filters[["maf"]], minMac = filters[["mac"]],
    logOffset = logOffset, logBase = logBase, nominalP = pThreshold, fit = fit,
    genesOutput = genesOutput,
    permutations = if (!is.null(geneSettings)) geneSettings$permutations,
    seed = if (!is.null(geneSettings)) geneSettings$seed, fdr = fdr), resultsFormat(output))

  input <- readExpressionInput(expressionFile, geneLocations)
  genes <- checkGenes(input$genes, "the expression file's genes")
  if (!nrow(genes)) stopFile(expressionFile, "the expression file has no genes")
  if (!is.null(pairs)) {
    genes <- genes[genes$geneId %in% pairs$geneId, , drop = FALSE]
    if (!nrow(genes))
      stopFile(NULL, "none of the genes of %s is in the expression file %s (it lists %s)",
               listSource, expressionFile, showValues(unique(pairs$geneId), 3))
  }
  genes <- genes[inRegion(parsed, genes$chrom, genes$tss), , drop = FALSE]
  if (!nrow(genes))
    stopFile(NULL, "no gene of %s has its TSS in the region %s", expressionFile, region)
  covariates <- if (!is.null(covariateFile))
    readCovariates(covariateFile, colnames(input$expression))

  # Chromosome by chromosome, genes in file order within each.
  geneChrom <- normaliseChrom(genes$chrom)
  genes <- genes[order(match(geneChrom, unique(geneChrom))), , drop = FALSE]
  rownames(genes) <- NULL
  prepared <- captureConditions(studyFromFiles(
    input$expression, genes, covariates, genotypeFile, format, variantLocations,
    if (!is.null(parsed)) parsed$chrom, window, NULL, countedAlleles, transform, threads))
  study <- prepared$value
  inPart <- partRows(nrow(study$genes), part)
  held <- study$genotypes$chromosomes
  reportAbsentChromosomes(study$genes[inPart, , drop = FALSE], genotypeFile, held)
  if (is.null(pairs))
    reportEmptyWindows(study$genes[inPart, , drop = FALSE], study$nVariants[inPart],
                       held, window)
  # A part's files get their manifests, for the join to prove them whole.
  described <- function(kind, extra = list()) if (!is.null(part))
    partDescription(kind, part, studyFingerprint(study$samples, study$genes),
                    c(scanSettings(expressionFile, genotypeFile, covariateFile,
                                   geneLocations, variantLocations, countedAlleles,
                                   pairs, window, region, filters, logOffset, logBase),
                      list(fit = fit), extra))
  pairsPart <- described("pairs", list(pThreshold = pThreshold))
  # Every pair of the cis windows into a text or gzip file: the compiled
  # engine's threads; the rest, chunk by chunk on the future plan's workers.
  if (scanRunsOnEngine(pairs, genesOutput, output, report)) {
    chunks <- engineScanChunks(study, inPart, chunkGenes)
    sink <- engineFileSink(inPart, output, pairsPart, filters, pThreshold, fit, threads)
  } else {
    # The gene-level pass needs each gene's window whole in one chunk, and
    # listed pairs keep their order within a gene.
    chunks <- studyChunks(study, part, chunkGenes,
                          pieces = is.null(geneSettings) && is.null(pairs))
    sink <- chunkedFileSink(chunks, inPart, output, list(
      pairs = pairsPart,
      genes = if (!is.null(geneSettings)) described("genes", list(
        permutations = geneSettings$permutations, seed = geneSettings$seed, fdr = fdr)),
      signals = if (!is.null(independent)) described("signals", list(
        permutations = geneSettings$permutations, seed = geneSettings$seed, fdr = fdr,
        maxSignals = independent$args$maxSignals,
        geneTable = targetsDigest(independent$geneTable, fdr)))),
      filters, geneSettings, genesOutput, fdr, independent, part, chunkGenes, pairs,
      pThreshold, fit, recorder, window)
  }
  on.exit(sink$abort())
  ran <- runScan(study, chunks, sink, prepared)
  written <- ran$written
  fitted <- ran$fitted
  leftOut <- ran$leftOut
  undefinedAfc <- ran$undefinedAfc
  filterSummary(leftOut, leftOut + fitted, filters)
  warnUndefinedFoldChange(count = undefinedAfc,
                          table = sprintf("the results file %s", output))
  if (fitted == 0 && is.null(part)) {
    if (!is.null(pairs))
      stopFile(NULL, "no listed pair matches a gene of the expression file and a variant within its cis window")
    stopNothingInReach(study$genes, held, window)
  }
  reportNominal(written, fitted, pThreshold)
  geneRowsTable <- ran$commit(study)
  # Only once the scan succeeded: a failure is one line.
  warnSmallWindow(study$genes[inPart, , drop = FALSE], window)
  if (!is.null(recorder)) {
    recorder$finish(study, inPart, c(rows = fitted, leftOut = leftOut,
                                     written = written))
    # The results are in place whatever happens to their report.
    tryCatch(writeScanReport(report, recorder$result(),
                             geneRowsTable,
                             list(expressionFile = expressionFile,
                                  genotypeFile = genotypeFile,
                                  covariateFile = covariateFile,
                                  geneLocations = geneLocations,
                                  variantLocations = variantLocations,
                                  countedAlleles = countedAlleles,
                                  transform = transform)),
             error = function(e) stopFile(report, "the report could not be written (%s)",
                                          oneLine(conditionMessage(e))))
  }
  invisible(written)
}

# The chunk function of cisScan(): the chunk's rows fitted, annotated and
# encoded for the results file, one block per gene (or piece of a gene), so
# that the file's bytes do not depend on how genes were grouped in chunks.
scanChunk <- function(chunk, format, filters = noAlleleFilters,
                      geneSettings = NULL, pThreshold = NULL, fitMode = "grouped",
                      keepP = FALSE) {
  fits <- fitCisChunk(chunk, filters, fitMode)
  leftOut <- attr(fits, "leftOut")
  genes <- if (!is.null(geneSettings))
    geneRows(chunk$expression, chunk$dosage, chunk$covariates, chunk$genes,
             chunk$variants, chunk$window, geneSettings$seed,
             geneSettings$permutations, filters, chunk$basis, fitMode)
  rows <- annotateFits(fits, chunk)
  skipped <- skipCounts(rows$skipReason)
  fitted <- nrow(rows)
  outcome <- pairOutcome(rows, keepP)
  rows <- nominalRows(rows, pThreshold)
  blocks <- geneBlocks(rows, format, chunk, chunk$slabStarts,
                       gzipEngine(fitRecord(fitMode)))
  c(list(blocks = blocks$blocks, blockGenes = blocks$genes, blockBest = blocks$best,
         rows = fitted, written = nrow(rows), skipped = skipped, leftOut = leftOut,
         genes = genes, undefinedAfc = undefinedFoldChanges(rows$ratio)), outcome)
}

# What the scan's report needs of a chunk's pairs: how many were fitted but
# did not converge, and with `keepP` the p-values of those with one (a
# double each, next to the text of a row).
pairOutcome <- function(rows, keepP) {
  list(notConverged = sum(!rows$converged & is.na(rows$skipReason)),
       pValues = if (keepP) rows$pValue[!is.na(rows$pValue)])
}

# The rows of a chunk encoded for the results file, one block per run of a
# gene's rows within one slab (cut at `slabStarts`; NULL: per gene), with
# the study row of each block's gene and the smallest p-value of its
# converged fits (NA without one); `engine` compresses them (see
# gzipEngine()).
geneBlocks <- function(rows, format, chunk, slabStarts = NULL, engine = "zlib") {
  n <- nrow(rows)
  slab <- findInterval(rows$pos, slabStarts)
  runEnd <- which(c(rows$geneId[-1] != rows$geneId[-n] | slab[-1] != slab[-n], n > 0))
  runStart <- c(1L, runEnd[-length(runEnd)] + 1L)
  p <- ifelse(rows$converged, rows$pValue, NA)
  list(blocks = encodeBlocks(rows, format, runEnd, engine),
       genes = chunk$geneRows[match(rows$geneId[runStart[seq_along(runEnd)]],
                                    chunk$genes$geneId)],
       best = vapply(seq_along(runEnd), function(k) {
         run <- p[runStart[k]:runEnd[k]]
         if (all(is.na(run))) NA_real_ else min(run, na.rm = TRUE)
       }, 0))
}

sliceRows <- function(table, rows) {
  asTable(lapply(table, `[`, rows))
}

readExpressionInput <- function(path, geneLocations) {
  if (is.null(geneLocations)) return(readExpressionBed(path))
  expression <- readTextMatrix(path, "expression")
  genes <- readLocations(geneLocations, "genes")
  missing <- setdiff(rownames(expression), genes$geneId)
  if (length(missing))
    stopFile(path, "genes without a location: %s", showValues(missing))
  list(expression = expression, genes = genes[match(rownames(expression), genes$geneId), ])
}

# The rows of the results file (see scanColumns): each fit with its
# variant's position, alleles and counted-allele frequency over the study's
# samples (the chunk's dosage rows).
annotateFits <- function(fits, chunk) {
  at <- match(fits$variantId, chunk$variants$variantId)
  columns <- unique(at)
  af <- alleleFrequency(chunk$dosage[, columns, drop = FALSE])[match(at, columns)]
  af[is.nan(af)] <- NA
  v <- chunk$variants
  rows <- c(fits, list(chrom = v$chrom[at], pos = v$pos[at], ref = v$ref[at],
                       alt = v$alt[at], af = af))
  asTable(rows[names(scanColumns)])
}
