# The gene-level pass: Beta fit, FDR across genes, allelic fold change, and
# fitGenes() itself -- its top variant and fit, reproducibility across
# plans and chunks, adaptive counts, and calibration under the null.

test_that("the Beta fit is the maximum of the likelihood", {
  loglik <- function(s, p) sum(stats::dbeta(p, s[1], s[2], log = TRUE))
  cases <- data.frame(shape1 = c(1, 0.7, 2.5, 1.05, 0.4),
                      shape2 = c(1, 300, 8, 5000, 2),
                      B = c(50, 1000, 200, 10000, 30))
  for (k in seq_len(nrow(cases))) {
    seed <- 100 + k
    set.seed(seed)
    info <- sprintf("seed %d, case %d", seed, k)
    p <- stats::rbeta(cases$B[k], cases$shape1[k], cases$shape2[k])
    got <- Morvane:::fitBetaShapes(p)
    direct <- stats::optim(log(c(1, 1)), function(l) -loglik(exp(l), p),
                           method = "BFGS",
                           control = list(reltol = 1e-14, maxit = 1000))
    expect_equal(got, exp(direct$par), tolerance = 1e-5, info = info)
    expect_gte(loglik(got, p), -direct$value - 1e-8)
  }
  expect_identical(Morvane:::fitBetaShapes(c(0.2, 0.2, NA)), c(NA_real_, NA_real_))
  expect_true(all(is.finite(Morvane:::fitBetaShapes(c(0, 0.1, 0.3, 1)))))
})

test_that("q-values are those of the qvalue package, BH those of p.adjust", {
  set.seed(4)
  p <- c(stats::runif(400), stats::rbeta(100, 0.2, 20))
  genes <- data.frame(pAdjusted = p, betaShape1 = stats::runif(500, 0.9, 1.1),
                      betaShape2 = stats::runif(500, 100, 1000))
  genes$pAdjusted[7] <- NA
  out <- geneFdr(genes, fdr = 0.1)
  tested <- !is.na(genes$pAdjusted)
  expect_identical(out$qValue[tested], qvalue::qvalue(p[tested])$qvalues)
  expect_identical(out$qValueBH[tested], stats::p.adjust(p[tested], "BH"))
  expect_true(is.na(out$qValue[7]) && is.na(out$pNominalThreshold[7]))
  inside <- tested & out$qValue <= 0.1
  t <- (max(p[inside]) + min(p[tested & !inside])) / 2
  expect_identical(out$pNominalThreshold[tested],
                   stats::qbeta(t, genes$betaShape1, genes$betaShape2)[tested])
  # A gene is an eGene exactly when its top p-value is below its threshold.
  pTop <- stats::qbeta(p, genes$betaShape1, genes$betaShape2)
  expect_identical((pTop <= out$pNominalThreshold)[tested], inside[tested])

  few <- data.frame(pAdjusted = c(0.01, 0.2, 0.3), betaShape1 = 1,
                    betaShape2 = 10)
  # Said in the package's words, not those of qvalue's smoother.
  w <- tryCatch(geneFdr(few), warning = conditionMessage)
  expect_match(w, "from the adjusted p-values of 3 genes (too few genes", fixed = TRUE)
  expect_no_match(w, "missing or infinite", fixed = TRUE)
  small <- withoutPi0Warning(geneFdr(few))
  expect_identical(small$qValue, qvalue::qvalue(few$pAdjusted, pi0 = 1)$qvalues)
  none <- withoutPi0Warning(geneFdr(transform(few, pAdjusted = 0.9 + pAdjusted / 10)))
  expect_true(all(is.na(none$pNominalThreshold)))
  expect_error(geneFdr(few, fdr = 1), "`fdr` must be")
  expect_error(geneFdr(data.frame(pAdjusted = 1)), "lacks the columns")
})

