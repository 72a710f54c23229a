# Genotypes from PLINK 1 binary files (.bed/.bim/.fam) through BEDMatrix,
# which maps the .bed file and decodes only the variants asked for.

#' Read genotypes from PLINK 1 binary files
#'
#' Reads a `.bed/.bim/.fam` triple as dosages of allele 1, the allele in
#' column 5 of the `.bim` file: that is the allele PLINK writes as ALT when
#' it converts a VCF file, so the dosage counts the same allele as
#' [readVcf()] and the `alt` column is `.bim` column 5, `ref` column 6.
#' Missing calls are `NA`. Sample IDs are the individual IDs (column 2 of the
#' `.fam` file). Only the variants of `region` are decoded.
#'
#' Reading needs the package BEDMatrix.
#'
#' @param path Path of the `.bed` file, or the common prefix of the three
#'   files.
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
#'   g$variants
#' }
#' @export
readPlink <- function(path, region = NULL, samples = NULL) {
  publicGenotypes(readPlinkDosage(path, region, samples))
}

# The genotypes as the scan reads them (see readGenotypeDosage()), which is
# BEDMatrix's own layout.
readPlinkDosage <- function(path, region = NULL, samples = NULL) {
  plink <- openPlink(path)
  files <- plink$files
  bim <- plink$bim
  fam <- plink$fam
  parsed <- parseRegion(region)
  rows <- which(inRegion(parsed, bim$chrom, bim$pos))
  keep <- if (is.null(samples)) seq_len(nrow(fam)) else stats::na.omit(match(samples, fam$sample))
  if (!length(keep)) stopFile(files[3], "none of the requested samples is in the PLINK files")
  # BEDMatrix cannot index no variants at all.
  if (!length(rows)) return(emptyDosage(fam$sample[keep]))
  bed <- BEDMatrix::BEDMatrix(files[1], n = nrow(fam), p = nrow(bim),
                              simple_names = TRUE)
  dosage <- bed[keep, rows, drop = FALSE]
  storage.mode(dosage) <- "double"
  dimnames(dosage) <- list(fam$sample[keep], bim$variantId[rows])
  variants <- bim[rows, c("variantId", "chrom", "pos", "ref", "alt")]
  rownames(variants) <- NULL
  list(dosage = dosage, variants = variants)
}

plinkChromosomes <- function(path) {
  bim <- paste0(sub("\\.(bed|bim|fam)$", "", path), ".bim")
  checkReadable(bim, "PLINK")
  unique(readPlinkTable(bim, 6, c("chrom", "variantId", "cm", "pos", "alt", "ref"))$chrom)
}

# The three files checked, with the .bim and .fam tables.
openPlink <- function(path) {
  needPackage("BEDMatrix", "read PLINK files")
  prefix <- sub("\\.(bed|bim|fam)$", "", path)
  files <- paste0(prefix, c(".bed", ".bim", ".fam"))
  for (f in files) checkReadable(f, "PLINK")
  bim <- readPlinkTable(files[2], 6, c("chrom", "variantId", "cm", "pos", "alt", "ref"))
  fam <- readPlinkTable(files[3], 6, c("family", "sample", "father", "mother", "sex", "phenotype"))
  checkIds(fam$sample, files[3], "individual IDs (column 2)")
  checkIds(bim$variantId, files[2], "variant IDs (column 2)")
  bim$pos <- wholeNumbers(bim$pos, files[2], "4 (position)")
  checkPlinkBed(files[1], nrow(fam), nrow(bim))
  list(files = files, bim = bim, fam = fam)
}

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
