# The engine under fitPair() and fitPairs(): groups the requested pairs by
# the samples they can use, imputes genotypes, and fits each group with a few
# calls of the compiled batch scan over contiguous variant ranges.

# Y samples x genes, X samples x variants, C samples x covariates (or NULL),
# all with the same samples in rows; gene[p], variant[p] the columns of pair
# p; at most about maxPairs pairs per compiled call; `basis` the covariate
# basis of all rows of Y when the caller has built it already. Returns the
# per-pair columns of the result table in request order. `fitMode`:
# "grouped" or "literal" (see scanPairs()).
fitIndexed <- function(Y, X, C, gene, variant, maxPairs, basis = NULL,
                       fitMode = "grouped") {
  P <- length(gene)
  fit <- matrix(NA_real_, P, fitValues,
                dimnames = list(NULL, fitColumns))
  nSamples <- integer(P)
  nImputed <- rep(NA_integer_, P)
  df <- rep(NA_integer_, P)
  skipReason <- rep(NA_character_, P)

  groups <- sampleGroups(Y, unique(gene))
  pairGroup <- groups$key[match(gene, groups$gene)]
  for (key in unique(pairGroup)) {
    inGroup <- which(pairGroup == key)
    used <- if (key == "") seq_len(nrow(Y)) else
      setdiff(seq_len(nrow(Y)), as.integer(strsplit(key, ",")[[1]]))
    nSamples[inGroup] <- length(used)
    groupBasis <- if (key == "" && !is.null(basis)) basis else
      if (length(used) > 0)
        covariateBasis(if (!is.null(C)) C[used, , drop = FALSE], length(used))
    groupDf <- length(used) - NCOL(groupBasis) - 1L
    if (groupDf < 1) {
      skipReason[inGroup] <- if (key == "")
        "too few samples for the covariates" else
        "too few samples with expression for the covariates"
      next
    }
    df[inGroup] <- groupDf

    variants <- sort(unique(variant[inGroup]))
    Xg <- if (length(used) == nrow(X) && identical(variants, seq_len(ncol(X))))
      X else X[used, variants, drop = FALSE]
    imputed <- imputeGenotypes(Xg)
    local <- match(variant[inGroup], variants)
    nImputed[inGroup] <- imputed$count[local]
    unobserved <- imputed$count[local] == length(used)
    skipReason[inGroup[unobserved]] <- "no observed genotype"
    # A dosage without variation carries nothing to fit: the search would
    # only wander to its pass limit.
    monomorphic <- !unobserved & singleValued(Xg)[local]
    skipReason[inGroup[monomorphic]] <- "monomorphic variant"
    # Nor does expression without variation: its fits would claim a
    # certainty (a standard error of zero, or of rounding) it cannot have.
    genesHere <- unique(gene[inGroup])
    flat <- gene[inGroup] %in% genesHere[flatExpression(Y[used, genesHere, drop = FALSE],
                                                         groupBasis)]
    skipReason[inGroup[flat]] <- "no expression variance after the covariates"
    fitted <- inGroup[!unobserved & !monomorphic & !flat]
    if (!length(fitted)) next

    genes <- unique(gene[fitted])
    Yg <- Y[used, genes, drop = FALSE]
    storage.mode(Yg) <- "double"
    fit[fitted, ] <- scanPairs(Yg, imputed$genotypes, groupBasis,
                               match(gene[fitted], genes),
                               match(variant[fitted], variants), maxPairs,
                               fitMode)
  }

  warnSkipped(skipReason)
  value <- function(name) as.vector(fit[, name])
  converged <- value("iterations") < maxPasses & rowSums(!is.finite(fit)) == 0
  columns <- list(nSamples = nSamples, nImputed = nImputed,
                  beta0 = value("beta0"), beta1 = value("beta1"),
                  iterations = as.integer(value("iterations")),
                  rss = value("rss"), rssNull = value("rssNull"),
                  fStatistic = value("fStatistic"), ratio = value("ratio"),
                  ratioSe = value("ratioSe"), df = df,
                  pValue = stats::pf(value("fStatistic"), 1, df,
                                     lower.tail = FALSE),
                  converged = !is.na(converged) & converged,
                  skipReason = skipReason)
  columns <- c(columns, as.list(allelicFoldChange(columns$ratio, columns$ratioSe)))
  asTable(columns[names(fitTableColumns)])
}

