# The nominal cut of linear mappers' nominal pass: only the pairs whose
# p-value is at most the threshold are kept, so that a whole-genome scan's
# file holds the pairs that matter rather than every pair.

# The rows of a table whose pValue is at most the threshold; pairs not
# fitted (pValue NA) are left out with the rest.
nominalRows <- function(table, pThreshold) {
  if (is.null(pThreshold) || is.null(table)) return(table)
  kept <- which(!is.na(table$pValue) & table$pValue <= pThreshold)
  if (length(kept) == nrow(table)) table else sliceRows(table, kept)
}

# The message saying how many pairs the threshold kept.
reportNominal <- function(kept, fitted, pThreshold) {
  if (!is.null(pThreshold))
    message(sprintf("Kept %s of %s pairs with pValue <= %g", countText(kept),
                    countText(fitted), pThreshold))
  invisible()
}
