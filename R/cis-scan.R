# The scan from files to a results file: read expression and covariates,
# then chunk by chunk of neighbouring genes read the genotypes of their cis
# windows, fit every pair and append the rows to the results file.

#' Cis scan from files to a results file
#'
#' Runs [fitPairs()] in cis mode on the standard input files and writes one
#' row per gene-variant pair to `output` (see [writeResults()]), chromosome
#' by chromosome and genes in file order within each.
#'
#' The genes are cut into chunks of neighbouring genes (see [geneChunks()]);
#' each chunk reads only the genotypes of its region (through the index of an
#' indexed VCF/BCF, or by decoding only those variants of a PLINK file), so
#' memory grows with the largest chunk, not with the genome. A VCF without an
#' index and a text matrix are read whole once instead. Chunks run on the
#' workers of the current [future::plan()] (see [fitCis()]); the rows and
#' their bits are the same whatever the plan and the chunk size. Progress is
#' signalled through progressr, once per chunk.
#'
#' Interrupted or failed, the scan leaves no results file: the rows go to a
#' temporary file that takes the name `output` only at the end.
#'
#' @param expressionFile Expression BED file (see [readExpressionBed()]), or
#'   a genes x samples text matrix when `geneLocations` is given.
#' @param genotypeFile Genotypes: VCF/BCF, PLINK `.bed` (or prefix), or a
#'   variants x samples text matrix when `variantLocations` is given (see
#'   [readGenotypes()]).
#' @param covariateFile Covariate file (see [readCovariates()]), or `NULL`
#'   for the intercept alone.
#' @param output Path of the results file; compressed with gzip when it ends
#'   in `.gz`.
#' @param window Largest distance between variant and TSS, in bases.
#' @param region Optional `"chrom"` or `"chrom:from-to"`: only genes whose
#'   TSS lies in it are scanned (with their whole cis windows).
#' @param geneLocations,variantLocations Location files for text matrices
#'   (see [readLocations()]).
#' @param chunkGenes Most genes in one chunk; by default 20, or fewer so
#'   that each worker of the plan gets about eight chunks (but at least 4).
#' @param part `NULL` for the whole scan, or `c(k, K)` (or `"k/K"`) for only
#'   the k-th of K near-equal runs of the genes in scan order: K jobs with k =
#'   1..K, each writing its own `output`, together give the whole scan, and
#'   their files concatenated (less the repeated header lines) are its file.
#'   A part without any pair in reach gets a file with only the header.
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
                    ...) {
  if (length(list(...)))
    stop(sprintf("unknown argument %s", showValues(names(list(...)))), call. = FALSE)
  checkOutputPath(output)
  window <- checkWindow(window)
  if (!is.null(chunkGenes)) chunkGenes <- checkCount(chunkGenes, "chunkGenes")
  part <- parseChunkPart(part)
  parsed <- parseRegion(region)
  format <- genotypeFormat(genotypeFile, variantLocations)

  input <- readExpressionInput(expressionFile, geneLocations)
  genes <- checkGenes(input$genes, "the expression file's genes")
  genes <- genes[inRegion(parsed, genes$chrom, genes$tss), , drop = FALSE]
  if (!nrow(genes))
    stop(if (is.null(region)) sprintf("%s: the expression file has no genes", expressionFile)
         else sprintf("no gene of %s has its TSS in the region %s", expressionFile, region),
         call. = FALSE)
  covariates <- if (!is.null(covariateFile))
    readCovariates(covariateFile, colnames(input$expression))

  # Chromosome by chromosome, genes in file order within each.
  geneChrom <- normaliseChrom(genes$chrom)
  genes <- genes[order(match(geneChrom, unique(geneChrom))), , drop = FALSE]
  rows <- partRows(nrow(genes), part)
  chunks <- chunkRows(genes, rows, window,
                      if (is.null(chunkGenes)) defaultChunkGenes(length(rows))
                      else chunkGenes)

  # A file without random access is read once, here; the others chunk by
  # chunk on the workers, region by region.
  samples <- colnames(input$expression)
  whole <- checked <- NULL
  byRegion <- format == "plink" || (format == "vcf" && hasVcfIndex(genotypeFile))
  if (byRegion) {
    # Checked and loaded here once: forked workers start with the reader in
    # place, and each region is read without checking the file again.
    if (format == "vcf") {
      needPackage("vcfppR", "read VCF and BCF files")
      checked <- checkVcfRecords(genotypeFile)
    } else needPackage("BEDMatrix", "read PLINK files")
  } else {
    whole <- readGenotypeDosage(genotypeFile, if (!is.null(parsed)) parsed$chrom,
                                samples, variantLocations, format)
    wholeChrom <- normaliseChrom(whole$variants$chrom)
  }
  reportAbsentChromosomes(genes[rows, , drop = FALSE], genotypeFile, format,
                          checked, whole)
  # Workers (a batch job, say) need not share this session's directory.
  absolutePath <- file.path(normalizePath(dirname(genotypeFile)),
                            basename(genotypeFile))
  callPairs <- interruptiblePairs(length(samples), 1 + NCOL(covariates))
  prepare <- function(i) {
    chunk <- chunks[i, ]
    here <- genes[chunk$first:chunk$last, , drop = FALSE]
    task <- list(expression = input$expression[here$geneId, , drop = FALSE],
                 covariates = covariates, genes = here, window = window,
                 blockPairs = callPairs)
    if (byRegion) {
      task$file <- list(path = absolutePath, format = format, samples = samples,
                        region = if (is.finite(chunk$to))
                          sprintf("%s:%.0f-%.0f", chunk$chrom, chunk$from, chunk$to)
                          else chunk$chrom)
      if (!is.null(checked))
        task$file$checked <- vcfCheckForRegion(checked, task$file$region)
    } else {
      inside <- which(wholeChrom == normaliseChrom(chunk$chrom) &
                        whole$variants$pos >= chunk$from &
                        whole$variants$pos <= chunk$to)
      task$genotypes <- list(dosage = whole$dosage[, inside, drop = FALSE],
                             variants = whole$variants[inside, , drop = FALSE])
    }
    task
  }

  writer <- resultsWriter(output)
  on.exit(writer$abort())
  written <- 0
  replay <- conditionReplay()
  progress <- scanProgress(length(rows))
  runInOrder(nrow(chunks), prepare, scanFileChunk, function(result, i) {
    replay$add(result, result$value$skipReason)
    if (NROW(result$value)) writer$write(result$value)
    written <<- written + NROW(result$value)
    progress$update(chunks$last[i] - chunks$first[i] + 1L, NROW(result$value))
  })
  replay$finish()
  if (written == 0) {
    if (is.null(part))
      stop("no gene has a variant within its cis window: check that the files use the same chromosome names and coordinates",
           call. = FALSE)
    # A job's share of the genes may have no variant in reach; its file still
    # gets the header, so that every job of the array leaves one.
    writer$write(emptyScanTable())
  }
  writer$close()
  invisible(written)
}