# The morvane.blockPairs option, read where a public function starts.
blockPairs <- function() {
  size <- getOption("morvane.blockPairs", 2^20)
  if (!is.numeric(size) || length(size) != 1 || is.na(size) || size < 1)
    stopArgument(NULL, "option `morvane.blockPairs` must be one number of pairs, at least 1")
  floor(size)
}

warnSkipped <- function(skipReason) {
  warnSkippedCounts(skipCounts(skipReason))
}

# Pairs not fitted, counted by reason: a named integer vector, names sorted.
skipCounts <- function(skipReason) {
  skipped <- skipReason[!is.na(skipReason)]
  counts <- table(skipped)
  stats::setNames(as.integer(counts), names(counts))
}

# The sum of several skipCounts().
addSkipCounts <- function(a, b) {
  reasons <- sort(union(names(a), names(b)))
  total <- integer(length(reasons))
  names(total) <- reasons
  total[names(a)] <- total[names(a)] + a
  total[names(b)] <- total[names(b)] + b
  total
}

warnSkippedCounts <- function(counts) {
  if (!length(counts)) return(invisible())
  total <- sum(counts)
  # Classed so that a chunked scan can sum the counts over its chunks.
  warnMorvane("%d pair%s not fitted: %s", total, if (total > 1) "s" else "",
              paste(sprintf("%s (%d)", names(counts), counts), collapse = ", "),
              kind = "skipped_pairs")
}

# Genes grouped by the samples with expression: key "" for complete genes,
# otherwise the missing sample rows joined by commas.
sampleGroups <- function(Y, genes) {
  key <- character(length(genes))
  missing <- colSums(is.na(Y[, genes, drop = FALSE])) > 0
  key[missing] <- vapply(genes[missing], function(g)
    paste(which(is.na(Y[, g])), collapse = ","), character(1))
  list(gene = genes, key = key)
}

# Columns whose observed values are all one value are found by
# singleValued(), compared as given (an imputed mean of equal values need
# not come back equal to them).

# Columns of Y (samples x genes) without variation once the covariates'
# span (`basis`) is projected out: the residual's squared norm at most
# flatTolerance^2 times that of the column itself, so a constant gene and
# one of zeros alike. The projection's rounding leaves a constant column a
# residual of about n m eps of its norm (under 1e-10 for 10^4 samples and
# 100 basis columns), while expression as any file records it varies by at
# least a unit in its seventh significant digit (1e-7 of its norm): the
# tolerance sits between the two.
flatExpression <- function(Y, basis) {
  vapply(seq_len(ncol(Y)), function(j) {
    y <- as.double(Y[, j])
    r <- project(y, basis)
    dot(r, matrix(r)) <= flatTolerance^2 * dot(y, matrix(y))
  }, TRUE)
}

flatTolerance <- 1e-9

# Missing dosages become the variant's mean over the observed samples,
# summed in sample order in double precision (no long-double accumulator),
# so the imputed value is the same on every platform; unobserved variants
# (skipped) become zeros, which keep the matrix finite. list(genotypes,
# count of missing calls per variant).
imputeGenotypes <- function(X) {
  storage.mode(X) <- "double"
  imputeDosage(X)
}

# Expression values one call of the batch scan copies at most.
maxCopiedValues <- 2^22

