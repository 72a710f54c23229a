# Genotypes from PLINK 1 binary files (.bed/.bim/.fam) through BEDMatrix,
# which maps the .bed file and decodes only the variants asked for.

#' Read genotypes from PLINK 1 binary files
#'
#' Reads a `.bed/.bim/.fam` triple as dosages of allele 1, the allele in
#' column 5 of the `.bim` file, which the `alt` column gives (`ref` is
#' column 6). Which allele that is depends on how the files were made:
#' plink2, and plink1.9 with `--keep-allele-order`, keep a VCF file's ALT
#' there, but plink1.9 without that option puts the minor allele (in the
#' converted samples) in column 5, so that for many variants the dosage
#' counts the VCF's REF. To count the allele a VCF run counts, convert with
#' `--keep-allele-order`, or name the allele to count with `countedAlleles`
#' (for example `bcftools query -f '%ID\t%ALT\n' study.vcf.gz`): a variant
#' whose named allele is column 6 has its dosage counted the other way
#' (2 - dosage) and its `ref` and `alt` swapped.
#'
#' Missing calls are `NA`. Sample IDs are the individual IDs (column 2 of the
#' `.fam` file). A variant whose ID is `.`, or shared with another variant
#' (as after splitting multi-allelic sites), is named `chrom:pos:ref:alt`.
#' Only the variants of `region` are decoded.
#'
#' Reading needs the package BEDMatrix.
#'
#' @param path Path of the `.bed` file, or the common prefix of the three
#'   files.
#' @param countedAlleles Optional: the allele to count for each variant, as
#'   a file of two whitespace-separated columns without a header (variant ID
#'   as in the `.bim` file, allele) or a data frame with columns `variantId`
#'   and `allele`. Every variant must be named, with one of its two alleles.
#' @inheritParams readVcf
#' @inherit readVcf return
#' @examples
#' # A PLINK triple of two variants and four samples, written by hand: two
#' # bits per sample, the first sample lowest; 00 is two copies of allele 1,
#' # 10 one, 11 none and 01 a missing call.
#' prefix <- file.path(tempdir(), "tiny")
#' writeLines(c("chr1\tv1\t0\t1000\tG\tA", "chr1\tv2\t0\t2000\tT\tC"),
#'            paste0(prefix, ".bim"))
#' writeLines(sprintf("f%d s%d 0 0 0 -9", 1:4, 1:4), paste0(prefix, ".fam"))
#' writeBin(as.raw(c(0x6c, 0x1b, 0x01, 0x78, 0x8b)), paste0(prefix, ".bed"))
#' if (requireNamespace("BEDMatrix", quietly = TRUE)) {
#'   g <- readPlink(prefix)
#'   print(g$genotypes)  # v1: 2 1 0 NA; v2: 0 1 2 1
#'   # Counting A for v1 (column 6) instead of G.
#'   readPlink(prefix, countedAlleles = data.frame(variantId = c("v1", "v2"),
#'                                                 allele = c("A", "T")))
#' }
#' @export
readPlink <- function(path, region = NULL, samples = NULL, countedAlleles = NULL) {
  publicGenotypes(readPlinkDosage(path, region, samples, countedAlleles = countedAlleles))
}

# The genotypes as the scan reads them (see readGenotypeDosage()), which is
# BEDMatrix's own layout. `opened`: what openPlink() found, when the caller
# has already opened the files (cut to the region with openedForRegion()).
readPlinkDosage <- function(path, region = NULL, samples = NULL, opened = NULL,
                            countedAlleles = NULL) {
  plink <- if (is.list(opened)) opened else openPlink(path, countedAlleles)
  prefix <- sub("\\.(bed|bim|fam)$", "", path)
  read <- function(rows, keep)
    BEDMatrix::BEDMatrix(paste0(prefix, ".bed"), n = length(plink$samples),
                         p = plink$nVariants, simple_names = TRUE)[keep, rows, drop = FALSE]
  readSites(plink, region, samples, paste0(prefix, ".fam"), read)
}

# The three files checked, with what reading them by region needs: the
# individual IDs, the number of variants, and the variants (see
# plinkSites()).
openPlink <- function(path, countedAlleles = NULL) {
  needPackage("BEDMatrix", "read PLINK files")
  prefix <- sub("\\.(bed|bim|fam)$", "", path)
  files <- paste0(prefix, c(".bed", ".bim", ".fam"))
  for (f in files) checkReadable(f, "PLINK")
  bim <- readPlinkTable(files[2], 6, c("chrom", "variantId", "cm", "pos", "alt", "ref"))
  fam <- readPlinkTable(files[3], 6, c("family", "sample", "father", "mother", "sex", "phenotype"))
  checkIds(fam$sample, files[3], "individual IDs (column 2)")
  bim$pos <- wholeNumbers(bim$pos, files[2], "4 (position)")
  checkPlinkBed(files[1], nrow(fam), nrow(bim))
  sites <- plinkSites(data.frame(index = seq_len(nrow(bim)), bim[c("variantId", "chrom", "pos", "ref", "alt")]),
                      files[2], countedAlleles)
  list(samples = fam$sample, nVariants = nrow(bim), sites = sites,
       chromosomes = unique(bim$chrom))
}