# One chunk on a worker: read its genotypes (from the file by region, or as
# sent), fit its genes' cis pairs and annotate them; NULL when no variant is
# in reach.
scanFileChunk <- function(task) {
  captureConditions({
    g <- task$genotypes
    if (is.null(g))
      g <- readGenotypeDosage(task$file$path, task$file$region, task$file$samples,
                              format = task$file$format, checked = task$file$checked)
    if (nrow(g$variants)) {
      fits <- withBlockPairs(task$blockPairs,
        fitPairs(task$expression, g$dosage, task$covariates,
                 genes = task$genes, variants = g$variants,
                 window = task$window))
      if (nrow(fits)) annotateFits(fits, g, task$expression, task$covariates)
    }
  })
}

emptyScanTable <- function() {
  fits <- emptyCisTable()
  g <- list(dosage = matrix(numeric(), 0, 0),
            variants = data.frame(variantId = character(), chrom = character(),
                                  pos = numeric(), ref = character(),
                                  alt = character(), stringsAsFactors = FALSE))
  annotateFits(fits, g, matrix(numeric(), 0, 0), NULL)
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

# Half the mean dosage of each variant (columns) over its observed samples,
# summed in sample order in double precision so that the column is the same
# on every platform (colMeans() accumulates in long double).
alleleFrequency <- function(dosage) {
  total <- numeric(ncol(dosage))
  observed <- integer(ncol(dosage))
  for (i in seq_len(nrow(dosage))) {
    d <- dosage[i, ]
    seen <- !is.na(d)
    total[seen] <- total[seen] + d[seen]
    observed <- observed + seen
  }
  total / observed / 2
}

# The results table: variant position and alleles next to the identifiers,
# and the frequency of the counted allele over the samples of the scan.
annotateFits <- function(fits, g, expression, covariates) {
  samples <- intersect(colnames(expression), rownames(g$dosage))
  if (!is.null(covariates)) samples <- intersect(samples, rownames(covariates))
  at <- match(fits$variantId, g$variants$variantId)
  dosage <- g$dosage[samples, , drop = FALSE]
  af <- alleleFrequency(dosage)
  info <- data.frame(chrom = g$variants$chrom[at], pos = g$variants$pos[at],
                     ref = g$variants$ref[at], alt = g$variants$alt[at],
                     stringsAsFactors = FALSE)
  first <- c("geneId", "variantId")
  front <- c("tssDistance", "nSamples")
  out <- cbind(fits[first], info, fits[front], af = unname(af[at]),
               fits[setdiff(names(fits), c(first, front))])
  out$af[is.nan(out$af)] <- NA
  out
}
