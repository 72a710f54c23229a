# The command line's options for parallel and split runs: --workers,
# --threads, --chunk and --progress, their checks, and what each writes.

# The bundled study's chr2.
chr2Args <- function(output, ...) exampleArgs(output, "--region", "chr2", ...)

test_that("bad --workers, --threads and --chunk are one-line usage errors", {
  dir <- withr::local_tempdir()
  out <- file.path(dir, "out.tsv")
  cases <- list(
    list(args = c("--workers", "0"), message = "--workers must be a whole number"),
    list(args = c("--workers", "two"), message = "--workers"),
    list(args = c("--workers", "1.5"), message = "--workers"),
    list(args = c("--threads", "0"), message = "--threads must be a whole number"),
    list(args = c("--threads", "2k"), message = "--threads"),
    list(args = c("--threads", "2000"), message = "--threads"),
    list(args = c("--chunk", "3/2"), message = "--chunk must be k/K"),
    list(args = c("--chunk", "0/2"), message = "--chunk"),
    list(args = c("--chunk", "1"), message = "--chunk"))
  for (case in cases)
    expectCommandFailure(runQuietly(chr2Args(out, case$args)), 2L, case$message,
                         paste(case$args, collapse = " "), fixed = TRUE)
  expect_identical(list.files(dir, all.files = TRUE, no.. = TRUE), character())
})

test_that("--chunk writes the part's rows; progress only when asked off a terminal", {
  skip_if_not_installed("vcfppR")
  dir <- withr::local_tempdir()
  part <- file.path(dir, "part.tsv")
  quiet <- runQuietly(chr2Args(part, "--chunk", "2/3", "--workers", "1", "--threads", "3"))
  expect_identical(quiet$status, 0L)
  expect_false(any(grepl("genes,", quiet$err)))
  ref <- file.path(dir, "ref.tsv")
  exampleScan(ref, region = "chr2", part = c(2, 3))
  expect_identical(readLines(part), readLines(ref))

  shown <- runQuietly(chr2Args(file.path(dir, "all.tsv"), "--workers", "2",
                               "--progress"))
  expect_identical(shown$status, 0L)
  lines <- grep("genes,", shown$err, value = TRUE)
  expect_gt(length(lines), 1)
  expect_match(lines[length(lines)],
               "^morvane: ([0-9]+)/\\1 genes, [0-9,]+ pairs, [0-9,]+ pairs/s$")
  # The caller's plan is back in place afterwards.
  expect_true(inherits(future::plan(), "sequential"))
})
