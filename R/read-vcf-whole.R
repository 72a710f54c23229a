# A VCF or BCF file without an index read whole: in compiled code
# (src/genotypes/vcf_whole_read.cpp) wherever it can decide the file as the
# R reader (readVcfRecords()) would, else by the R reader, whose messages
# and errors are the package's. The compiled read parses every record, so
# it is also the check that a text file has no record htslib cannot parse.

# list(samples, variants, dosage): the samples kept (those of `samples` in
# the file, in that order, or the file's), the variant table of the
# records in `region` (readVcfDosage()'s), and dosage(rows, columns), the
# samples x variants matrix of those rows and columns (all by default),
# made once and only when asked for, so that a study keeps one copy of
# the part it uses.
readVcfWhole <- function(path, region = NULL, samples = NULL) {
  header <- openVcf(path)
  compiled <- compiledVcfWhole(path, header, parseRegion(region), samples)
  if (!is.null(compiled)) return(compiled)
  heldDosage(readVcfRecords(path, region, samples))
}

# What readVcfWhole() gives, read in compiled code; NULL when the R reader
# must read the file (htslib not built in, or anything it decides itself).
compiledVcfWhole <- function(path, header, parsed, samples) {
  if (!compiledFacts()$htslib || !isTRUE(getOption("morvane.compiledVcfRead", TRUE)))
    return(NULL)
  keep <- header$samples
  if (!is.null(samples)) keep <- samples[samples %in% header$samples]
  if (!length(keep)) stopFile(path, "none of the requested samples is in the VCF file")
  # htslib's list of samples, as the R reader gives it (a comma would split
  # a name: then every sample is read).
  subset <- if (!is.null(samples) && !any(grepl(",", keep)))
    paste(keep, collapse = ",") else "-"
  read <- vcfWholeRead(path, subset, header$hasDs)
  if (read$status != 0L) return(NULL)
  skipped <- read$total - length(read$pos)
  if (skipped > 0) message(skippedRecordsText(skipped, path))
  variants <- vcfVariants(read$chrom, read$pos, read$id, read$ref, read$alt)
  variants <- distinctIds(variants, sharedIds(variants, path), path)
  inside <- which(inRegion(parsed, variants$chrom, variants$pos))
  variants <- variants[inside, , drop = FALSE]
  rownames(variants) <- NULL
  values <- read$values
  nRead <- length(read$samples)
  at <- match(keep, read$samples)
  list(samples = keep, variants = variants,
       dosage = function(rows = seq_along(keep), columns = seq_len(nrow(variants))) {
         dosage <- vcfWholeDosage(values, nRead, as.integer(at[rows]),
                                  as.integer(inside[columns]))
         dimnames(dosage) <- list(keep[rows], variants$variantId[columns])
         dosage
       })
}

# The compiled read, stepped a tenth of a second at a time so that an
# interrupt is taken between steps. htslib inflates a bgzipped file's
# blocks on three threads beside the one that parses.
vcfWholeRead <- function(path, subset, hasDs) {
  read <- vcfWholeStart(path, subset, hasDs, 3L)
  while (vcfWholeStep(read, 100L) == 4L) {}
  vcfWholeResult(read)
}
