# The conditional pass from files: cisScan(independentOutput =) and
# --independent-output give fitIndependent()'s table after the gene pass,
# the same on every plan and in every format; parts of a split run
# take the whole run's gene table and join into the whole run's file; bad
# options are refused before anything is written.

# The bundled study's chr2 (whose ENSG00000000046 carries two signals):
# the whole run's three files, once for this file.
independentFixture <- fixtureOnce("independent-", function(dir) {
  b <- bundledStudy()
  files <- file.path(dir, c("pairs.tsv.gz", "genes.tsv", "signals.tsv"))
  cisScan(b$expression, b$genotypes, b$covariates, files[1], region = "chr2",
          genesOutput = files[2], independentOutput = files[3],
          permutations = c(100, 1000), seed = 7, chunkGenes = 4)
  list(dir = dir, study = b, pairs = files[1], genes = files[2], signals = files[3])
})

test_that("the signals file is fitIndependent()'s table, in every format and plan", {
  skip_if_not_installed("vcfppR")
  withr::local_options(future.globals.onReference = "error")
  f <- independentFixture()
  b <- f$study
  expr <- readExpressionBed(b$expression)
  geno <- readVcf(b$genotypes, region = "chr2")
  covariates <- readCovariates(b$covariates)
  genes <- expr$genes[expr$genes$chrom == "chr2", ]
  table <- fitGenes(expr$expression, geno$genotypes, covariates, genes, geno$variants,
                    permutations = c(100, 1000), seed = 7)
  signals <- fitIndependent(expr$expression, geno$genotypes, covariates, genes,
                            geno$variants, table, permutations = c(100, 1000), seed = 7)
  expect_identical(signals$nSignals[signals$geneId == "ENSG00000000046"], c(2L, 2L))
  ref <- file.path(withr::local_tempdir(), "ref.tsv")
  writeResults(signals, ref)
  expect_identical(fileBytes(f$signals), fileBytes(ref))

  skip_if_not_installed("nanoparquet")
  dir <- withr::local_tempdir()
  localPlan(future::multisession, workers = 2)
  out <- file.path(dir, c("pairs.tsv.gz", "genes.tsv", "signals.parquet"))
  cisScan(b$expression, b$genotypes, b$covariates, out[1], region = "chr2",
          genesOutput = out[2], independentOutput = out[3],
          permutations = c(100, 1000), seed = 7)
  expect_identical(fileBytes(out[2]), fileBytes(f$genes))
  expect_identical(as.data.frame(nanoparquet::read_parquet(out[3])), signals)
})

test_that("parts take the whole run's gene table and join into its signals file", {
  skip_if_not_installed("vcfppR")
  f <- independentFixture()
  dir <- withr::local_tempdir()
  part <- function(k) file.path(dir, sprintf(c("pairs-%d.tsv", "genes-%d.tsv", "signals-%d.tsv.gz"), k))
  for (k in 1:3) {
    files <- part(k)
    r <- runQuietly(c(exampleArgs(files[1], "--region", "chr2", "--chunk", sprintf("%d/3", k),
                                  "--genes-output", files[2], "--independent-output", files[3],
                                  "--gene-table", f$genes, "--permutations", "100:1000",
                                  "--seed", "7", "--workers", "1", "--quiet")))
    expect_identical(r$status, 0L, info = paste(r$err, collapse = "\n"))
  }
  signals <- vapply(1:3, function(k) part(k)[3], "")
  joined <- file.path(dir, "signals.tsv")
  r <- runQuietly(c("join", "--independent", "--output", joined, signals))
  expect_identical(r$status, 0L)
  expect_identical(fileBytes(joined), fileBytes(f$signals))
  # Not gene tables, nor pair files.
  genesParts <- vapply(1:3, function(k) part(k)[2], "")
  r <- runQuietly(c("join", "--independent", "--output", file.path(dir, "x.tsv"), genesParts))
  expectCommandFailure(r, 1L, "is a part of a gene table, not of a signal table", "genes parts")
  expectCommandFailure(runQuietly(c("join", "--independent", "--genes", "--output",
                                    file.path(dir, "x.tsv"), signals)),
                       2L, "different kinds of parts", "both kinds")
  expect_false(file.exists(file.path(dir, "x.tsv")))
})

test_that("bad conditional-pass options are refused before anything is written", {
  skip_if_not_installed("vcfppR")
  f <- independentFixture()
  dir <- withr::local_tempdir()
  out <- file.path(dir, c("pairs.tsv", "genes.tsv", "signals.tsv"))
  base <- exampleArgs(out[1], "--region", "chr2", "--workers", "1", "--quiet")
  cases <- list(
    list(args = c("--independent-output", out[3]), status = 2L,
         message = "--independent-output needs --genes-output"),
    list(args = c("--genes-output", out[2], "--independent-output", out[3], "--chunk", "1/2"),
         status = 2L, message = "--independent-output with --chunk needs --gene-table"),
    list(args = c("--genes-output", out[2], "--gene-table", f$genes), status = 2L,
         message = "--gene-table needs --independent-output"),
    list(args = c("--genes-output", out[2], "--independent-output", out[3], "--max-signals", "0"),
         status = 2L, message = "--max-signals must be a whole number from 1 to 256"),
    list(args = c("--genes-output", out[2], "--independent-output", out[2]), status = 1L,
         message = "is the genes file"),
    list(args = c("--genes-output", f$genes, "--independent-output", out[3], "--chunk", "1/2",
                  "--gene-table", f$genes), status = 1L, message = "is the gene table"))
  for (case in cases) {
    expectCommandFailure(runQuietly(c(base, case$args)), case$status, case$message,
                         case$message, fixed = TRUE)
    expect_false(any(file.exists(out)))
  }
  # A gene table of other settings: nothing is written, the table is kept.
  before <- fileBytes(f$genes)
  r <- runQuietly(c(base, "--genes-output", out[2], "--independent-output", out[3],
                    "--chunk", "1/2", "--gene-table", f$genes, "--permutations", "100:1000",
                    "--seed", "8"))
  expectCommandFailure(r, 1L, "does not hold this run's top variants", "other seed")
  expect_false(any(file.exists(out)))
  expect_identical(fileBytes(f$genes), before)
})
