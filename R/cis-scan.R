# The scan from files to a results file: read expression and covariates,
# then chromosome by chromosome read the genotypes of the genes' cis windows,
# fit every pair and append the rows to the results file.

#' Cis scan from files to a results file
#'
#' Runs [fitPairs()] in cis mode on the standard input files and writes one
#' row per gene-variant pair to `output` (see [writeResults()]). Genotypes
#' are read one chromosome at a time, limited to the span of that
#' chromosome's cis windows (through the index of an indexed VCF/BCF, or by
#' decoding only those variants of a PLINK file).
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
                    variantLocations = NULL, ...) {
  if (length(list(...)))
    stop(sprintf("unknown argument %s", showValues(names(list(...)))), call. = FALSE)
  checkOutputPath(output)
  window <- checkWindow(window)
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

  # A file without random access is read once; the others per chromosome.
  whole <- NULL
  perChromosome <- format == "plink" || (format == "vcf" && hasVcfIndex(genotypeFile))
  if (perChromosome && format == "vcf") checkVcfRecords(genotypeFile)
  if (!perChromosome)
    whole <- readGenotypes(genotypeFile, if (!is.null(parsed)) parsed$chrom,
                           colnames(input$expression), variantLocations)

  writer <- resultsWriter(output)
  on.exit(writer$abort())
  rows <- 0
  for (chrom in unique(genes$chrom)) {
    here <- genes[genes$chrom == chrom, , drop = FALSE]
    span <- if (is.finite(window))
      sprintf("%s:%.0f-%.0f", chrom, max(1, min(here$tss) - window),
              max(here$tss) + window) else chrom
    g <- if (format == "vcf" && perChromosome)
      readVcfFile(genotypeFile, span, colnames(input$expression), checked = TRUE)
    else if (perChromosome)
      readGenotypes(genotypeFile, span, colnames(input$expression), variantLocations)
    else subsetGenotypes(whole, parseRegion(span))
    if (!nrow(g$variants)) next
    fits <- fitPairs(input$expression[here$geneId, , drop = FALSE], g$genotypes,
                     covariates, genes = here, variants = g$variants,
                     window = window)
    if (!nrow(fits)) next
    writer$write(annotateFits(fits, g, input$expression, covariates))
    rows <- rows + nrow(fits)
  }
  if (rows == 0)
    stop("no gene has a variant within its cis window: check that the files use the same chromosome names and coordinates",
         call. = FALSE)
  writer$close()
  invisible(rows)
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

subsetGenotypes <- function(g, region) {
  inside <- inRegion(region, g$variants$chrom, g$variants$pos)
  list(genotypes = g$genotypes[inside, , drop = FALSE],
       variants = g$variants[inside, , drop = FALSE])
}

# The results table: variant position and alleles next to the identifiers,
# and the frequency of the counted allele over the samples of the scan.
annotateFits <- function(fits, g, expression, covariates) {
  samples <- intersect(colnames(expression), colnames(g$genotypes))
  if (!is.null(covariates)) samples <- intersect(samples, rownames(covariates))
  at <- match(fits$variantId, g$variants$variantId)
  dosage <- g$genotypes[, samples, drop = FALSE]
  af <- rowMeans(dosage, na.rm = TRUE) / 2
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
