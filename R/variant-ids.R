# Variant identifiers that stay distinct. Splitting multi-allelic sites
# (bcftools norm -m-any) leaves several records with one ID, and that is a
# standard input: those records are named chrom:pos:ref:alt instead, as
# records without an ID are, so that every row of a results file names one
# variant.

# The name chrom:pos:ref:alt, the position written as the whole number it
# is, whether it is held as an integer or a double and whatever the scipen
# option (paste() would write 100000 held as a double "1e+05").
positionName <- function(chrom, pos, ref, alt) {
  paste(chrom, sprintf("%.0f", as.numeric(pos)), ref, alt, sep = ":")
}

# The IDs that more than one record of `variants` carries; said once.
sharedIds <- function(variants, path) {
  ids <- variants$variantId
  shared <- unique(ids[duplicated(ids)])
  if (length(shared)) {
    n <- sum(ids %in% shared)
    message(sprintf("%s: %d records share their ID with another (split multi-allelic sites?), so they are named chrom:pos:ref:alt, e.g. %s",
                    path, n, distinctIds(variants[match(shared[1], ids), ],
                                         shared[1], path)$variantId))
  }
  shared
}

# `variants` with the records whose ID is in `shared` renamed; IDs that are
# still not distinct (the same record twice) are an error.
distinctIds <- function(variants, shared, path) {
  renamed <- variants$variantId %in% shared
  if (any(renamed))
    variants$variantId[renamed] <- positionName(variants$chrom, variants$pos, variants$ref,
                                                variants$alt)[renamed]
  ids <- variants$variantId
  if (anyDuplicated(ids))
    stopFile(path, "records that repeat a variant (its chromosome, position and alleles): %s",
             showValues(unique(ids[duplicated(ids)])))
  variants
}
