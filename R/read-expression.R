# Expression files: the BED layout of cis-eQTL mappers, and a plain genes x
# samples matrix with a separate file of gene locations.

# Annotation columns that some BED files carry between the gene identifier
# and the first sample.
bedAnnotationColumns <- c("length", "strand", "gid", "pid", "score", "name",
                          "gene_name", "gene_type", "group_id",
                          "phenotype_id")

#' Read an expression BED file
#'
#' Reads expression in the BED layout that cis-eQTL mappers share: a header
#' line `#chr start end gene_id`, optionally annotation columns such as
#' `length` or `strand`, then one column per sample; one gene a line. The
#' file may be plain, gzip- or bgzip-compressed (recognised by its contents,
#' not its name). As in those tools, `start` is the 0-based TSS, so the
#' 1-based TSS that positions are compared with is `start + 1`.
#'
#' Sample columns begin at the first column after the fourth that is neither
#' a known annotation column nor text; when `samples` is given, at the first
#' column named after one of them.
#'
#' @param path Path of the BED file.
#' @param samples Optional sample identifiers (for example those of the
#'   genotype file) used to find where the sample columns begin.
#' @return A list with `expression`, a genes x samples numeric matrix with
#'   gene identifiers and sample names as dimnames, and `genes`, a data frame
#'   with `geneId`, `chrom`, `tss` (1-based), `strand` when the file has
#'   one and `geneName` when it has a `gene_name` (or else a `name`)
#'   column.
#' @examples
#' bed <- system.file("extdata", "expression.bed.gz", package = "Morvane")
#' x <- readExpressionBed(bed)
#' dim(x$expression)
#' head(x$genes)
#' @export
readExpressionBed <- function(path, samples = NULL) {
  table <- readTextTable(path, "expression")
  header <- names(table)
  if (ncol(table) < 5 || !grepl("^#?chr", header[1], ignore.case = TRUE) ||
      !identical(tolower(header[2:3]), c("start", "end")))
    stopFile(path, "not an expression BED file: the header must begin with \"#chr start end gene_id\", then the samples")
  first <- firstSampleColumn(table, samples)
  if (is.na(first)) stopFile(path, "the expression BED file has no sample columns")
  geneIds <- table[[4]]
  checkIds(geneIds, path, "gene identifiers")
  checkIds(header[first:ncol(table)], path, "sample names in the header")
  chrom <- table[[1]]
  if (anyNA(chrom)) stopFile(path, "missing chromosome on line %d", which(is.na(chrom))[1] + 1L)
  start <- wholeNumbers(table[[2]], path, header[2])
  if (any(start < 0)) stopFile(path, "negative start on line %d", which(start < 0)[1] + 1L)
  genes <- data.frame(geneId = geneIds, chrom = chrom, tss = start + 1,
                      stringsAsFactors = FALSE)
  annotation <- tolower(header[seq_len(first - 1)])
  strand <- match("strand", annotation)
  if (!is.na(strand)) genes$strand <- table[[strand]]
  # The gene's name for plots and tables, from the first name column.
  named <- match(c("gene_name", "name"), annotation)
  named <- named[!is.na(named)][1]
  if (!is.na(named)) genes$geneName <- as.character(table[[named]])
  expression <- numericColumns(table, first:ncol(table), path, "expression")
  rownames(expression) <- geneIds
  list(expression = expression, genes = genes)
}

firstSampleColumn <- function(table, samples) {
  candidates <- seq_len(ncol(table))[-(1:4)]
  if (!is.null(samples)) {
    hit <- candidates[names(table)[candidates] %in% samples]
    if (length(hit)) return(hit[1])
  }
  for (j in candidates) {
    if (tolower(names(table)[j]) %in% bedAnnotationColumns) next
    text <- table[[j]]
    value <- suppressWarnings(as.numeric(text))
    if (all(is.na(text) | !is.na(value) | text == "NaN")) return(j)
  }
  NA_integer_
}

#' Read a plain matrix of expression or genotypes
#'
#' Reads a tab-delimited matrix with a header line of sample identifiers and
#' one row per gene or variant, the first column holding its identifier:
#' genes x samples for expression, variants x samples (dosages of the counted
#' allele, `NA` for missing) for genotypes. Plain or gzip-compressed. The
#' positions come from a separate file read by [readLocations()].
#'
#' @param path Path of the matrix file.
#' @param what What the values are, for messages (`"expression"` or
#'   `"genotype"`).
#' @return A numeric matrix with identifiers as row names and sample names as
#'   column names.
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
#' m <- readTextMatrix(matrixFile)
#' identical(m, expr$expression)
#' @export
readTextMatrix <- function(path, what = "expression") {
  table <- readTextTable(path, what)
  ids <- table[[1]]
  checkIds(ids, path, sprintf("row identifiers (first column)"))
  checkIds(names(table)[-1], path, "sample names in the header")
  values <- numericColumns(table, 2:ncol(table), path, what)
  rownames(values) <- ids
  values
}
