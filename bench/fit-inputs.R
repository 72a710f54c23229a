# The inputs of the compiled fits for every cis pair of a study, as the
# scan fits them (missing dosages imputed by the variant's mean,
# monomorphic variants left out), and the two fits over them, each in one
# call. Sourced by whole-study.R and grouped-agreement.R.

# From samples x genes Y, samples x variants X (sample rows alike), the
# basis Q and the positions of genes and variants (columns of Y and X).
cisInputs <- function(Y, X, Q, genes, variants, window) {
  varies <- apply(X, 2, function(x) length(unique(x[!is.na(x)])) > 1)
  X <- X[, varies, drop = FALSE]
  w <- cisWindows(genes, variants[varies, , drop = FALSE], window)
  X <- Morvane:::imputeGenotypes(X[, w$order, drop = FALSE])$genotypes
  keep <- w$windows$nVariants > 0
  storage.mode(Y) <- "double"
  list(Y = Y, X = X, Q = Q, genes = which(keep) - 1,
       from = w$windows$from[keep] - 1, to = w$windows$to[keep] - 1,
       pairs = sum(w$windows$nVariants))
}

# From the files of a study: expression BED, VCF, covariates.
fileInputs <- function(expression, vcf, covariates, window) {
  g <- suppressMessages(readVcf(vcf))
  e <- readExpressionBed(expression)
  samples <- colnames(e$expression)
  C <- if (!is.null(covariates)) readCovariates(covariates, samples)
  Q <- covariateBasis(if (!is.null(C)) C[samples, , drop = FALSE], length(samples))
  cisInputs(t(e$expression[, samples, drop = FALSE]),
            t(g$genotypes[, samples, drop = FALSE]), Q, e$genes, g$variants,
            window)
}

# The literal batch fit (the bits of --exact): the eight values per pair.
literalFitAlone <- function(f) {
  out <- matrix(0, 10, f$pairs)
  time <- system.time(.Call("effectSizeManyC", f$Y[, f$genes + 1, drop = FALSE],
                            f$X, f$from, f$to, f$Q, out, PACKAGE = "Morvane"))
  list(seconds = time[["elapsed"]], out = out[3:10, , drop = FALSE])
}

# The grouped fit: the eight values and how each pair was fitted.
groupedFitAlone <- function(f) {
  out <- matrix(0, 9, f$pairs)
  time <- system.time(.Call(Morvane:::support$groupedFitC, f$Y, f$X, f$genes,
                            f$from, f$to, f$Q, out, 0, Inf))
  list(seconds = time[["elapsed"]], out = out)
}
