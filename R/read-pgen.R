# Genotypes from PLINK 2 files (.pgen/.pvar/.psam) through pgenlibr, which
# decodes only the variants asked for: hard calls or dosages of the ALT
# allele.

#' Read genotypes from PLINK 2 files
#'
#' Reads a `.pgen/.pvar/.psam` set as dosages of the ALT allele of the
#' `.pvar` file (the `alt` column; `ref` is its REF): the stored dosages
#' where the file has them (PLINK 2 keeps them to 1/16384), the hard calls
#' otherwise, `NA` where missing. plink2 keeps a VCF file's REF and ALT as
#' they are, so the dosage counts the allele [readVcf()] counts, unless the
#' files were made with options that change REF (such as `--maj-ref` or
#' `--ref-from-fa`); `countedAlleles` names the allele to count then (see
#' [readPlink()]). Like PLINK 2, every call is read as diploid: a haploid
#' call counts 0 or 2.
#'
#' Records with more than one ALT allele, or none, are skipped, with a
#' message giving their count. Sample IDs are the `IID` column of the
#' `.psam` file (or column 2 of a `.fam`-like one without a header). The
#' `.pvar` file may be compressed (gzip or Zstandard, `.pvar.zst`); a
#' variant whose ID is `.`, or shared with another, is named
#' `chrom:pos:ref:alt`. Only the variants of `region` are decoded.
#'
#' Reading needs the package pgenlibr.
#'
#' @param path Path of the `.pgen` file, or the common prefix of the three
#'   files.
#' @inheritParams readPlink
#' @inherit readVcf return
#' @examples
#' vcf <- system.file("extdata", "genotypes.vcf.gz", package = "Morvane")
#' prefix <- file.path(tempdir(), "example")
#' if (nzchar(Sys.which("plink2")) && requireNamespace("pgenlibr", quietly = TRUE) &&
#'     system2("plink2", c("--vcf", vcf, "--make-pgen", "--out", prefix),
#'             stdout = FALSE) == 0) {
#'   g <- readPgen(prefix, region = "chr2:1-200000")
#'   dim(g$genotypes)
#' }
#' @export
readPgen <- function(path, region = NULL, samples = NULL, countedAlleles = NULL) {
  publicGenotypes(readPgenDosage(path, region, samples, countedAlleles = countedAlleles))
}

# The genotypes as the scan reads them (see readGenotypeDosage()).
# `opened`: what openPgen() found, when the caller has already opened the
# files (cut to the region with openedForRegion()).
readPgenDosage <- function(path, region = NULL, samples = NULL, opened = NULL,
                           countedAlleles = NULL) {
  pgen <- if (is.list(opened)) opened else openPgen(path, countedAlleles)
  files <- pgenFiles(path)
  # pgenlibr's entry points, like vcfppR's, store R's random-number state
  # on return (see withRandomSeedKept()).
  read <- function(rows, keep)
    withRandomSeedKept(pgenRows(files[1], length(pgen$samples), rows, keep))
  readSites(pgen, region, samples, files[3], read)
}

# The dosages of variants `rows` for the samples `keep` (in that order).
pgenRows <- function(path, nSamples, rows, keep) {
  # pgenlibr takes the samples in file order.
  sorted <- sort(keep)
  damaged <- function(e) stopFile(path, "cannot be read, damaged or truncated: %s",
                                  oneLine(conditionMessage(e)))
  handle <- tryCatch(pgenlibr::NewPgen(path, raw_sample_ct = nSamples,
                                       sample_subset = sorted), error = damaged)
  on.exit(pgenlibr::ClosePgen(handle))
  tryCatch(pgenlibr::ReadList(handle, rows, meanimpute = FALSE),
           error = damaged)[match(keep, sorted), , drop = FALSE]
}

# The .pgen file and its companions; the .pvar may be compressed.
pgenFiles <- function(path) {
  prefix <- sub("\\.(pgen|pvar|pvar\\.zst|psam)$", "", path)
  pvar <- paste0(prefix, c(".pvar", ".pvar.zst"))
  c(paste0(prefix, ".pgen"),
    if (file.exists(pvar[2]) && !file.exists(pvar[1])) pvar[2] else pvar[1],
    paste0(prefix, ".psam"))
}

# The three files checked, with what reading them by region needs: the
# sample IDs, the number of variants, and the biallelic variants (see
# plinkSites()); the others are counted in a message.
openPgen <- function(path, countedAlleles = NULL) {
  needPackage("pgenlibr", "read PLINK 2 files")
  files <- pgenFiles(path)
  for (f in files) checkReadable(f, "PLINK 2")
  samples <- readPsam(files[3])
  table <- pvarTable(files[2])
  n <- nrow(table)
  counts <- withRandomSeedKept(pgenCounts(files[1]))
  if (!identical(as.numeric(counts), as.numeric(c(length(samples), n))))
    stopFile(files[1], "holds %.0f samples and %.0f variants, but %s lists %d samples and %s %.0f variants: the files do not belong together",
             counts[1], counts[2], basename(files[3]), length(samples),
             basename(files[2]), n)
  kept <- singleAlt(table$alt)
  if (any(!kept))
    message(skippedRecordsText(sum(!kept), files[2]))
  table <- table[kept, , drop = FALSE]
  list(samples = samples, nVariants = n,
       sites = plinkSites(table, files[2], countedAlleles),
       chromosomes = unique(table$chrom))
}

