# The bundled study: the full scan from its files puts every planted eQTL
# on top of its gene, with theta close to the value it was simulated with.

test_that("the planted eQTLs come out on top with theta close to the truth", {
  skip_if_not_installed("vcfppR")
  planted <- utils::read.delim(exampleFile("planted-eqtls.tsv"), stringsAsFactors = FALSE)
  out <- file.path(withr::local_tempdir(), "example.tsv.gz")
  cisScan(exampleFile("expression.bed.gz"), exampleFile("genotypes.vcf.gz"),
          exampleFile("covariates.txt"), out)
  res <- utils::read.delim(out, stringsAsFactors = FALSE)
  expect_identical(length(unique(res$geneId)), 50L)
  expect_true(all(res$converged[res$nSamples > 0]))
  ranked <- res[order(res$pValue), ]
  top <- ranked[!duplicated(ranked$geneId), ]
  # The strongest associations of the whole study are the planted ones.
  expect_setequal(top$geneId[seq_len(nrow(planted))], planted$geneId)
  hit <- top[match(planted$geneId, top$geneId), ]
  info <- sprintf("seed %d", planted$seed[1])
  expect_identical(hit$variantId, planted$variantId, info = info)
  expect_true(all(abs(hit$ratio - planted$theta) < 3 * hit$ratioSe), info = info)
  expect_true(all(abs(hit$ratio - planted$theta) < 0.1 * pmax(1, abs(planted$theta))),
              info = info)
})
