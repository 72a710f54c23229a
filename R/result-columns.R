# The columns of the tables Morvane returns and writes, declared once: the
# pair table of fitPairs() (with its cis form) and the rows of a scan's
# results file. Each entry is a zero-length vector of the column's type.

pairIdColumns <- list(geneId = character(), variantId = character())

cisColumns <- list(tssDistance = numeric())

fitTableColumns <- list(
  nSamples = integer(), nImputed = integer(), beta0 = numeric(),
  beta1 = numeric(), iterations = integer(), rss = numeric(),
  rssNull = numeric(), fStatistic = numeric(), ratio = numeric(),
  ratioSe = numeric(), log2Afc = numeric(), log2AfcLower = numeric(),
  log2AfcUpper = numeric(), df = integer(), pValue = numeric(),
  converged = logical(), skipReason = character())

# The results file: identifiers, the variant, its distance to the TSS, the
# samples and the counted allele's frequency, then the rest of the fit.
scanColumns <- c(
  pairIdColumns,
  list(chrom = character(), pos = numeric(), ref = character(),
       alt = character()),
  cisColumns, fitTableColumns["nSamples"], list(af = numeric()),
  fitTableColumns[names(fitTableColumns) != "nSamples"])

# A data frame of the named columns, in this order; without rows when
# `columns` holds the declarations themselves.
asTable <- function(columns) {
  structure(columns, class = "data.frame",
            row.names = .set_row_names(length(columns[[1]])))
}
