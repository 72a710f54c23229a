# The nominal cut: cisScan(pThreshold =) and --nominal-p write only the
# pairs at or below the threshold, the rows of the full file; the gene pass,
# split runs and their join are those of the full scan.

test_that("the threshold keeps the full file's rows at or below it, from R and the command line", {
  skip_if_not_installed("vcfppR")
  b <- bundledStudy()
  dir <- withr::local_tempdir()
  path <- function(name) file.path(dir, name)
  scan <- function(out, ...) suppressMessages(
    cisScan(b$expression, b$genotypes, b$covariates, out, region = "chr1:1-1500000", ...))
  withoutPi0Warning(
    scan(path("all.tsv"), genesOutput = path("all-genes.tsv"), permutations = 50))
  expect_message(withoutPi0Warning(
    cisScan(b$expression, b$genotypes, b$covariates, path("cut.tsv"),
            region = "chr1:1-1500000", pThreshold = 1e-3,
            genesOutput = path("cut-genes.tsv"), permutations = 50)),
    "Kept [0-9]+ of [0-9,]+ pairs with pValue <= 0.001")
  all <- readLines(path("all.tsv"))
  p <- read.delim(path("all.tsv"))$pValue
  kept <- which(!is.na(p) & p <= 1e-3)
  expect_gt(length(kept), 3)
  expect_lt(length(kept), length(p) / 10)
  expect_identical(readLines(path("cut.tsv")), all[c(1, kept + 1)])
  # The gene pass tests every pair all the same.
  expect_identical(fileBytes(path("cut-genes.tsv")), fileBytes(path("all-genes.tsv")))

  # Split and joined, gzip: the whole scan's cut.
  for (k in 1:3) scan(path(sprintf("part%d.tsv.gz", k)), part = c(k, 3), pThreshold = 1e-3)
  expect_identical(runQuietly(c("join", "--output", path("joined.tsv"), "--quiet",
                                path(sprintf("part%d.tsv.gz", 1:3))))$status, 0L)
  expect_identical(readLines(path("joined.tsv")), readLines(path("cut.tsv")))
  # A threshold no pair meets leaves the header, not an error.
  scan(path("none.tsv"), pThreshold = 1e-300)
  expect_identical(readLines(path("none.tsv")), all[1])

  r <- runQuietly(exampleArgs(path("cli.tsv"), "--region", "chr1:1-1500000",
                              "--nominal-p", "0.001", "--workers", "1"))
  expect_identical(r$status, 0L)
  expect_match(r$err, "Kept [0-9]+ of", all = FALSE)
  expect_identical(fileBytes(path("cli.tsv")), fileBytes(path("cut.tsv")))
  for (bad in c("0", "1.5", "small"))
    expectCommandFailure(runQuietly(exampleArgs(path("bad.tsv"), "--nominal-p", bad)),
                         2L, "--nominal-p must be a p-value threshold", bad, fixed = TRUE)
  expect_error(scan(path("bad.tsv"), pThreshold = 0), "`pThreshold` must be")
})

test_that("fitCis(pThreshold =) keeps the rows of the full table at or below it", {
  f <- apiFixture(nGenes = 5, nVariants = 60, n = 80, nCov = 2, seed = 3)
  full <- fitCis(f$expression, f$genotypes, f$covariates, f$genes, f$variants,
                 window = 2000)
  cut <- 0.05
  expect_message(got <- fitCis(f$expression, f$genotypes, f$covariates, f$genes,
                               f$variants, window = 2000, chunkGenes = 2, pThreshold = cut),
                 sprintf("Kept %d of %d pairs", sum(full$pValue <= cut, na.rm = TRUE), nrow(full)))
  expect_identical(got, Morvane:::sliceRows(full, which(full$pValue <= cut)))
})
