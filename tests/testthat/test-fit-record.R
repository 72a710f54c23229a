# Which fit a results file holds: the grouped fit recorded where readers of
# the table do not see it (Parquet metadata, the first gzip header), the
# literal fit's files the bytes earlier versions wrote, with the literal
# fit's bits; joins keep the record and refuse parts of different fits.

recordFixture <- fixtureOnce("record-", function(dir) {
  scan <- function(output, ...) exampleScan(output, region = "chr2", ...)
  path <- function(name) file.path(dir, name)
  for (fit in c("grouped", "literal"))
    for (ext in c("tsv", "tsv.gz", "parquet"))
      scan(path(sprintf("%s.%s", fit, ext)), fit = fit)
  for (k in 1:2) scan(path(sprintf("grouped.part-%d.tsv.gz", k)), part = c(k, 2))
  scan(path("literal.part-2.tsv.gz"), part = c(2, 2), fit = "literal")
  list(path = path)
})

test_that("the grouped fit is recorded in Parquet and gzip files, unseen by readers", {
  skip_if_not_installed("vcfppR")
  skip_if_not_installed("nanoparquet")
  f <- recordFixture()
  files <- c("grouped.tsv", "grouped.tsv.gz", "grouped.parquet",
             "literal.tsv", "literal.tsv.gz", "literal.parquet")
  expect_identical(vapply(f$path(files), resultsFit, "", USE.NAMES = FALSE),
                   c(NA, "grouped", "grouped", NA, NA, NA))
  # The recorded file reads as the plain one, by R's reader and by gzip.
  expect_identical(contentBytes(f$path("grouped.tsv.gz")), fileBytes(f$path("grouped.tsv")))
  expect_identical(read.delim(f$path("grouped.tsv.gz")), read.delim(f$path("grouped.tsv")))
  skipWithoutTools("zcat")
  expect_identical(system2("zcat", shQuote(f$path("grouped.tsv.gz")), stdout = TRUE),
                   readLines(f$path("grouped.tsv")))
  expect_error(resultsFit(f$path("none.tsv.gz")), "none.tsv.gz")
  expect_error(resultsFit(c("a", "b")), "`path` must be the path of one results file")
})

test_that("the literal fit writes the literal bits and nothing more", {
  skip_if_not_installed("vcfppR")
  f <- recordFixture()
  s <- bundledStudy()
  expr <- readExpressionBed(s$expression)
  geno <- suppressMessages(readVcf(s$genotypes, region = "chr2"))
  covariates <- readCovariates(s$covariates)
  genes <- expr$genes[expr$genes$chrom == "chr2", ]
  literal <- fitPairs(expr$expression, geno$genotypes, covariates, genes = genes,
                      variants = geno$variants, fit = "literal")
  written <- read.delim(f$path("literal.tsv"))
  expect_identical(written$ratio, literal$ratio)
  expect_identical(written$pValue, literal$pValue)
  # No record: the header member is the one files have always begun with.
  header <- resultsHeader(names(written), "gzip")
  expect_identical(fileBytes(f$path("literal.tsv.gz"))[seq_along(header)], header)
  grouped <- read.delim(f$path("grouped.tsv"))
  expect_identical(grouped[c("geneId", "variantId", "iterations", "rssNull", "converged")],
                   written[c("geneId", "variantId", "iterations", "rssNull", "converged")])
  expect_false(identical(grouped$ratio, written$ratio))
})

test_that("joins keep the record and refuse parts of different fits", {
  skip_if_not_installed("vcfppR")
  f <- recordFixture()
  out <- withr::local_tempdir()
  parts <- f$path(sprintf("grouped.part-%d.tsv.gz", 1:2))
  joined <- file.path(out, "joined.tsv.gz")
  joinResults(parts, joined)
  expect_identical(resultsFit(joined), "grouped")
  expect_identical(fileBytes(joined), fileBytes(f$path("grouped.tsv.gz")))
  mixed <- file.path(out, "mixed.tsv.gz")
  expect_error(joinResults(c(parts[1], f$path("literal.part-2.tsv.gz")), mixed),
               "its settings differ \\(fit: literal against grouped\\)")
  expect_false(file.exists(mixed))
})

test_that("--exact writes the literal fit's file and says which fit ran", {
  skip_if_not_installed("vcfppR")
  f <- recordFixture()
  out <- withr::local_tempdir()
  for (exact in c(TRUE, FALSE)) {
    target <- file.path(out, sprintf("%s.tsv.gz", exact))
    r <- runQuietly(exampleArgs(target, "--region", "chr2", "--workers", "1",
                                "--threads", "1", if (exact) "--exact"))
    expect_identical(r$status, 0L)
    fit <- if (exact) "literal" else "grouped"
    expect_match(r$err, sprintf("with 1 thread \\(%s fit\\)$", fit), all = FALSE)
    expect_identical(fileBytes(target), fileBytes(f$path(sprintf("%s.tsv.gz", fit))))
  }
})