# The decoded dosages of a region of a PLINK 1 or 2 file set opened as
# `plink` (openPlink(), openPgen()), samples x variants in the order asked
# for: `read(rows, keep)` decodes rows of the file for samples `keep`
# (positions in the sample file).
readSites <- function(plink, region, samples, sampleFile, read) {
  sites <- plink$sites
  sites <- sites[inRegion(parseRegion(region), sites$chrom, sites$pos), , drop = FALSE]
  keep <- if (is.null(samples)) seq_along(plink$samples)
          else stats::na.omit(match(samples, plink$samples))
  if (!length(keep)) stopFile(sampleFile, "none of the requested samples is in the PLINK files")
  if (!nrow(sites)) return(emptyDosage(plink$samples[keep]))
  dosage <- read(sites$index, keep)
  storage.mode(dosage) <- "double"
  if (any(sites$flip)) dosage[, sites$flip] <- 2 - dosage[, sites$flip]
  dimnames(dosage) <- list(plink$samples[keep], sites$variantId)
  variants <- sites[c("variantId", "chrom", "pos", "ref", "alt")]
  rownames(variants) <- NULL
  list(dosage = dosage, variants = variants)
}

# The variants of a PLINK 1 or 2 file set as its readers give them: `index`
# (row of the file), `variantId`, `chrom`, `pos`, `ref`, `alt` (the counted
# allele) and `flip` (the file's dosage counts `ref`, and is taken from 2).
# `table` gives the rows with `alt` the allele the file's dosage counts;
# `countedAlleles` (see readPlink()) may turn some round. IDs that are "."
# or shared are named apart (see distinctIds()).
plinkSites <- function(table, path, countedAlleles) {
  table$flip <- rep(FALSE, nrow(table))
  if (!is.null(countedAlleles)) {
    counted <- readCountedAlleles(countedAlleles)
    key <- paste(counted$variantId, counted$allele, sep = "\r")
    asIs <- paste(table$variantId, table$alt, sep = "\r") %in% key
    turned <- paste(table$variantId, table$ref, sep = "\r") %in% key
    bad <- asIs == turned
    if (any(bad))
      stopFile(countedFileName(countedAlleles), "%s the allele to count for %d variant%s of %s: %s",
               if (all(asIs[bad])) "names both alleles as" else "does not name",
               sum(bad), if (sum(bad) > 1) "s" else "", path,
               showValues(table$variantId[bad]))
    table$flip <- turned
    ref <- table$ref
    table$ref[turned] <- table$alt[turned]
    table$alt[turned] <- ref[turned]
  }
  unnamed <- is.na(table$variantId) | table$variantId == "."
  table$variantId[unnamed] <- positionName(table$chrom, table$pos, table$ref,
                                           table$alt)[unnamed]
  distinctIds(table, sharedIds(table, path), path)
}

readCountedAlleles <- function(x) {
  if (is.data.frame(x)) {
    if (!all(c("variantId", "allele") %in% names(x)))
      stopArgument("countedAlleles", "needs the columns `variantId` and `allele`")
    return(data.frame(variantId = as.character(x$variantId),
                      allele = as.character(x$allele), stringsAsFactors = FALSE))
  }
  checkReadable(x, "counted-allele")
  table <- quietFread(x, "counted-allele", header = FALSE, na.strings = NULL)
  if (ncol(table) < 2)
    stopFile(x, "needs two whitespace-separated columns: variant ID and the allele to count")
  data.frame(variantId = table[[1]], allele = table[[2]], stringsAsFactors = FALSE)
}

countedFileName <- function(x) if (is.character(x)) x else "`countedAlleles`"

readPlinkTable <- function(path, columns, names) {
  table <- quietFread(path, "PLINK", header = FALSE, na.strings = NULL)
  if (ncol(table) != columns)
    stopFile(path, "must have %d whitespace-separated columns, not %d", columns,
             ncol(table))
  names(table) <- names
  table
}

# BEDMatrix trusts the .bed file's size; a truncated or sample-major file is
# refused here with a message that says so.
checkPlinkBed <- function(path, nSamples, nVariants) {
  magic <- readBytes(path, 0, 3)
  if (!identical(magic[1:2], as.raw(c(0x6c, 0x1b))))
    stopFile(path, "not a PLINK 1 .bed file")
  if (magic[3] != as.raw(1))
    stopFile(path, "a sample-major PLINK .bed file; rewrite it variant-major with plink --make-bed")
  expected <- 3 + nVariants * ceiling(nSamples / 4)
  if (file.size(path) != expected)
    stopFile(path, "has %.0f bytes, but %d samples and %d variants need %.0f: the .bed file does not match its .fam and .bim files, or is truncated",
             file.size(path), nSamples, nVariants, expected)
}
