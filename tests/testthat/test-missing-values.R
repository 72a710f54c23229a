# Missing values: genotypes imputed by the variant's mean, genes with
# missing expression fitted on their own complete samples, nothing silent.

test_that("missing genotypes become the variant's mean over the samples used", {
  seed <- 37
  f <- apiFixture(nGenes = 2, nVariants = 4, n = 30, nCov = 2, seed = seed)
  f$genotypes[2, c(3, 9, 10)] <- NA
  f$genotypes[4, 1] <- NA
  tab <- fitPairs(f$expression, f$genotypes, f$covariates, pairs = allPairs(f),
                  fit = "literal")
  expect_identical(tab$nImputed, rep(c(0L, 3L, 0L, 1L), each = 2))

  filled <- f
  for (v in c(2, 4)) {
    x <- f$genotypes[v, ]
    total <- 0
    for (k in which(!is.na(x))) total <- total + x[[k]]
    filled$genotypes[v, is.na(x)] <- total / sum(!is.na(x))
  }
  expect_identical(fitValues(tab), referenceFits(filled, tab),
                   info = sprintf("seed %d", seed))
  expect_true(all(tab$converged))
})

test_that("a variant never observed is skipped with a reason", {
  f <- apiFixture(nGenes = 2, nVariants = 3, n = 20, nCov = 1, seed = 41)
  f$genotypes[2, ] <- NA
  expect_warning(
    tab <- fitPairs(f$expression, f$genotypes, f$covariates, pairs = allPairs(f),
                    fit = "literal"),
    "2 pairs not fitted: no observed genotype (2)", fixed = TRUE)
  skipped <- tab$variantId == "v2"
  expect_identical(tab$skipReason, ifelse(skipped, "no observed genotype",
                                          NA_character_))
  expect_true(all(is.na(fitValues(tab)[skipped, ])))
  expect_identical(tab$converged, !skipped)
  expect_identical(tab$nImputed, ifelse(skipped, 20L, 0L))
  expect_identical(fitValues(tab)[!skipped, ], referenceFits(f, tab[!skipped, ]))
})

test_that("a gene with missing expression is fitted on its complete samples", {
  seed <- 43
  f <- apiFixture(nGenes = 3, nVariants = 3, n = 25, nCov = 2, seed = seed)
  f$expression[2, c(4, 17)] <- NA
  f$expression[3, 1:22] <- NA
  f$genotypes[1, c(4, 5)] <- NA
  pairs <- allPairs(f)
  expect_warning(
    tab <- fitPairs(f$expression, f$genotypes, f$covariates, pairs = pairs,
                    fit = "literal"),
    "too few samples with expression for the covariates (3)", fixed = TRUE)
  info <- sprintf("seed %d", seed)

  g1 <- tab$geneId == "g1"
  expect_identical(tab$nSamples[g1], rep(25L, 3))
  expect_identical(tab$nImputed[g1], c(2L, 0L, 0L))

  g2 <- tab$geneId == "g2"
  complete <- colnames(f$expression)[-c(4, 17)]
  expect_identical(tab$nSamples[g2], rep(23L, 3))
  expect_identical(tab$df[g2], rep(19L, 3))
  # Sample 4 is no longer used, so only sample 5 is imputed for v1, by the
  # mean over the gene's own samples.
  expect_identical(tab$nImputed[g2], c(1L, 0L, 0L))
  filled <- f
  x <- f$genotypes[1, complete]
  total <- 0
  for (k in which(!is.na(x))) total <- total + x[[k]]
  filled$genotypes[1, "s05"] <- total / sum(!is.na(x))
  expect_identical(fitValues(tab[g2, ]), referenceFits(filled, tab[g2, ], complete),
                   info = info)
  expect_false(anyNA(fitValues(tab[!tab$geneId == "g3", ])))

  g3 <- tab$geneId == "g3"
  expect_identical(tab$skipReason[g3],
                   rep("too few samples with expression for the covariates", 3))
  expect_true(all(is.na(tab$pValue[g3])))
  expect_false(any(tab$converged[g3]))
})

test_that("too few samples for the covariates is a skip, not a NaN row", {
  f <- apiFixture(nGenes = 1, nVariants = 1, n = 4, nCov = 2, seed = 47)
  expect_warning(tab <- fitPairs(f$expression, f$genotypes, f$covariates,
                                 pairs = allPairs(f)),
                 "too few samples for the covariates (1)", fixed = TRUE)
  expect_identical(tab$df, NA_integer_)
  expect_false(tab$converged)
})

