# Documentation of the compiled routines registered for .Call, which the
# exported functions build on.

#' The compiled routines
#'
#' The package's compiled core registers four routines for [.Call()]. They are
#' the engine of [fitPair()] and [fitPairs()]; call them directly only to
#' reproduce a fit to the bit with a basis of your own.
#'
#' \describe{
#'   \item{`vecmatProductC(vec, mat)`}{`t(mat) %*% vec` over the whole columns
#'     of `mat` (length(mat) / length(vec) of them), each sum taken in
#'     ascending order.}
#'   \item{`orthogonolizeVectorC(vec, mat)`}{the residual of `vec` after
#'     projection onto the columns of `mat`, assumed orthonormal.}
#'   \item{`effectSizeSingleC(snp, gene, cvrt)`}{the eight values of one fit:
#'     `beta0`, `beta1`, `iterations`, `rss`, `rssNull`, `fStatistic`,
#'     `ratio` and `ratioSe`. Genotype first, expression second.}
#'   \item{`effectSizeManyC(gene, snps, snpFrom, snpTo, cvrt, out)`}{fits, for
#'     every column i of the samples x genes matrix `gene`, the variant columns
#'     `snpFrom[i]` to `snpTo[i]` (0-based, inclusive) of `snps`, and writes
#'     one 10-value row per pair (gene index, variant index, then the eight
#'     values) into the double matrix `out` in place.}
#' }
#' `cvrt` is an orthonormal basis whose span contains the all-ones vector,
#' as made by [covariateBasis()].
#'
#' @name morvaneRoutines
#' @keywords internal
#' @examples
#' set.seed(1)
#' x <- sample(0:2, 30, replace = TRUE)
#' y <- log(2 + 0.5 * x) + rnorm(30, sd = 0.1)
#' .Call("effectSizeSingleC", x, y, covariateBasis(NULL, 30),
#'       PACKAGE = "Morvane")
NULL
