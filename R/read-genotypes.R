# One entry for genotype files of any supported kind, told apart by name
# and contents: VCF/BCF, PLINK 1 binary, or a text matrix with a separate
# file of variant locations. Inside the package genotypes travel samples x
# variants, as the compiled fit reads them; the public readers turn them
# variants x samples once, at their boundary.

#' Read genotypes from a VCF/BCF, PLINK or text file
#'
#' Dispatches on the file: names ending in `.vcf`, `.vcf.gz`, `.vcf.bgz` or
#' `.bcf` (or contents that begin as VCF or BCF do) go to [readVcf()]; a
#' `.bed` file, or a prefix with `.bed/.bim/.fam` files, to [readPlink()];
#' anything else is a variants x samples text matrix ([readTextMatrix()])
#' whose positions come from `locations` ([readLocations()]).
#'
#' @inheritParams readVcf
#' @param path Path of the genotype file (or PLINK prefix).
#' @param locations For a text matrix, the path of its variant location file
#'   (or a data frame of the same columns).
#' @inherit readVcf return
#' @examples
#' files <- system.file("extdata", package = "Morvane")
#' if (requireNamespace("vcfppR", quietly = TRUE)) {
#'   g <- readGenotypes(file.path(files, "genotypes.vcf.gz"),
#'                      region = "chr1:580000-600000")
#'   print(g$variants)
#'   table(g$genotypes, useNA = "ifany")
#' }
#' @export
readGenotypes <- function(path, region = NULL, samples = NULL, locations = NULL) {
  switch(genotypeFormat(path, locations),
         vcf = readVcf(path, region, samples),
         plink = readPlink(path, region, samples),
         text = readGenotypeText(path, locations, region, samples))
}

# list(dosage = samples x variants double matrix with sample and variant IDs
# as dimnames, variants = data frame of variantId, chrom, pos, ref, alt, one
# row per dosage column). Samples come in the order of `samples` (those in
# the file), or the file's. `checked`: see readVcfDosage().
readGenotypeDosage <- function(path, region = NULL, samples = NULL,
                               locations = NULL,
                               format = genotypeFormat(path, locations),
                               checked = NULL) {
  switch(format,
         vcf = readVcfDosage(path, region, samples, checked),
         plink = readPlinkDosage(path, region, samples),
         text = readTextDosage(path, locations, region, samples))
}

# What the public readers return: variants x samples.
publicGenotypes <- function(x) {
  list(genotypes = t(x$dosage), variants = x$variants)
}

emptyDosage <- function(samples) {
  list(dosage = matrix(numeric(), length(samples), 0,
                       dimnames = list(samples, character())),
       variants = data.frame(variantId = character(), chrom = character(),
                             pos = numeric(), ref = character(),
                             alt = character(), stringsAsFactors = FALSE))
}

genotypeFormat <- function(path, locations = NULL) {
  if (!is.character(path) || length(path) != 1 || is.na(path))
    stop("the genotype file must be given as one path", call. = FALSE)
  if (grepl("\\.(vcf|vcf\\.gz|vcf\\.bgz|bcf)$", path, ignore.case = TRUE))
    return("vcf")
  if (grepl("\\.bed$", path) || (!file.exists(path) && file.exists(paste0(path, ".bed"))))
    return("plink")
  if (!is.null(locations)) return("text")
  checkReadable(path, "genotype")
  if (looksLikeVcf(path)) return("vcf")
  stopFile(path, "not a VCF, BCF or PLINK file; a genotype text matrix needs a variant location file")
}

looksLikeVcf <- function(path) {
  con <- gzfile(path, "rb")
  on.exit(close(con))
  start <- readBin(con, "raw", 16)
  identical(start[1:5], charToRaw("BCF\002\002")) ||
    identical(start[1:16], charToRaw("##fileformat=VCF"))
}

readTextDosage <- function(path, locations, region = NULL, samples = NULL) {
  g <- readGenotypeText(path, locations, region, samples)
  dosage <- t(g$genotypes)
  storage.mode(dosage) <- "double"
  list(dosage = dosage, variants = g$variants)
}

readGenotypeText <- function(path, locations, region, samples) {
  genotypes <- readTextMatrix(path, "genotype")
  variants <- if (is.data.frame(locations)) locations
              else readLocations(locations, "variants")
  at <- match(rownames(genotypes), variants$variantId)
  if (anyNA(at))
    stopFile(path, "variants without a location: %s",
             showValues(rownames(genotypes)[is.na(at)]))
  variants <- variants[at, , drop = FALSE]
  for (allele in c("ref", "alt"))
    if (is.null(variants[[allele]])) variants[[allele]] <- NA_character_
  variants <- variants[, c("variantId", "chrom", "pos", "ref", "alt")]
  inside <- inRegion(parseRegion(region), variants$chrom, variants$pos)
  keep <- if (is.null(samples)) colnames(genotypes)
          else samples[samples %in% colnames(genotypes)]
  rownames(variants) <- NULL
  list(genotypes = genotypes[inside, keep, drop = FALSE],
       variants = variants[inside, , drop = FALSE])
}

# Genes on a chromosome that the genotype file does not hold (a
# whole-genome expression file against one chromosome's genotypes, say)
# are scanned as genes without variants in reach; this says how many.
# `checked` and `whole` are what the scan already has of the file: the
# check of an indexed VCF, or the genotypes read whole.
reportAbsentChromosomes <- function(genes, genotypeFile, format, checked, whole) {
  held <- if (!is.null(checked)) checked$chromosomes
          else if (!is.null(whole)) whole$variants$chrom
          else if (format == "plink") plinkChromosomes(genotypeFile)
  if (is.null(held)) return(invisible())
  absent <- !normaliseChrom(genes$chrom) %in% normaliseChrom(held)
  if (any(absent))
    message(sprintf("%d of the %d genes lie on chromosomes without variants in %s (%s), so they have no pairs",
                    sum(absent), nrow(genes), genotypeFile,
                    paste(unique(genes$chrom[absent]), collapse = ", ")))
  invisible()
}