test_that("the log2 allelic fold change and its delta-method interval", {
  theta <- c(0.5, 0, -0.2, -0.5, -0.7, NA, 3)
  se <- c(0.05, 0.02, 0.04, 0.1, 0.1, 0.1, NA)
  out <- allelicFoldChange(theta, se)
  z <- stats::qnorm(0.975)
  for (k in c(1, 2, 3, 7)) {
    est <- log(1 + 2 * theta[k]) / log(2)
    half <- z * 2 * se[k] / ((1 + 2 * theta[k]) * log(2))
    expect_equal(unlist(out[k, ]), c(log2Afc = est, log2AfcLower = est - half,
                                     log2AfcUpper = est + half), info = k)
  }
  expect_true(all(is.na(out[c(4, 5, 6), ])))
  expect_true(is.na(out$log2AfcLower[7]) && is.finite(out$log2Afc[7]))
  expect_equal(out$log2Afc[2], 0)
  expect_error(allelicFoldChange(1, 1:2), "same length")
  expect_warning(Morvane:::warnUndefinedFoldChange(theta), "^2 pairs of the pair table with 1 \\+ 2")
})

test_that("the top variant is the best score, fitted as fitPairs fits it", {
  s <- geneStudy(6, n = 40, V = 12, planted = c(0.6, 0, -0.3), seed = 3)
  s$expression[2, 5] <- NA
  got <- withoutPi0Warning(
    fitGenes(s$expression, s$genotypes, s$covariates, s$genes, s$variants,
             window = s$window, permutations = 60))
  expect_identical(got$geneId, s$genes$geneId)
  expect_identical(got$nVariants, rep(12L, 6))
  expect_identical(got$nPermutations, rep(60L, 6))
  for (g in seq_len(6)) {
    used <- which(!is.na(s$expression[g, ]))
    Q <- covariateBasis(s$covariates[used, ], length(used))
    cols <- (g - 1) * 12 + 1:12
    X <- t(s$genotypes[cols, used])
    e <- refProject(unname(s$expression[g, used]), Q, length(used), ncol(Q))
    best <- refBestScore(e, X, Q)
    expect_identical(got$variantId[g], rownames(s$genotypes)[cols[best[2]]])
    df <- length(used) - ncol(Q) - 1
    expect_identical(got$pValueScore[g],
                     stats::pbeta(best[1], 0.5, df / 2, lower.tail = FALSE))
    P <- seededPermutations(1L, s$genes$geneId[g], length(used), 0, 60)
    perm <- vapply(1:60, function(b) refBestScore(e, X, Q, P[, b])[1], 0)
    expect_identical(got$pEmpirical[g], (sum(perm >= best[1]) + 1) / 61)
  }
  expect_identical(got$variantId[1], "var00001")
  pairs <- fitPairs(s$expression, s$genotypes, s$covariates,
                    pairs = got[c("geneId", "variantId")])
  expect_identical(got[c("nSamples", "df", "ratio", "ratioSe", "pValue",
                         "converged")],
                   pairs[c("nSamples", "df", "ratio", "ratioSe", "pValue",
                           "converged")])
  expect_identical(got$nSamples[2], 39L)
  expect_identical(got[c("log2Afc", "log2AfcLower", "log2AfcUpper")],
                   allelicFoldChange(pairs$ratio, pairs$ratioSe))
})

test_that("gene rows are the same bits under every plan, chunking and gene order", {
  withr::local_options(future.globals.onReference = "error")
  s <- geneStudy(8, n = 30, V = 10, planted = 0.5, seed = 5)
  run <- function(genes = s$genes, ...) withoutPi0Warning(
    fitGenes(s$expression, s$genotypes, s$covariates, genes, s$variants,
             window = s$window, permutations = c(20, 200), ...))
  ref <- run()
  expect_identical(run(chunkGenes = 3), ref)
  localPlan(future::multisession, workers = 2)
  expect_identical(run(chunkGenes = 2), ref)
  future::plan(future::sequential)
  # Permutations depend on the gene and the seed only.
  set.seed(99)
  alone <- run(genes = s$genes[c(7, 3), ])
  cols <- setdiff(names(ref), c("qValue", "qValueBH", "pNominalThreshold"))
  expect_identical(alone[cols], ref[c(7, 3), cols], ignore_attr = TRUE)
  expect_false(identical(run(seed = 2)$pEmpirical, ref$pEmpirical))
  parts <- rbind(run(part = "1/2"), run(part = "2/2"))
  expect_true(all(is.na(parts$qValue)))
  expect_identical(withoutPi0Warning(geneFdr(parts)), ref)
  # Adaptive: the planted gene runs to the cap, null genes stop early.
  expect_identical(ref$nPermutations[1], 200L)
  expect_true(all(ref$nPermutations[-1] < 200L))
  expect_true(all(ref$nPermutations %% 20L == 0L))
})

