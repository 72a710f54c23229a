# The command line: --help, one-line errors with non-zero status for bad
# usage and unreadable files, and a real run of the installed executable.

test_that("--help, of the scan and of join, describes every option with status 0", {
  cases <- list(
    list(args = "--help",
         shows = c("--expression", "--genotypes", "--covariates", "--output",
                   "--window", "--region", "--gene-locations",
                   "--variant-locations", "--plots", "--quiet", "--help",
                   "--workers", "--threads", "--chunk=PART", "--progress",
                   "PART is k/K: scan only the k-th of K",
                   "--plots-format=FORMAT", "png, pdf or svg", "--plots-size=SIZE",
                   "SIZE is WxH", "--plots-dpi=N",
                   "--plots-genes=N",
                   # The cost model of the gene pass: rounds, stopping rule, cap.
                   "rounds of MIN permutations",
                   "stops once 10 permuted statistics have reached its own",
                   "runs to MAX")),
    list(args = c("join", "--help"),
         shows = "morvane join --output FILE [--genes [--fdr RATE]] PART"))
  for (case in cases) {
    r <- runQuietly(case$args)
    expect_identical(r$status, 0L, info = case$args[1])
    help <- paste(r$out, collapse = " ")
    for (text in case$shows) expect_match(help, text, fixed = TRUE, info = text)
  }
})

test_that("bad usage and bad files give one line on stderr, a non-zero status and no file", {
  dir <- withr::local_tempdir()
  out <- file.path(dir, "out.tsv")
  bed <- exampleFile("expression.bed.gz")
  vcf <- exampleFile("genotypes.vcf.gz")
  cases <- list(
    list(args = "--bogus", status = 2L, message = "bogus"),
    list(args = c("--expression", bed, "--output", out), status = 2L,
         message = "missing --genotypes"),
    list(args = c("--expression", bed, "--genotypes", vcf, "--output", out,
                  "--window", "wide"), status = 2L, message = "window"),
    list(args = c("--expression", file.path(dir, "none.bed"), "--genotypes", vcf,
                  "--output", out), status = 1L, message = "no such expression file"),
    list(args = c("--expression", vcf, "--genotypes", vcf, "--output", out),
         status = 1L, message = "expression"),
    list(args = c("--expression", bed, "--genotypes", vcf, "--output", out,
                  "--region", "chr1:9-1"), status = 1L, message = "from <= to"),
    list(args = c("--expression", bed, "--genotypes", vcf, "--output",
                  file.path(dir, "missing", "out.tsv")), status = 1L,
         message = "does not exist"))
  for (case in cases) {
    r <- runQuietly(case$args)
    info <- paste(case$args, collapse = " ")
    expectCommandFailure(r, case$status, case$message, info)
    expect_match(r$err, "^morvane: ", info = info)
  }
  expect_identical(list.files(dir, all.files = TRUE, no.. = TRUE), character())
})

test_that("the installed executable runs a scan and reports failures by status", {
  skip_if_not_installed("vcfppR")
  exe <- morvaneExecutable()
  expect_true(file.access(exe, 1) == 0)
  dir <- withr::local_tempdir()
  out <- file.path(dir, "chr2.tsv.gz")
  args <- exampleArgs(out, "--region", "chr2:1-600000", "--quiet")
  status <- system2(exe, shQuote(args), stdout = TRUE, stderr = TRUE)
  expect_null(attr(status, "status"))
  expect_length(status, 0)
  res <- utils::read.delim(out)
  expect_true(all(res$chrom == "chr2") && nrow(res) > 0)
  args[2] <- file.path(dir, "absent.bed")
  failed <- suppressWarnings(system2(exe, shQuote(args),
                                     stdout = TRUE, stderr = TRUE))
  expect_identical(attr(failed, "status"), 1L)
  expect_length(failed, 1)
})

test_that("help into a pipe closed early, and --window errors", {
  exe <- morvaneExecutable()
  dir <- withr::local_tempdir()
  err <- file.path(dir, "err")
  # `true` closes the pipe before R has written a line; `head` after one.
  for (reader in c("true", "head -1")) {
    got <- system(sprintf("%s --help 2>%s | %s", shQuote(exe), shQuote(err), reader),
                  intern = TRUE)
    expect_identical(readLines(err), character(), info = reader)
  }
  expect_match(got, "^Usage: morvane ")
  for (window in c("-5", "wide", "NaN")) {
    r <- runQuietly(c("--expression", "e", "--genotypes", "g", "--output", "o",
                      "--window", window))
    expect_identical(r$status, 2L, info = window)
    expect_identical(r$err, sprintf(
      "morvane: --window must be a non-negative number of bases, not \"%s\" (see morvane --help)",
      window))
  }
})
