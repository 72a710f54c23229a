# Package documentation and the hook that loads the compiled core.

#' Morvane: exact log-linear effect sizes for eQTL mapping
#'
#' Fits y = log(b0 + b1 x) + covariates + noise for gene-variant pairs and
#' reports theta = b1 / b0 with its standard error and an F test against
#' theta = 0. The compiled routines are registered for `.Call` and documented
#' in [morvaneRoutines].
#'
#' @useDynLib Morvane, .registration = TRUE
#' @keywords internal
"_PACKAGE"
