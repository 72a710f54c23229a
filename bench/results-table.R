# A results table of the whole-study shape (22 columns: identifiers,
# positions, counts, fitted values, flags) with `n` rows drawn at random.
# Sourced by the bench scripts that write results files.
wholeStudyResults <- function(n) {
  data.frame(
    geneId = sprintf("ENSG%011d", sort(sample(600, n, TRUE))),
    variantId = sprintf("chr1_%d_A_G", sample(1e8, n)), chrom = "chr1",
    pos = as.double(sample(1e8, n)), ref = "A", alt = "G",
    tssDistance = as.double(sample(-1e6:1e6, n)), nSamples = 358L, af = runif(n),
    nImputed = 0L, beta0 = rnorm(n, 10), beta1 = rnorm(n), iterations = 4L,
    rss = rexp(n) * 10, rssNull = rexp(n) * 10, fStatistic = rexp(n),
    ratio = rnorm(n) / 10, ratioSe = rexp(n) / 20, df = 304L, pValue = runif(n),
    converged = TRUE, skipReason = NA_character_, stringsAsFactors = FALSE)
}
