# Covariate files: covariates x samples as cis mappers write them, or the
# transposed layout, told apart by which side carries the sample IDs.

#' Read a covariate file
#'
#' Reads a text table of covariates, plain or gzip-compressed, tab- or
#' space-delimited. The usual layout is covariates x samples: the first
#' column holds the covariate names and the header the sample IDs. A samples x
#' covariates table (sample IDs in the first column, covariate names in the
#' header) is recognised by its IDs when `samples` is given: the layout is
#' the one whose IDs match more of `samples`, and a table whose header and
#' first column match equally is an error. Values must be numeric.
#'
#' @param path Path of the covariate file.
#' @param samples Sample identifiers of the study (for example the columns of
#'   the expression file), or `NULL` to take the covariates x samples layout.
#' @return A samples x covariates numeric matrix with sample IDs as row names
#'   and covariate names as column names.
#' @examples
#' covariates <- system.file("extdata", "covariates.txt", package = "Morvane")
#' head(readCovariates(covariates))
#' @export
readCovariates <- function(path, samples = NULL) {
  table <- readTextTable(path, "covariate")
  header <- names(table)[-1]
  firstColumn <- table[[1]]
  transposed <- FALSE
  if (!is.null(samples)) {
    inHeader <- sum(header %in% samples)
    inColumn <- sum(firstColumn %in% samples)
    if (inHeader == inColumn)
      stopFile(path, if (inHeader == 0)
        "no sample ID of the study is in the covariate file's header or first column"
      else "cannot tell whether the covariate file is covariates x samples or samples x covariates: its header and first column match the sample IDs equally")
    transposed <- inColumn > inHeader
  }
  if (transposed) {
    checkIds(firstColumn, path, "sample IDs in the first column")
    checkIds(header, path, "covariate names in the header")
  } else {
    checkIds(firstColumn, path, "covariate names in the first column")
    checkIds(header, path, "sample IDs in the header")
  }
  values <- numericColumns(table, 2:ncol(table), path, "covariate")
  if (anyNA(values)) {
    at <- which(is.na(values), arr.ind = TRUE)[1, ]
    stopFile(path, "missing covariate value in column \"%s\", line %d",
             names(table)[at[2] + 1L], at[1] + 1L)
  }
  rownames(values) <- firstColumn
  if (transposed) values else t(values)
}
