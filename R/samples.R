# Orientation of the analyst's matrices and the matching of samples by name
# across expression, genotypes and covariates.

# Which dimension of `a` and of `b` hold the samples: the pair of dimensions
# whose names overlap most. Returns c(dimOfA, dimOfB, overlap).
sampleDims <- function(a, b, argA, argB) {
  overlap <- matrix(0L, 2, 2)
  for (i in 1:2) for (j in 1:2)
    overlap[i, j] <- sum(dimnames(a)[[i]] %in% dimnames(b)[[j]])
  best <- max(overlap)
  if (best == 0)
    stop(sprintf("`%s` and `%s` have no samples in common: no row or column names of one match those of the other",
                 argA, argB), call. = FALSE)
  at <- which(overlap == best, arr.ind = TRUE)
  if (nrow(at) > 1)
    stop(sprintf("cannot tell which dimension of `%s` and `%s` holds the samples: their row and column names overlap equally; give genes, variants and samples distinct names",
                 argA, argB), call. = FALSE)
  c(at[1, 1], at[1, 2], best)
}

requireDimnames <- function(x, arg, what) {
  if (is.null(rownames(x)) || is.null(colnames(x)))
    stopArg(arg, "needs row and column names: %s and sample names", what)
  checkUnique(rownames(x), arg, "row names")
  checkUnique(colnames(x), arg, "column names")
}

# The expression, genotype and covariate matrices with samples in rows,
# restricted to the samples all three share, in expression order.
alignSamples <- function(expression, genotypes, covariates) {
  expression <- asNumericMatrix(expression, "expression")
  genotypes <- asNumericMatrix(genotypes, "genotypes")
  requireDimnames(expression, "expression", "gene identifiers")
  requireDimnames(genotypes, "genotypes", "variant identifiers")

  dims <- sampleDims(expression, genotypes, "expression", "genotypes")
  if (dims[1] == 2) expression <- t(expression)
  if (dims[2] == 2) genotypes <- t(genotypes)
  samples <- rownames(expression)
  dropped <- c(expression = 0, genotypes = 0, covariates = 0)
  keep <- samples %in% rownames(genotypes)

  if (!is.null(covariates)) {
    covariates <- asNumericMatrix(covariates, "covariates")
    if (is.null(rownames(covariates))) {
      if (nrow(covariates) != length(samples))
        stopArg("covariates", "has no row names and %d rows for the %d samples of `expression`",
                nrow(covariates), length(samples))
      rownames(covariates) <- samples
    } else {
      checkUnique(rownames(covariates), "covariates", "row names")
      inRows <- sum(rownames(covariates) %in% samples)
      inCols <- sum(colnames(covariates) %in% samples)
      if (inCols > inRows) covariates <- t(covariates)
    }
    keep <- keep & samples %in% rownames(covariates)
    dropped["covariates"] <- sum(!rownames(covariates) %in% samples[keep])
  }
  if (!any(keep))
    stop("`expression`, `genotypes` and `covariates` have no samples in common",
         call. = FALSE)
  samples <- samples[keep]
  dropped["expression"] <- sum(!keep)
  dropped["genotypes"] <- sum(!rownames(genotypes) %in% samples)
  if (any(dropped > 0)) {
    parts <- sprintf("%d from `%s`", dropped, names(dropped))[dropped > 0]
    message(sprintf("Using the %d samples shared by the inputs; dropped %s",
                    length(samples), paste(parts, collapse = ", ")))
  }
  list(expression = expression[samples, , drop = FALSE],
       genotypes = genotypes[samples, , drop = FALSE],
       covariates = if (!is.null(covariates))
         covariates[samples, , drop = FALSE],
       samples = samples)
}
