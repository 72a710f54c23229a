# The prepared study and its chunk runner, as another pass over the genes
# uses them: each chunk function sees its genes, their expression, the
# genotypes of its region with the study's samples in rows, and the basis.

chunkView <- function(chunk) {
  list(rows = 0L, skipped = integer(), genes = chunk$genes$geneId,
       expression = chunk$expression, dosage = chunk$dosage,
       variants = chunk$variants, basis = chunk$basis, region = chunk$region)
}

expectChunkViews <- function(study, chunks, expression, dosage, info) {
  seen <- list()
  runStudyChunks(study, chunks, chunkView, function(value, i) seen[[i]] <<- value)
  expect_length(seen, nrow(chunks))
  expect_identical(unlist(lapply(seen, `[[`, "genes")), study$genes$geneId, info = info)
  for (v in seen) {
    expect_identical(v$expression, expression[study$samples, v$genes, drop = FALSE],
                     info = info)
    expect_identical(v$dosage, dosage[study$samples, v$variants$variantId, drop = FALSE],
                     info = info)
    inside <- normaliseChrom(v$variants$chrom) == normaliseChrom(v$region$chrom) &
      v$variants$pos >= v$region$from & v$variants$pos <= v$region$to
    expect_true(all(inside), info = info)
    expect_identical(v$basis, study$basis, info = info)
  }
}

test_that("chunk functions see their genes and their region's genotypes, samples in rows", {
  f <- apiFixture(nGenes = 8, nVariants = 40, n = 20, nCov = 1, seed = 6)
  study <- studyFromMatrices(t(f$expression), f$genotypes, f$covariates,
                             checkGenes(f$genes), checkVariants(f$variants),
                             1500, NULL)
  expect_identical(study$basis, covariateBasis(f$covariates))
  expectChunkViews(study, studyChunks(study, NULL, 3), t(f$expression),
                   t(f$genotypes) * 1, "matrices")

  skip_if_not_installed("vcfppR")
  g <- fileFixture(nVariants = 30, n = 12, nGenes = 5, seed = 3)
  o <- order(g$variants$chrom)
  g$variants <- g$variants[o, ]
  g$dosage <- g$dosage[o, ]
  dir <- withr::local_tempdir()
  vcf <- convertVcf(writeVcf(file.path(dir, "g.vcf"), g), file.path(dir, "g.vcf.gz"))
  expect_identical(system2("tabix", c("-p", "vcf", vcf)), 0L)
  genes <- checkGenes(g$genes)
  for (path in c(vcf, file.path(dir, "g.vcf"))) {
    study <- suppressMessages(studyFromFiles(
      g$expression[, 12:1], genes, g$covariates[-2, ], path, "vcf", NULL, NULL,
      3000, NULL))
    expect_identical(study$samples, rev(g$samples)[-11])
    expectChunkViews(study, studyChunks(study, NULL, 2), t(g$expression),
                     t(g$dosage) * 1, path)
  }
})
