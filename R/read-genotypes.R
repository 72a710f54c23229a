# One entry for genotype files of any supported kind, told apart by name
# and contents: VCF/BCF, PLINK 1 or PLINK 2, or a text matrix with a
# separate file of variant locations. Inside the package genotypes travel samples x
# variants, as the compiled fit reads them; the public readers turn them
# variants x samples once, at their boundary.

#' Read genotypes from a VCF/BCF, PLINK or text file
#'
#' Dispatches on the file: names ending in `.vcf`, `.vcf.gz`, `.vcf.bgz` or
#' `.bcf` (or contents that begin as VCF or BCF do) go to [readVcf()]; a
#' `.bed` file, or a prefix with `.bed/.bim/.fam` files, to [readPlink()]; a
#' `.pgen` file, or a prefix with `.pgen/.pvar/.psam` files, to
#' [readPgen()]; anything else is a variants x samples text matrix
#' ([readTextMatrix()]) whose positions come from `locations`
#' ([readLocations()]).
#'
#' @inheritParams readVcf
#' @param path Path of the genotype file (or PLINK prefix).
#' @param locations For a text matrix, the path of its variant location file
#'   (or a data frame of the same columns).
#' @param countedAlleles For PLINK files, the allele to count for each
#'   variant (see [readPlink()]).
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
readGenotypes <- function(path, region = NULL, samples = NULL, locations = NULL,
                          countedAlleles = NULL) {
  format <- genotypeFormat(path, locations)
  checkCountedAlleles(countedAlleles, format)
  switch(format,
         vcf = readVcf(path, region, samples),
         plink = readPlink(path, region, samples, countedAlleles),
         pgen = readPgen(path, region, samples, countedAlleles),
         text = readGenotypeText(path, locations, region, samples))
}

checkCountedAlleles <- function(countedAlleles, format) {
  if (!is.null(countedAlleles) && !format %in% c("plink", "pgen"))
    stopArgument(NULL, "counted alleles can be named for PLINK files only; a VCF file's dosage counts its ALT allele")
}

# list(dosage = samples x variants double matrix with sample and variant IDs
# as dimnames, variants = data frame of variantId, chrom, pos, ref, alt, one
# row per dosage column). Samples come in the order of `samples` (those in
# the file), or the file's. `opened`: see readVcfDosage(), readPlinkDosage().
readGenotypeDosage <- function(path, region = NULL, samples = NULL,
                               locations = NULL,
                               format = genotypeFormat(path, locations),
                               opened = NULL, countedAlleles = NULL) {
  switch(format,
         vcf = readVcfDosage(path, region, samples, opened),
         plink = readPlinkDosage(path, region, samples, opened, countedAlleles),
         pgen = readPgenDosage(path, region, samples, opened, countedAlleles),
         text = readTextDosage(path, locations, region, samples))
}

# A genotype file read whole (a VCF without index, a text matrix), as
# readVcfWhole() gives it.
readWholeGenotypes <- function(path, region, samples, locations, format) {
  if (format == "vcf") return(readVcfWhole(path, region, samples))
  heldDosage(readGenotypeDosage(path, region, samples, locations, format))
}

# A read's dosages (readGenotypeDosage()) handed over as readVcfWhole()
# hands them: dosage(rows, columns), the whole matrix without a copy.
heldDosage <- function(read) {
  list(samples = rownames(read$dosage), variants = read$variants,
       dosage = function(rows, columns) {
         if (missing(rows) && missing(columns)) read$dosage
         else read$dosage[rows, columns, drop = FALSE]
       })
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
    stopArgument(NULL, "the genotype file must be given as one path")
  if (grepl("\\.(vcf|vcf\\.gz|vcf\\.bgz|bcf)$", path, ignore.case = TRUE))
    return("vcf")
  if (grepl("\\.(bed|bim|fam)$", path)) return("plink")
  if (grepl("\\.(pgen|pvar|pvar\\.zst|psam)$", path)) return("pgen")
  if (!file.exists(path)) {
    sets <- c(plink = file.exists(paste0(path, ".bed")),
              pgen = file.exists(paste0(path, ".pgen")))
    if (all(sets))
      stopFile(path, "is the prefix of both PLINK 1 (.bed) and PLINK 2 (.pgen) files; name the .bed or the .pgen file")
    if (any(sets)) return(names(sets)[sets])
  }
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
# `held`: the chromosomes of the genotype file.
reportAbsentChromosomes <- function(genes, genotypeFile, held) {
  absent <- !normaliseChrom(genes$chrom) %in% normaliseChrom(held)
  if (any(absent))
    message(sprintf("%d of the %d genes lie on chromosomes without variants in %s (%s), so they have no pairs",
                    sum(absent), nrow(genes), genotypeFile,
                    paste(unique(genes$chrom[absent]), collapse = ", ")))
  invisible()
}
