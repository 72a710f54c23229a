# Location files that go with plain text matrices: where each gene's TSS and
# each variant lie.

#' Read a file of gene or variant locations
#'
#' Reads the positions that go with a plain matrix read by [readTextMatrix()]:
#' a tab-delimited table with a header line. Gene locations have the columns
#' `geneId`, `chrom` and `tss` (1-based), or `start` and `end` in BED
#' convention with an optional `strand` from which the TSS is derived (see
#' [cisWindows()]). Variant locations have `variantId`, `chrom` and `pos`
#' (1-based), and optionally `ref` and `alt`, the counted allele being `alt`.
#' Other columns are kept as they are.
#'
#' @param path Path of the location file.
#' @param what `"genes"` or `"variants"`.
#' @return A data frame with the columns above, positions as numbers.
#' @examples
#' # The bundled expression as a plain matrix with a gene location file.
#' expr <- readExpressionBed(system.file("extdata", "expression.bed.gz",
#'                                       package = "Morvane"))
#' matrixFile <- tempfile(fileext = ".txt")
#' locationFile <- tempfile(fileext = ".txt")
#' utils::write.table(data.frame(geneId = rownames(expr$expression),
#'                               expr$expression, check.names = FALSE),
#'                    matrixFile, sep = "\t", quote = FALSE, row.names = FALSE)
#' utils::write.table(expr$genes, locationFile, sep = "\t", quote = FALSE,
#'                    row.names = FALSE)
#' genes <- readLocations(locationFile, "genes")
#' head(genes)
#' @export
readLocations <- function(path, what = c("genes", "variants")) {
  what <- match.arg(what)
  table <- readTextTable(path, sprintf("%s location", substr(what, 1, nchar(what) - 1)))
  id <- if (what == "genes") "geneId" else "variantId"
  positions <- if (what == "genes") {
    if ("tss" %in% names(table)) "tss" else c("start", "end")
  } else "pos"
  missing <- setdiff(c(id, "chrom", positions), names(table))
  if (length(missing))
    stopFile(path, "the %s location file lacks the column%s %s (the header must name %s)",
             substr(what, 1, nchar(what) - 1), if (length(missing) > 1) "s" else "",
             showValues(missing),
             paste(c(id, "chrom", if (what == "genes") "tss (or start and end)" else "pos"),
                   collapse = ", "))
  checkIds(table[[id]], path, sprintf("%s identifiers", substr(what, 1, nchar(what) - 1)))
  if (anyNA(table$chrom)) stopFile(path, "missing chromosome on line %d",
                                   which(is.na(table$chrom))[1] + 1L)
  for (column in positions) table[[column]] <- wholeNumbers(table[[column]], path, column)
  table
}
