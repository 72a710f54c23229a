# fitIndependent(): the forward-backward conditional mapping finds the
# planted signals of small known cases, each conditional scan is the gene
# pass with the other signals among the covariates, the joint fit holds
# the truth, and the table is the same bits under every plan and chunking.

signalFixture <- fixtureOnce("signals-", function(dir) {
  s <- signalStudy()
  s$geneTable <- withoutPi0Warning(fitGenes(s$expression, s$genotypes, s$covariates,
                                            s$genes, s$variants, window = s$window,
                                            permutations = c(100, 1000)))
  s
})

independent <- function(s, geneTable = s$geneTable, ...)
  fitIndependent(s$expression, s$genotypes, s$covariates, s$genes, s$variants,
                 geneTable, window = s$window, permutations = c(100, 1000), ...)

test_that("the planted cases come out with their known signals, fitted jointly", {
  s <- signalFixture()
  info <- sprintf("seed %d", s$seed)
  got <- independent(s)
  p <- s$planted
  eGenes <- s$geneTable$geneId[s$geneTable$qValue <= 0.05]
  expect_identical(unique(got$geneId), eGenes, info = info)
  expect_true(all(eGenes %in% p$geneId), info = info)
  for (case in c("one", "linked", "apart", "duplicate")) {
    mine <- got[got$geneId == p$geneId[p$case == case][1], ]
    expect_setequal(mine$variantId, p$variantId[p$case == case])
    expect_identical(mine$rank, seq_len(nrow(mine)), info = case)
    expect_identical(mine$nSignals, rep(nrow(mine), nrow(mine)), info = case)
  }
  truth <- p[match(paste(got$geneId, got$variantId), paste(p$geneId, p$variantId)), ]
  expect_false(anyNA(truth$theta))
  expect_true(all(abs(got$ratio - truth$theta) < 3 * got$ratioSe), info = info)
  expect_true(all(got$converged) && !anyNA(got$pValue))
  # A gene's one signal is its gene-pass row: the same p-value, and the
  # joint theta is the pair fit's up to the search's last digits.
  alone <- got$nSignals == 1
  top <- s$geneTable[match(got$geneId[alone], s$geneTable$geneId), ]
  expect_identical(got$variantId[alone], top$variantId)
  expect_identical(got$pAdjusted[alone], top$pAdjusted)
  expect_identical(got$marginalRatio[alone], top$ratio)
  expect_equal(got$ratio[alone], top$ratio, tolerance = 1e-8)
  expect_identical(got[c("log2Afc", "log2AfcLower", "log2AfcUpper")],
                   allelicFoldChange(got$ratio, got$ratioSe))
  expect_identical(got$af, Morvane:::alleleFrequency(t(s$genotypes[got$variantId, , drop = FALSE] * 1)))
})

test_that("each conditional scan is the gene pass with the other signals as covariates", {
  s <- signalFixture()
  got <- independent(s)
  for (gene in unique(got$geneId[got$nSignals > 1])) {
    mine <- got[got$geneId == gene, ]
    for (k in seq_len(nrow(mine))) {
      others <- t(s$genotypes[mine$variantId[-k], , drop = FALSE])
      alone <- withoutPi0Warning(
        fitGenes(s$expression[gene, , drop = FALSE], s$genotypes,
                 cbind(s$covariates, others), s$genes[s$genes$geneId == gene, ],
                 s$variants, window = s$window, permutations = c(100, 1000)))
      expect_identical(mine$variantId[k], alone$variantId, info = gene)
      expect_identical(mine$pAdjusted[k], alone$pAdjusted, info = gene)
    }
  }
  # The joint fit is jointSignalFit() on the leads, the marginal the pair fit.
  two <- got[got$geneId == "gene03", ]
  Q <- covariateBasis(s$covariates)
  joint <- Morvane:::jointSignalFit(s$expression["gene03", ],
                                    t(s$genotypes[two$variantId, ]), Q)
  expect_identical(two$ratio, joint$ratio)
  expect_identical(two$pValue, joint$pValue)
  pairs <- fitPairs(s$expression, s$genotypes, s$covariates,
                    pairs = two[c("geneId", "variantId")])
  expect_identical(two$marginalRatio, pairs$ratio)
})

test_that("the table is the same bits under every plan and chunking; maxSignals caps it", {
  withr::local_options(future.globals.onReference = "error")
  s <- signalFixture()
  ref <- independent(s)
  expect_identical(independent(s, chunkGenes = 2), ref)
  localPlan(future::multisession, workers = 2)
  expect_identical(independent(s, chunkGenes = 3), ref)
  future::plan(future::sequential)
  first <- independent(s, maxSignals = 1)
  expect_identical(first$variantId,
                   s$geneTable$variantId[s$geneTable$qValue <= 0.05])
  expect_true(all(first$rank == 1L))
})

test_that("bad arguments are refused, and a table without eGenes gives no rows", {
  s <- signalFixture()
  table <- s$geneTable
  part <- transform(table, qValue = NA_real_)
  expect_error(independent(s, part), "no q-value: the table of one part")
  expect_error(independent(s, table[, -1]), "lacks the column")
  moved <- table
  moved$variantId[1] <- "var0100"
  expect_error(independent(s, moved), "gives var0100 as the top variant of gene01, which is not in its cis window")
  other <- table
  other$geneId[1] <- "elsewhere"
  expect_error(independent(s, other), "eGenes that are not genes of the study .*elsewhere")
  expect_error(independent(s, maxSignals = 0), "`maxSignals` must be one whole number")
  expect_error(independent(s, maxSignals = 300), "`maxSignals` must be at most 256")
  expect_error(independent(s, fdr = 2), "`fdr` must be")
  none <- independent(s, transform(table, qValue = 0.5))
  expect_identical(none, Morvane:::asTable(Morvane:::independentColumns))
})
