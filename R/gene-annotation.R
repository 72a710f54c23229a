# The columns that let a gene table be read alone: the gene's chromosome,
# TSS and strand, and its top variant's position, alleles, counted-allele
# frequency and minor-allele counts, as the pairs file and cis mappers'
# gene tables give them.

# `table` (geneRows()) with those columns put beside the gene and the top
# variant: `genes` as checked (strand when given), `variants` with ref and
# alt when known, `X` samples x variants dosages over the study's samples,
# `top` each gene's top variant column (NA without one).
withGeneAnnotation <- function(table, genes, variants, X, top) {
  tested <- which(!is.na(top))
  af <- rep(NA_real_, nrow(table))
  counts <- list(maSamples = rep(NA_integer_, nrow(table)), maCount = rep(NA_real_, nrow(table)))
  if (length(tested)) {
    dosage <- X[, top[tested], drop = FALSE]
    af[tested] <- alleleFrequency(dosage)
    af[is.nan(af)] <- NA
    minor <- minorAlleleCounts(dosage, af[tested])
    counts$maSamples[tested] <- minor$samples
    counts$maCount[tested] <- minor$count
  }
  column <- function(x, name)
    if (is.null(x[[name]])) rep(NA_character_, nrow(x)) else as.character(x[[name]])
  gene <- data.frame(geneChrom = as.character(genes$chrom), tss = genes$tss,
                     strand = column(genes, "strand"), stringsAsFactors = FALSE)
  variant <- data.frame(variantChrom = as.character(variants$chrom[top]),
                        variantPos = variants$pos[top],
                        ref = column(variants, "ref")[top],
                        alt = column(variants, "alt")[top],
                        stringsAsFactors = FALSE)
  first <- c("geneId", "nVariants", "variantId", "tssDistance")
  rest <- setdiff(names(table), first)
  data.frame(table["geneId"], gene, table[c("nVariants", "variantId")], variant,
             table["tssDistance"], af = af, maSamples = counts$maSamples,
             maCount = counts$maCount, table[rest], stringsAsFactors = FALSE,
             row.names = NULL, check.names = FALSE)
}

# Per column of a samples x variants dosage matrix with counted-allele
# frequencies `af`: the minor allele (the counted one unless af > 0.5), the
# samples with a call carrying it (a dosage of it of at least 0.5, one copy
# once rounded) and its count (its dosage summed over them, in sample order).
minorAlleleCounts <- function(dosage, af) {
  flip <- !is.na(af) & af > 0.5
  dosage[, flip] <- 2 - dosage[, flip]
  count <- numeric(ncol(dosage))
  samples <- integer(ncol(dosage))
  for (i in seq_len(nrow(dosage))) {
    d <- dosage[i, ]
    called <- !is.na(d)
    count[called] <- count[called] + d[called]
    samples <- samples + (called & d >= 0.5)
  }
  list(samples = samples, count = count)
}
