# Fixtures for the analyst-facing functions: named matrices drawn from the
# model, positions for cis windows, and a per-pair reference built from the
# single-pair routine.

apiFixture <- function(nGenes = 4, nVariants = 10, n = 30, nCov = 2,
                       seed = 1) {
  set.seed(seed)
  samples <- sprintf("s%02d", seq_len(n))
  geneIds <- sprintf("g%d", seq_len(nGenes))
  variantIds <- sprintf("v%d", seq_len(nVariants))
  genotypes <- matrix(sample(0:2, nVariants * n, replace = TRUE), nVariants, n,
                      dimnames = list(variantIds, samples))
  covariates <- if (nCov > 0)
    matrix(rnorm(n * nCov), n, nCov,
           dimnames = list(samples, sprintf("pc%d", seq_len(nCov))))
  effect <- genotypes[sample(nVariants, nGenes, replace = TRUE), , drop = FALSE]
  theta <- runif(nGenes, -0.3, 0.6)
  expression <- log(exp(rnorm(nGenes, 2)) * (1 + theta * effect)) +
    matrix(rnorm(nGenes * n, sd = 0.2), nGenes, n)
  if (nCov > 0) expression <- expression + t(covariates %*%
                                               matrix(rnorm(nCov * nGenes), nCov))
  dimnames(expression) <- list(geneIds, samples)
  list(expression = expression, genotypes = genotypes, covariates = covariates,
       genes = data.frame(geneId = geneIds, chrom = "chr1",
                          tss = seq_len(nGenes) * 1000),
       variants = data.frame(variantId = variantIds, chrom = "1",
                             pos = sort(sample(nGenes * 1000 + 500, nVariants))))
}

# The eight fit values of each row of `table`, computed pair by pair with the
# single-pair routine on samples `used` (all by default) and their basis.
referenceFits <- function(f, table, used = NULL) {
  if (is.null(used)) used <- colnames(f$expression)
  basis <- covariateBasis(f$covariates[used, , drop = FALSE], length(used))
  t(vapply(seq_len(nrow(table)), function(p)
    fitSingle(as.double(f$genotypes[table$variantId[p], used]),
              as.double(f$expression[table$geneId[p], used]), basis),
    numeric(8)))
}

fitValues <- function(table) {
  m <- as.matrix(table[fitColumns])
  storage.mode(m) <- "double"
  unname(m)
}

allPairs <- function(f) {
  expand.grid(geneId = rownames(f$expression),
              variantId = rownames(f$genotypes), stringsAsFactors = FALSE)
}