test_that("imputation and the one-value check match loops over the samples", {
  seed <- 53; set.seed(seed)
  X <- matrix(sample(c(0, 1, 2, -0, 0.37, NA, NaN, Inf), 40 * 30, TRUE,
                     prob = c(5, 4, 3, 1, 1, 2, 1, 0.2)), 40)
  X[, 1] <- NA
  X[, 2] <- c(NA, rep(1, 39))
  X[, 3] <- 2
  X[-1, 4] <- NaN
  reference <- X
  count <- integer(ncol(X))
  single <- logical(ncol(X))
  for (j in seq_len(ncol(X))) {
    x <- X[, j]
    total <- 0
    for (i in seq_along(x)) total <- total + if (is.na(x[i])) 0 else x[i]
    count[j] <- sum(is.na(x))
    reference[is.na(x), j] <- if (count[j] == length(x)) 0 else total / (length(x) - count[j])
    seen <- x[!is.na(x)]
    single[j] <- length(seen) > 0 && all(seen == seen[1])
  }
  imputed <- Morvane:::imputeGenotypes(X)
  expect_identical(imputed, list(genotypes = reference, count = count),
                   info = sprintf("seed %d", seed))
  expect_identical(Morvane:::singleValued(X), single, info = sprintf("seed %d", seed))
  hard <- matrix(c(1L, NA, 1L, 2L, NA, 0L), 3)
  expect_identical(Morvane:::singleValued(hard), c(TRUE, FALSE))
  expect_identical(Morvane:::imputeGenotypes(hard)$genotypes,
                   matrix(c(1, 1, 1, 2, 1, 0), 3))
})

test_that("expression without variation after the covariates is skipped with a reason, in pairs and genes", {
  seed <- 53
  f <- apiFixture(nGenes = 2, nVariants = 6, n = 200, nCov = 10, seed = seed)
  n <- ncol(f$expression)
  set.seed(seed)
  noise <- rnorm(n)
  # Flat up to rounding: a constant, zeros (log(x + 1) of a gene never
  # counted), a covariate's own values, one with a missing sample; next to
  # two that vary, one only in its seventh digit.
  flat <- rbind(constant = rep(5, n), zeros = rep(0, n),
                covariate = 2 + 3 * f$covariates[, 4],
                rounding = 5 + 1e-13 * noise,
                missing = c(NA, rep(5, n - 1)))
  varying <- rbind(seventh = 5 + 1e-6 * noise)
  expression <- rbind(f$expression, flat, varying)
  colnames(expression) <- colnames(f$expression)
  pairs <- expand.grid(geneId = rownames(expression), variantId = rownames(f$genotypes),
                       stringsAsFactors = FALSE)
  expect_warning(tab <- fitPairs(expression, f$genotypes, f$covariates, pairs = pairs),
                 sprintf("%d pairs not fitted: no expression variance after the covariates (%d)",
                         6 * nrow(flat), 6 * nrow(flat)), fixed = TRUE)
  skipped <- tab$geneId %in% rownames(flat)
  expect_identical(tab$skipReason, ifelse(skipped, "no expression variance after the covariates",
                                          NA_character_))
  expect_true(all(is.na(fitValues(tab)[skipped, ])))
  expect_true(all(is.na(tab$ratioSe[skipped])))
  expect_false(any(tab$converged[skipped]))
  expect_true(all(tab$converged[!skipped]), info = sprintf("seed %d", seed))
  # The others are fitted as without them, to the bit.
  alone <- fitPairs(expression[!rownames(expression) %in% rownames(flat), ], f$genotypes,
                    f$covariates, pairs = pairs[!pairs$geneId %in% rownames(flat), ])
  expect_identical(fitValues(tab[!skipped, ]), fitValues(alone))

  genes <- data.frame(geneId = rownames(expression), chrom = "1", tss = 1000)
  variants <- data.frame(variantId = rownames(f$genotypes), chrom = "1",
                         pos = 1000 + seq_len(nrow(f$genotypes)))
  gene <- suppressWarnings(fitGenes(expression, f$genotypes, f$covariates, genes, variants,
                                    permutations = 20))
  untested <- gene$geneId %in% rownames(flat)
  expect_true(all(is.na(gene$variantId[untested]) & is.na(gene$ratioSe[untested]) &
                    is.na(gene$pAdjusted[untested])))
  expect_false(anyNA(gene$pAdjusted[!untested]))
})
