# Minimum minor-allele frequency and count, the filters users expect before
# variants are fitted: both off by default, so that results do not change
# unless asked.

noAlleleFilters <- c(maf = 0, mac = 0)

# Which variants (columns of a samples x variants dosage matrix) pass the
# filters, counted over the samples with a call: the minor-allele frequency
# min(af, 1 - af) and count (that frequency times twice the calls) at least
# the minimum. With both filters off every variant passes.
passesAlleleFilters <- function(dosage, filters) {
  if (all(filters == 0)) return(rep(TRUE, ncol(dosage)))
  af <- alleleFrequency(dosage)
  maf <- pmin(af, 1 - af)
  mac <- maf * 2 * colSums(!is.na(dosage))
  # The count is a sum of dosages, rebuilt from the frequency: a whole count
  # may come back one rounding below itself.
  unname(!is.na(maf) & maf >= filters[["maf"]] &
           mac >= filters[["mac"]] * (1 - 1e-12))
}

# The message counting the pairs the filters left out.
filterSummary <- function(leftOut, total, filters) {
  if (!leftOut) return(invisible())
  below <- c(if (filters[["maf"]] > 0) sprintf("frequency below %g", filters[["maf"]]),
             if (filters[["mac"]] > 0) sprintf("count below %g", filters[["mac"]]))
  message(sprintf("Left out %s of %s pairs whose variant has a minor-allele %s",
                  countText(leftOut), countText(total),
                  paste(below, collapse = " or ")))
}