test_that("adjusted p-values of null genes are uniform (coarse, seeded)", {
  s <- geneStudy(150, n = 40, V = 12, nCov = 3, seed = 11)
  got <- fitGenes(s$expression, s$genotypes, s$covariates, s$genes,
                  s$variants, window = s$window, permutations = 100)
  expect_gt(stats::ks.test(got$pAdjusted, "punif")$p.value, 0.01)
  expect_lt(abs(mean(got$pAdjusted < 0.1) - 0.1), 0.07)
  # The minimum over a dozen correlated variants is far from uniform.
  expect_lt(stats::ks.test(got$pValueScore, "punif")$p.value, 1e-6)
})

test_that("fitGenes refuses bad arguments and keeps untestable genes", {
  s <- geneStudy(3, n = 20, V = 4, seed = 2)
  s$genotypes[5:8, ] <- 1
  got <- withoutPi0Warning(
    fitGenes(s$expression, s$genotypes, NULL, s$genes, s$variants,
             window = s$window, permutations = 10))
  expect_identical(got$nVariants, rep(4L, 3))
  expect_true(is.na(got$variantId[2]) && is.na(got$pAdjusted[2]))
  expect_identical(got$nPermutations[2], 0L)
  expect_true(all(!is.na(got$pAdjusted[-2])))
  for (bad in list(0, c(10, 5), 2^21, 1.5, "100"))
    expect_error(fitGenes(s$expression, s$genotypes, NULL, s$genes, s$variants,
                          permutations = bad), "`permutations` must be")
  expect_error(fitGenes(s$expression, s$genotypes, NULL, s$genes, s$variants,
                        seed = NA), "`seed` must be")
  expect_error(fitGenes(s$expression, s$genotypes, NULL, s$genes, s$variants,
                        fdr = 0), "`fdr` must be")
})

test_that("minor-allele filters leave variants out before the pass, counted", {
  dosage <- cbind(common = c(0, 1, 2, 1, 0, 1, NA, 2, 0, 1),
                  rare = c(0, 0, 0, 1, 0, 0, 0, 0, 0, 0),
                  flipped = c(2, 2, 2, 2, 1, 2, 2, 2, 2, 2),
                  five = c(1, 1, 1, 1, 1, 0, 0, 0, 0, 0),
                  dosages = c(0.1, 0.2, 0, 0, 0.05, 0, 0, 0, 0, 0),
                  missing = NA)
  cases <- list(list(maf = 0, mac = 0, keep = rep(TRUE, 6)),
                list(maf = 0.06, mac = 0, keep = c(TRUE, FALSE, FALSE, TRUE, FALSE, FALSE)),
                list(maf = 0, mac = 5, keep = c(TRUE, FALSE, FALSE, TRUE, FALSE, FALSE)),
                list(maf = 0, mac = 1, keep = c(TRUE, TRUE, TRUE, TRUE, FALSE, FALSE)),
                list(maf = 0.25, mac = 5, keep = c(TRUE, FALSE, FALSE, TRUE, FALSE, FALSE)),
                list(maf = 0.26, mac = 0, keep = c(TRUE, FALSE, FALSE, FALSE, FALSE, FALSE)))
  for (case in cases)
    expect_identical(Morvane:::passesAlleleFilters(
      dosage, Morvane:::checkAlleleFilters(case$maf, case$mac)),
      case$keep, info = paste(case$maf, case$mac))

  s <- geneStudy(4, n = 40, V = 10, planted = 0.5, seed = 9)
  rare <- which(rowSums(s$genotypes) < 6)
  expect_gt(length(rare), 0)
  run <- function(genotypes, variants, ...) withoutPi0Warning(
    fitGenes(s$expression, genotypes, s$covariates, s$genes, variants,
             window = s$window, permutations = 30, ...))
  expect_message(filtered <- run(s$genotypes, s$variants, minMac = 6),
                 sprintf("Left out %d of 40 pairs", length(rare)))
  expect_identical(filtered, run(s$genotypes[-rare, ], s$variants[-rare, ]))
  expect_error(run(s$genotypes, s$variants, minMaf = 0.6), "`minMaf` must be")
  expect_error(run(s$genotypes, s$variants, minMac = -1), "`minMac` must be")
})