# Fits pair p = (gene[p], variant[p]) for columns of Y and X, with the
# grouped fit (groupedPairs()) or the literal one. Pairs are sorted by gene
# and variant and cut into runs of consecutive variant columns; for the
# literal fit each run is one "gene" of the batch scan (an expression
# column may repeat), and runs are packed into calls of fewer than 2 *
# maxPairs pairs and at most maxCopiedValues expression values.
scanPairs <- function(Y, X, basis, gene, variant, maxPairs,
                      fitMode = "grouped") {
  P <- length(gene)
  o <- order(gene, variant, method = "radix")
  g <- gene[o]
  v <- variant[o]
  start <- c(TRUE, g[-1] != g[-P] | v[-1] != v[-P] + 1L)
  if (fitMode == "grouped") return(groupedPairs(Y, X, basis, g, v, o, start))
  first <- which(start)
  offset <- seq_len(P) - first[cumsum(start)]
  start <- start | offset %% maxPairs == 0
  first <- which(start)
  last <- c(first[-1] - 1L, P)

  blocks <- runBlocks(first, maxPairs, max(1, floor(maxCopiedValues / nrow(Y))))
  blockStart <- blocks$start
  blockEnd <- blocks$end

  fit <- matrix(NA_real_, P, fitValues)
  for (b in seq_along(blockStart)) {
    runs <- blockStart[b]:blockEnd[b]
    rows <- first[runs[1]]:last[runs[length(runs)]]
    # Each pair's row: gene and variant index, then the fit's values.
    out <- matrix(0, 2 + fitValues, length(rows))
    batchFit(Y[, g[first[runs]], drop = FALSE], X, v[first[runs]] - 1,
             v[last[runs]] - 1, basis, out)
    fit[o[rows], ] <- t(out[2 + seq_len(fitValues), , drop = FALSE])
  }
  fit
}

# Runs starting at pairs `first` (sorted) packed into blocks of consecutive
# runs: a new block where the pairs pass a multiple of maxPairs or the runs
# one of maxRuns. The first and last run of each block.
runBlocks <- function(first, maxPairs, maxRuns) {
  byPairs <- (first - 1) %/% maxPairs
  byRuns <- (seq_along(first) - 1) %/% maxRuns
  end <- c(which(diff(byPairs) != 0 | diff(byRuns) != 0), length(first))
  list(start = c(1L, end[-length(end)] + 1L), end = end)
}

# Pairs handed to one series of grouped calls at most (their output is 9
# doubles a pair), unless the morvane.blockPairs option sets a size.
groupedBlockPairs <- 2^18

# Work of one grouped call, in the units of groupedFitC (about a
# nanosecond each): an interrupt is taken between calls.
groupedCallWork <- 2^28

# The grouped fit of the sorted pairs (g[k], v[k]), k = 1..P, whose runs
# of consecutive variants begin where `start` is TRUE; rows in the order o
# undoes. Runs are packed into blocks of about groupedBlockPairs pairs,
# each fitted by calls that stop once their work passes groupedCallWork,
# so that a variant's groups and Gram matrix are built once per call for
# every gene of the block. Attribute `outcome`: how each pair was fitted
# (0 grouped, otherwise why the literal fit was used; see groupedOutcomes).
groupedPairs <- function(Y, X, basis, g, v, o, start) {
  P <- length(g)
  blockPairs <- if (is.null(getOption("morvane.blockPairs"))) groupedBlockPairs
                else blockPairs()
  first <- which(start)
  offset <- seq_len(P) - first[cumsum(start)]
  start <- start | offset %% blockPairs == 0
  first <- which(start)
  last <- c(first[-1] - 1L, P)
  blocks <- runBlocks(first, blockPairs, length(first))
  fit <- matrix(NA_real_, P, fitValues)
  outcome <- integer(P)
  for (b in seq_along(blocks$start)) {
    runs <- blocks$start[b]:blocks$end[b]
    rows <- first[runs[1]]:last[runs[length(runs)]]
    # Each pair's row: the fit's values, then its outcome.
    out <- matrix(0, fitValues + 1, length(rows))
    done <- 0L
    while (done < length(rows))
      done <- groupedFit(Y, X, g[first[runs]] - 1, v[first[runs]] - 1,
                         v[last[runs]] - 1, basis, out, done, groupedCallWork)
    fit[o[rows], ] <- t(out[seq_len(fitValues), , drop = FALSE])
    outcome[o[rows]] <- as.integer(out[fitValues + 1, ])
  }
  structure(fit, outcome = outcome)
}

# How the grouped fit obtained each pair's values (groupedFitC's codes).
groupedOutcomes <- c("grouped", "literal: genotype", "literal: inputs",
                     "literal: precision", "literal: bound", "literal: cap",
                     "literal: non-finite", "literal: no signal")