# The samples and variants a .pgen file holds.
pgenCounts <- function(path) {
  handle <- tryCatch(pgenlibr::NewPgen(path),
                     error = function(e) stopFile(path, "cannot be read as a .pgen file: %s",
                                                  oneLine(conditionMessage(e))))
  on.exit(pgenlibr::ClosePgen(handle))
  c(pgenlibr::GetRawSampleCt(handle), pgenlibr::GetVariantCt(handle))
}

# The variants of a .pvar file in its order: index, variantId, chrom, pos,
# ref, alt (all ALT alleles, comma-separated). The usual text layout (a
# "#CHROM" header line, plain or gzip) is read as a table; any other
# (Zstandard, or .bim-like without a header) through pgenlibr, one variant
# at a time.
pvarTable <- function(path) {
  table <- pvarText(path)
  if (!is.null(table)) return(table)
  withRandomSeedKept(pvarRecords(path))
}

pvarRecords <- function(path) {
  pvar <- tryCatch(pgenlibr::NewPvar(path), error = function(e)
    stopFile(path, "cannot be read as a PLINK 2 variant file: %s",
             oneLine(conditionMessage(e))))
  on.exit(pgenlibr::ClosePvar(pvar))
  n <- pgenlibr::GetVariantCt(pvar)
  each <- function(get, type) vapply(seq_len(n), function(i) get(pvar, i), type)
  alleles <- each(pgenlibr::GetAlleleCt, integer(1))
  alt <- each(function(p, i) paste(vapply(seq_len(alleles[i] - 1L) + 1L, function(a)
    pgenlibr::GetAlleleCode(p, i, a), character(1)), collapse = ","), character(1))
  data.frame(index = seq_len(n),
             variantId = each(pgenlibr::GetVariantId, character(1)),
             chrom = each(pgenlibr::GetVariantChrom, character(1)),
             pos = as.numeric(each(pgenlibr::GetVariantPos, numeric(1))),
             ref = each(function(p, i) pgenlibr::GetAlleleCode(p, i, 1L), character(1)),
             alt = alt, stringsAsFactors = FALSE)
}

# NULL when the file is not text with a "#CHROM" header line.
pvarText <- function(path) {
  if (!isGzip(path) && !isTextStart(path)) return(NULL)
  con <- gzfile(path, "r")
  meta <- 0
  repeat {
    line <- readLines(con, 1, warn = FALSE)
    if (!length(line) || !startsWith(line, "##")) break
    meta <- meta + 1
  }
  close(con)
  if (!length(line) || !startsWith(line, "#CHROM")) return(NULL)
  plain <- plainCopy(path)
  if (isTRUE(attr(plain, "temporary"))) on.exit(unlink(plain))
  table <- quietFread(path, "PLINK 2 variant", plain, skip = meta, header = TRUE,
                      na.strings = NULL, sep = "\t")
  names(table)[1] <- "CHROM"
  missing <- setdiff(c("CHROM", "POS", "ID", "REF", "ALT"), names(table))
  if (length(missing))
    stopFile(path, "the .pvar header lacks the column%s %s", if (length(missing) > 1) "s" else "",
             showValues(missing))
  data.frame(index = seq_len(nrow(table)), variantId = table$ID, chrom = table$CHROM,
             pos = wholeNumbers(table$POS, path, "POS") , ref = table$REF,
             alt = table$ALT, stringsAsFactors = FALSE)
}

# Whether the file begins with a printable character, as a text .pvar does
# (a Zstandard one begins with its magic number).
isTextStart <- function(path) {
  first <- readBytes(path, 0, 1)
  length(first) == 1 && first >= as.raw(0x09) && first < as.raw(0x80)
}

# Sample IDs from a .psam file: the IID column under a header line that
# begins with "#FID" or "#IID", or column 2 of a .fam-like file.
readPsam <- function(path) {
  lines <- readLines(path, warn = FALSE)
  lines <- lines[nzchar(trimws(lines)) & !startsWith(lines, "##")]
  fields <- strsplit(trimws(lines), "[ \t]+")
  if (length(fields) && fields[[1]][1] %in% c("#FID", "#IID")) {
    column <- match("IID", sub("^#", "", fields[[1]]))
    if (is.na(column)) stopFile(path, "the .psam header has no IID column")
    fields <- fields[-1]
  } else column <- 2L
  ids <- vapply(fields, function(f) if (length(f) >= column) f[column] else NA_character_,
                character(1))
  if (!length(ids)) stopFile(path, "the .psam file lists no samples")
  checkIds(ids, path, "sample IDs (IID)")
  ids
}
