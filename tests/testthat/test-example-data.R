# The bundled study: the full scan from its files puts every planted eQTL
# on top of its gene, with theta close to the value it was simulated with,
# and the conditional pass finds the second signal of the genes that carry
# one, their theta fitted jointly close to the truth.

test_that("the planted eQTLs come out on top with theta close to the truth", {
  skip_if_not_installed("vcfppR")
  planted <- utils::read.delim(exampleFile("planted-eqtls.tsv"), stringsAsFactors = FALSE)
  dir <- withr::local_tempdir()
  out <- file.path(dir, "example.tsv.gz")
  signals <- file.path(dir, "signals.tsv")
  cisScan(exampleFile("expression.bed.gz"), exampleFile("genotypes.vcf.gz"),
          exampleFile("covariates.txt"), out,
          genesOutput = file.path(dir, "genes.tsv"), independentOutput = signals,
          permutations = c(100, 1000))
  res <- utils::read.delim(out, stringsAsFactors = FALSE)
  expect_identical(length(unique(res$geneId)), 50L)
  expect_true(all(res$converged[res$nSamples > 0]))
  ranked <- res[order(res$pValue), ]
  top <- ranked[!duplicated(ranked$geneId), ]
  first <- planted[planted$signal == 1, ]
  # The strongest associations of the whole study are the planted ones.
  expect_setequal(top$geneId[seq_len(nrow(first))], first$geneId)
  hit <- top[match(first$geneId, top$geneId), ]
  info <- sprintf("seed %d", planted$seed[1])
  expect_identical(hit$variantId, first$variantId, info = info)
  # A gene's one signal by its pair fit; with two, the marginal theta is
  # not the planted one, the joint one is.
  alone <- !first$geneId %in% planted$geneId[planted$signal == 2]
  expect_true(all((abs(hit$ratio - first$theta) < 3 * hit$ratioSe)[alone]), info = info)
  expect_true(all((abs(hit$ratio - first$theta) < 0.1 * pmax(1, abs(first$theta)))[alone]),
              info = info)

  found <- utils::read.delim(signals, stringsAsFactors = FALSE)
  expect_identical(found$geneId, planted$geneId[order(match(planted$geneId, unique(found$geneId)),
                                                      planted$signal)], info = info)
  truth <- planted[match(paste(found$geneId, found$variantId),
                         paste(planted$geneId, planted$variantId)), ]
  expect_identical(found$rank, truth$signal, info = info)
  expect_true(all(abs(found$ratio - truth$theta) < 3 * found$ratioSe), info = info)
  twice <- found$nSignals == 2
  expect_true(all(abs(found$marginalRatio - truth$theta)[twice] >
                  3 * found$ratioSe[twice]), info = info)
})
