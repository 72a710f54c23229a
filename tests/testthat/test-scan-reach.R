# What a scan from files says about the reach of its inputs: a window too
# small to be meant in bases, genes without a variant in reach, nothing in
# reach at all, and samples lost to names that do not match.

test_that("windows too small to be meant in bases are told, from R and the command line", {
  skip_if_not_installed("vcfppR")
  b <- bundledStudy()
  dir <- withr::local_tempdir()
  out <- file.path(dir, "out.tsv")
  # 26 of the 50 genes have no variant within 1 kb: counted, with a warning
  # that the window looks like kb.
  expect_warning(expect_message(
    cisScan(b$expression, b$genotypes, b$covariates, out, window = 1000),
    "26 of the 50 genes have no variant within 1000 bases of their TSS, so they have no pairs"),
    "a cis window of 1000 bases is unusually small, under a tenth of the typical distance between neighbouring genes")
  expect_identical(length(unique(read.delim(out)$geneId)), 24L)
  # Nothing in reach: the window is blamed, not the chromosome names.
  r <- runQuietly(exampleArgs(file.path(dir, "one.tsv"), "--window", "1", "--workers", "1"))
  expectCommandFailure(r, 1L, "no gene has a variant within 1 bases of its TSS: the window is in bases (1 Mb is window = 1e6, --window 1000000)",
                       "window 1", fixed = TRUE)
  expect_false(file.exists(file.path(dir, "one.tsv")))
  # --quiet hides the count, not the warning.
  expect_warning(r <- runQuietly(exampleArgs(out, "--window", "1000", "--workers", "1", "--quiet")),
                 "unusually small")
  expect_identical(r$err, character())
  # The usual windows, and small ones over a region of a few windows, pass
  # silently.
  expect_no_warning(expect_no_message(
    cisScan(b$expression, b$genotypes, b$covariates, out, region = "chr1:1-400000")))
  expect_no_warning(suppressMessages(
    cisScan(b$expression, b$genotypes, b$covariates, out, window = 5000,
            region = "chr1:580000-600000")))
})

test_that("losing half the expression samples to unmatched names is a warning --quiet keeps", {
  skip_if_not_installed("vcfppR")
  b <- bundledStudy()
  dir <- withr::local_tempdir()
  lines <- readLines(b$covariates)
  header <- strsplit(lines[1], "\t")[[1]]
  header[2:61] <- sub("^S", "s-", header[2:61])
  covariates <- file.path(dir, "covariates.txt")
  writeLines(c(paste(header, collapse = "\t"), lines[-1]), covariates)
  args <- c("--expression", b$expression, "--genotypes", b$genotypes,
            "--covariates", covariates, "--output", file.path(dir, "out.tsv"),
            "--region", "chr1:1-400000", "--workers", "1", "--quiet")
  expect_warning(r <- runQuietly(args),
                 "only 40 of the 100 samples of `expression` are in every input: 60 have no covariates (\"S001\", \"S002\", \"S003\" and 57 more), while `covariates` has \"s-001\", \"s-002\", \"s-003\" and 57 more",
                 fixed = TRUE)
  expect_identical(r$status, 0L)
  expect_identical(unique(read.delim(file.path(dir, "out.tsv"))$nSamples), 40L)
})
