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
    stopArgument(NULL, "`%s` and `%s` have no samples in common: no row or column names of one match those of the other",
                 argA, argB)
  at <- which(overlap == best, arr.ind = TRUE)
  if (nrow(at) > 1)
    stopArgument(NULL, "cannot tell which dimension of `%s` and `%s` holds the samples: their row and column names overlap equally; give genes, variants and samples distinct names",
                 argA, argB)
  c(at[1, 1], at[1, 2], best)
}

requireDimnames <- function(x, arg, what) {
  if (is.null(rownames(x)) || is.null(colnames(x)))
    stopArgument(arg, "needs row and column names: %s and sample names", what)
  checkUnique(rownames(x), arg, "row names")
  checkUnique(colnames(x), arg, "column names")
}

# Where the samples and identifiers lie in expression and genotypes (left in
# their own orientation, so only what is fitted gets copied), the covariates
# with samples in rows, and the samples all three share, in expression order.
sampleLayout <- function(expression, genotypes, covariates) {
  expression <- asNumericMatrix(expression, "expression", finite = FALSE)
  genotypes <- asNumericMatrix(genotypes, "genotypes", finite = FALSE)
  requireDimnames(expression, "expression", "gene identifiers")
  requireDimnames(genotypes, "genotypes", "variant identifiers")

  dims <- sampleDims(expression, genotypes, "expression", "genotypes")
  samples <- dimnames(expression)[[dims[1]]]
  if (!is.null(covariates)) {
    covariates <- asNumericMatrix(covariates, "covariates")
    if (is.null(rownames(covariates))) {
      if (nrow(covariates) != length(samples))
        stopArgument("covariates", "has no row names and %d rows for the %d samples of `expression`",
                nrow(covariates), length(samples))
      rownames(covariates) <- samples
    } else {
      checkUnique(rownames(covariates), "covariates", "row names")
      inRows <- sum(rownames(covariates) %in% samples)
      inCols <- sum(colnames(covariates) %in% samples)
      if (inCols > inRows) covariates <- t(covariates)
    }
  }
  samples <- sharedSamples(samples, dimnames(genotypes)[[dims[2]]],
                           rownames(covariates))
  list(expression = expression, expressionSamples = dims[1],
       genotypes = genotypes, genotypeSamples = dims[2],
       covariates = if (!is.null(covariates))
         covariates[samples, , drop = FALSE],
       samples = samples,
       geneIds = dimnames(expression)[[3 - dims[1]]],
       variantIds = dimnames(genotypes)[[3 - dims[2]]])
}

# The samples of expression (in its order) that the genotypes and the
# covariates (NULL: none given) also have, with a message counting the
# samples each input loses; a warning with examples when expression loses
# half of its samples or more, which is mismatched identifiers far more
# often than a design.
sharedSamples <- function(samples, genotypeSamples, covariateSamples) {
  dropped <- c(expression = 0, genotypes = 0, covariates = 0)
  keep <- samples %in% genotypeSamples
  if (!is.null(covariateSamples)) {
    keep <- keep & samples %in% covariateSamples
    dropped["covariates"] <- sum(!covariateSamples %in% samples[keep])
  }
  if (!any(keep))
    stopArgument(NULL, "`expression`, `genotypes` and `covariates` have no samples in common")
  shared <- samples[keep]
  dropped["expression"] <- sum(!keep)
  dropped["genotypes"] <- sum(!genotypeSamples %in% shared)
  if (dropped[["expression"]] >= length(samples) / 2)
    warnSamplesLost(samples, shared, genotypeSamples, covariateSamples)
  else if (any(dropped > 0)) {
    parts <- sprintf("%d from `%s`", dropped, names(dropped))[dropped > 0]
    message(sprintf("Using the %d samples shared by the inputs; dropped %s",
                    length(shared), paste(parts, collapse = ", ")))
  }
  shared
}

# The expression samples a scan kept, and those it lost for want of
# genotypes or of covariates (a sample lacking both counts in both), for the
# scan's report.
sampleLoss <- function(samples, shared, genotypeSamples, covariateSamples) {
  c(expression = length(samples), kept = length(shared),
    noGenotypes = sum(!samples %in% genotypeSamples),
    noCovariates = if (is.null(covariateSamples)) 0L
                   else sum(!samples %in% covariateSamples))
}

# The warning names examples of both sides: expression samples the other
# inputs lack, and the names those inputs use instead.
warnSamplesLost <- function(samples, shared, genotypeSamples, covariateSamples) {
  lacking <- function(from, what) {
    lost <- setdiff(samples, from)
    if (length(lost))
      sprintf("%d have no %s (%s)", length(lost), what, showValues(lost, 3))
  }
  unused <- function(ids, arg) {
    other <- setdiff(ids, samples)
    if (length(other)) sprintf("`%s` has %s", arg, showValues(other, 3))
  }
  lost <- c(lacking(genotypeSamples, "genotypes"),
            if (!is.null(covariateSamples)) lacking(covariateSamples, "covariates"))
  others <- c(unused(genotypeSamples, "genotypes"),
              if (!is.null(covariateSamples)) unused(covariateSamples, "covariates"))
  warnMorvane("only %d of the %d samples of `expression` are in every input: %s%s; check that the inputs name their samples alike",
              length(shared), length(samples), paste(lost, collapse = ", "),
              if (length(others)) paste0(", while ", paste(others, collapse = " and "))
              else "", kind = "unshared_samples")
}

# Samples x ids extract of a matrix whose samples lie along `sampleDim`.
takeSamples <- function(x, sampleDim, samples, ids, arg) {
  x <- if (sampleDim == 1) x[samples, ids, drop = FALSE] else
    t(x[ids, samples, drop = FALSE])
  if (any(is.infinite(x))) stopArgument(arg, "contains infinite values")
  x
}
