# The orthonormal covariate basis the compiled fit projects onto: the
# normalised all-ones column, then the covariates' span outside it.

#' Orthonormal basis of the covariates
#'
#' Builds the basis the fit projects expression and genotype terms onto: the
#' normalised all-ones column \eqn{1/\sqrt{n}} first, then an orthonormal basis
#' of the part of the covariates' span that the all-ones column does not
#' reach.
#'
#' The factorisation is Gram--Schmidt with one reorthogonalisation pass,
#' carried out by the package's exact projection routines, so the basis (and
#' every fit that uses it) is the same to the last bit on every platform and
#' with every BLAS. Covariates are taken in their given order: a constant
#' covariate is dropped, and so is one whose part outside the span of the
#' all-ones column and the covariates before it is smaller than `1e-7` of its
#' norm (the tolerance [qr()] uses); the drops are reported in one warning
#' that names the covariates. A covariate with a mean far larger than its
#' spread can fall under this tolerance: centre it first.
#'
#' @param covariates A samples x covariates numeric matrix or data frame of
#'   numeric columns, or `NULL` for the intercept alone. Missing values are an
#'   error.
#' @param nSamples The number of samples, `nrow(covariates)` by default; it
#'   must be given when `covariates` is `NULL`.
#' @return An `nSamples` x m numeric matrix with orthonormal columns, the first
#'   equal to `1 / sqrt(nSamples)`. Its column names are `"(Intercept)"` and
#'   the names of the covariates kept; its row names are those of
#'   `covariates`.
#' @examples
#' set.seed(1)
#' covariates <- cbind(age = rnorm(20, 50, 10), sex = rbinom(20, 1, 0.5))
#' basis <- covariateBasis(covariates)
#' round(crossprod(basis), 12)
#' covariateBasis(NULL, 5)
#'
#' # The bundled example study.
#' files <- system.file("extdata", package = "Morvane")
#' covariates <- readCovariates(file.path(files, "covariates.txt"))
#' basis <- covariateBasis(covariates)
#' colnames(basis)
#' @export
covariateBasis <- function(covariates, nSamples = NROW(covariates)) {
  if (!is.numeric(nSamples) || length(nSamples) != 1 || is.na(nSamples) ||
      nSamples < 1 || nSamples != round(nSamples) || nSamples > .Machine$integer.max)
    stopArgument("nSamples", "must be one positive whole number, not %s",
            if (is.numeric(nSamples) && length(nSamples) == 1)
              format(nSamples) else describeValue(nSamples))
  nSamples <- as.integer(nSamples)
  ones <- matrix(1 / sqrt(nSamples), nSamples, 1,
                 dimnames = list(NULL, "(Intercept)"))
  if (is.null(covariates)) return(ones)

  covariates <- asNumericMatrix(covariates, "covariates")
  if (nrow(covariates) != nSamples)
    stopArgument("covariates", "has %d rows for %d samples", nrow(covariates),
            nSamples)
  if (anyNA(covariates)) {
    bad <- which(colSums(is.na(covariates)) > 0)
    stopArgument("covariates", "has missing values in %s; impute or drop them first",
            showValues(covariateNames(covariates)[bad]))
  }
  storage.mode(covariates) <- "double"
  rownames(ones) <- rownames(covariates)
  names <- covariateNames(covariates)

  constant <- apply(covariates, 2, function(v) all(v == v[1]))
  basis <- matrix(0, nSamples, 1 + ncol(covariates))
  basis[, 1] <- ones
  kept <- 1L
  dependent <- logical(ncol(covariates))
  for (j in which(!constant)) {
    q <- basis[, seq_len(kept), drop = FALSE]
    column <- covariates[, j]
    residual <- project(project(column, q), q)
    size <- sqrt(dot(residual, residual))
    if (!(size > 1e-7 * sqrt(dot(column, column)))) {
      dependent[j] <- TRUE
      next
    }
    kept <- kept + 1L
    basis[, kept] <- residual / size
  }
  dropped <- c(if (any(constant))
                 sprintf("constant: %s", showValues(names[constant], Inf)),
               if (any(dependent))
                 sprintf("linearly dependent on the intercept and earlier covariates: %s",
                         showValues(names[dependent], Inf)))
  if (length(dropped))
    warnMorvane("`covariates`: dropped %s", paste(dropped, collapse = "; "),
                kind = "dropped_covariates")
  basis <- basis[, seq_len(kept), drop = FALSE]
  dimnames(basis) <- list(rownames(covariates),
                          c("(Intercept)", names[!constant & !dependent]))
  basis
}

covariateNames <- function(covariates) {
  names <- colnames(covariates)
  if (is.null(names)) names <- paste0("column ", seq_len(ncol(covariates)))
  names
}
