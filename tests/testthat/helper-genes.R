# Fixtures for the gene-level pass: genotypes with linkage between
# neighbouring variants, and a literal reference of the permutation
# statistic written with explicit loops (helper-reference.R).

# Haplotypes along a window as a Markov chain: each variant copies the
# previous one's allele with probability `ld`, so neighbours are correlated.
ldGenotypes <- function(n, V, ld = 0.9) {
  freq <- stats::runif(V, 0.05, 0.5)
  haplotype <- function() {
    h <- integer(V)
    h[1] <- stats::rbinom(1, 1, freq[1])
    for (v in seq_len(V)[-1])
      h[v] <- if (stats::runif(1) < ld) h[v - 1] else stats::rbinom(1, 1, freq[v])
    h
  }
  matrix(unlist(lapply(seq_len(n), function(i) haplotype() + haplotype())),
         n, V, byrow = TRUE)
}

# The best squared correlation of the projected expression e, permuted by
# perm and projected again, over the usable columns of X; and its column.
refBestScore <- function(e, X, Q, perm = seq_along(e)) {
  n <- length(e)
  m <- length(Q) %/% n
  ep <- refProject(e[perm], Q, n, m)
  ee <- refDot(ep, ep)
  best <- -1
  where <- 0
  for (v in seq_len(ncol(X))) {
    xr <- refProject(X[, v], Q, n, m)
    xx <- refDot(xr, xr)
    if (!(xx > 1e-14 * refDot(X[, v], X[, v]))) next
    g <- refDot(xr, ep)
    r2 <- (g * g) / (xx * ee)
    if (r2 > best) {
      best <- r2
      where <- v
    }
  }
  unname(c(best, where))
}

# A study of null genes (and, with `planted`, genes whose first window
# variant has the given theta) over LD windows of V variants each.
geneStudy <- function(nGenes, n = 50, V = 15, nCov = 2, planted = numeric(),
                      seed = 1) {
  set.seed(seed)
  samples <- sprintf("s%03d", seq_len(n))
  geneIds <- sprintf("gene%03d", seq_len(nGenes))
  X <- do.call(cbind, lapply(seq_len(nGenes), function(g) ldGenotypes(n, V)))
  variantIds <- sprintf("var%05d", seq_len(ncol(X)))
  dimnames(X) <- list(samples, variantIds)
  covariates <- matrix(stats::rnorm(n * nCov), n, nCov,
                       dimnames = list(samples, sprintf("pc%d", seq_len(nCov))))
  Y <- matrix(stats::rnorm(n * nGenes, 4, 0.3), n, nGenes,
              dimnames = list(samples, geneIds)) +
    drop(covariates %*% stats::rnorm(nCov))
  for (g in seq_along(planted))
    Y[, g] <- Y[, g] + log1p(planted[g] * X[, (g - 1) * V + 1])
  windowStudy(Y, X, covariates, V)
}

# The fitting functions' inputs for genes 1 Mb apart on chromosome 1, each
# with a window of V variants 1 kb apart that no other gene's reaches: Y
# samples by genes, X samples by the genes' variants in order.
windowStudy <- function(Y, X, covariates, V) {
  nGenes <- ncol(Y)
  list(expression = t(Y), genotypes = t(X), covariates = covariates,
       genes = data.frame(geneId = colnames(Y), chrom = "1",
                          tss = (seq_len(nGenes) - 1) * 1e6 + 5e5),
       variants = data.frame(variantId = colnames(X), chrom = "1",
                             pos = rep((seq_len(nGenes) - 1) * 1e6, each = V) +
                               4e5 + rep(seq_len(V), nGenes) * 1000),
       window = 2e5)
}

# Evaluates expr without the warning that a small gene set's q-values fall
# back to pi0 = 1 (which test-fit-genes.R checks by itself).
withoutPi0Warning <- function(expr) {
  withCallingHandlers(expr, warning = function(w)
    if (grepl("q-values with pi0 = 1", conditionMessage(w), fixed = TRUE))
      invokeRestart("muffleWarning"))
}
