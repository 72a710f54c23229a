# The command line's options for parallel and split runs: --workers,
# --chunk and --progress, their checks, and what each writes.

cliRun <- function(args) {
  status <- NULL
  err <- utils::capture.output(
    out <- utils::capture.output(status <- runCommandLine(args)), type = "message")
  list(status = status, out = out, err = err)
}

exampleArgs <- function(output, ...) {
  c("--expression", exampleFile("expression.bed.gz"),
    "--genotypes", exampleFile("genotypes.vcf.gz"),
    "--covariates", exampleFile("covariates.txt"),
    "--region", "chr2", "--output", output, ...)
}

test_that("--help describes the worker, chunk and progress options", {
  help <- paste(cliRun("--help")$out, collapse = "\n")
  for (option in c("--workers", "--chunk", "--progress"))
    expect_match(help, option, fixed = TRUE, info = option)
})

test_that("bad --workers and --chunk are one-line usage errors", {
  dir <- withr::local_tempdir()
  out <- file.path(dir, "out.tsv")
  cases <- list(
    list(args = c("--workers", "0"), message = "--workers must be a whole number"),
    list(args = c("--workers", "two"), message = "--workers"),
    list(args = c("--workers", "1.5"), message = "--workers"),
    list(args = c("--chunk", "3/2"), message = "--chunk must be k/K"),
    list(args = c("--chunk", "0/2"), message = "--chunk"),
    list(args = c("--chunk", "1"), message = "--chunk"))
  for (case in cases) {
    r <- cliRun(exampleArgs(out, case$args))
    info <- paste(case$args, collapse = " ")
    expect_identical(r$status, 2L, info = info)
    expect_length(r$err, 1)
    expect_match(r$err, case$message, fixed = TRUE, info = info)
  }
  expect_identical(list.files(dir, all.files = TRUE, no.. = TRUE), character())
})

test_that("--chunk writes the part's rows; progress only when asked off a terminal", {
  skip_if_not_installed("vcfppR")
  dir <- withr::local_tempdir()
  part <- file.path(dir, "part.tsv")
  quiet <- cliRun(exampleArgs(part, "--chunk", "2/3", "--workers", "1"))
  expect_identical(quiet$status, 0L)
  expect_false(any(grepl("genes,", quiet$err)))
  ref <- file.path(dir, "ref.tsv")
  suppressMessages(cisScan(exampleFile("expression.bed.gz"),
                           exampleFile("genotypes.vcf.gz"),
                           exampleFile("covariates.txt"), ref, region = "chr2",
                           part = c(2, 3)))
  expect_identical(readLines(part), readLines(ref))

  shown <- cliRun(exampleArgs(file.path(dir, "all.tsv"), "--workers", "2",
                              "--progress"))
  expect_identical(shown$status, 0L)
  lines <- grep("genes,", shown$err, value = TRUE)
  expect_gt(length(lines), 1)
  expect_match(lines[length(lines)],
               "^morvane: ([0-9]+)/\\1 genes, [0-9,]+ pairs, [0-9,]+ pairs/s$")
  # The caller's plan is back in place afterwards.
  expect_true(inherits(future::plan(), "sequential"))
})