test_that("an empty gene set gives the typed columns without rows", {
  s <- geneStudy(2, n = 20, V = 3, seed = 1)
  got <- suppressMessages(fitGenes(s$expression, s$genotypes, NULL,
                                   data.frame(geneId = "absent", chrom = "1", tss = 1),
                                   s$variants, permutations = 5))
  expect_identical(nrow(got), 0L)
  full <- withoutPi0Warning(fitGenes(s$expression, s$genotypes, NULL, s$genes,
                                     s$variants, window = s$window, permutations = 5))
  expect_identical(vapply(got, typeof, ""), vapply(full, typeof, ""))
})

test_that("the gene table reads alone: the gene's place and strand, the top variant's place, alleles and counts", {
  s <- geneStudy(4, n = 60, V = 10, planted = c(0.5, -0.3), seed = 9)
  # The planted top variant of gene 1 counts its major allele and misses calls.
  s$genotypes[1, ] <- 2 - s$genotypes[1, ]
  s$genotypes[1, 1:4] <- NA
  s$genes$strand <- c("+", "-", "+", "-")
  s$variants$ref <- rep(c("A", "C"), length.out = nrow(s$variants))
  s$variants$alt <- rep(c("G", "T"), length.out = nrow(s$variants))
  got <- withoutPi0Warning(fitGenes(s$expression, s$genotypes, s$covariates, s$genes,
                                    s$variants, window = s$window, permutations = 20))
  expect_true(got$variantId[1] == "var00001" && got$af[1] > 0.5)
  expect_identical(names(got)[1:15],
                   c("geneId", "geneChrom", "tss", "strand", "nVariants", "variantId",
                     "variantChrom", "variantPos", "ref", "alt", "tssDistance", "af",
                     "maSamples", "maCount", "nSamples"))
  expect_identical(got[c("geneChrom", "tss", "strand")],
                   data.frame(geneChrom = "1", tss = s$genes$tss, strand = s$genes$strand))
  v <- s$variants[match(got$variantId, s$variants$variantId), ]
  expect_identical(got[c("variantChrom", "variantPos", "ref", "alt")],
                   data.frame(variantChrom = v$chrom, variantPos = v$pos, ref = v$ref,
                              alt = v$alt), ignore_attr = TRUE)
  # Counted-allele frequency and minor-allele counts over the samples with
  # a call, summed with explicit loops.
  for (g in seq_len(4)) {
    x <- s$genotypes[got$variantId[g], ]
    x <- x[!is.na(x)]
    total <- 0
    for (d in x) total <- total + d
    af <- total / (2 * length(x))
    minor <- if (af > 0.5) 2 - x else x
    count <- 0
    for (d in minor) count <- count + d
    expect_identical(got$af[g], af, info = g)
    expect_identical(got$maCount[g], count, info = g)
    expect_identical(got$maSamples[g], sum(minor >= 1), info = g)
  }
  # Without strand or alleles the columns are there, missing.
  bare <- withoutPi0Warning(fitGenes(s$expression, s$genotypes, s$covariates,
                                     s$genes[1:3], s$variants[1:3], window = s$window,
                                     permutations = 20))
  expect_true(all(is.na(bare[c("strand", "ref", "alt")])))
  expect_identical(bare[setdiff(names(bare), c("strand", "ref", "alt"))],
                   got[setdiff(names(got), c("strand", "ref", "alt"))])
  # The warning of undefined fold changes says which table it counts.
  expect_warning(Morvane:::warnUndefinedFoldChange(c(-0.6, 0.1), table = "the genes file g.tsv",
                                                   genes = TRUE),
                 "^1 gene of the genes file g.tsv whose top variant has 1 \\+ 2 \\* theta <= 0")
})
