# Joining the results files of a split scan: the whole scan's contents byte
# for byte from plain or gzip parts, and every refusal (missing, damaged or
# mismatched parts, an output that is a part) leaving no file and every part
# as it was.

# The bundled study's chr2 in three parts, plain and gzip-compressed, and
# the one-process file; made once for this file.
joinFixture <- fixtureOnce("join-", function(dir) {
  scan <- function(output, ...) exampleScan(output, region = "chr2", ...)
  whole <- file.path(dir, "whole.tsv")
  scan(whole)
  wholeGz <- file.path(dir, "whole.tsv.gz")
  scan(wholeGz)
  plain <- file.path(dir, sprintf("chr2.part-%d-of-3.tsv", 1:3))
  packed <- paste0(plain, ".gz")
  for (k in 1:3) {
    scan(plain[k], part = c(k, 3))
    scan(packed[k], part = c(k, 3))
  }
  # A part beyond the last gene: the header alone.
  empty <- file.path(dir, "empty.tsv")
  scan(empty, part = c(40, 40))
  list(dir = dir, whole = whole, wholeGz = wholeGz, plain = plain,
       packed = packed, empty = empty)
})

test_that("joined parts are the one-process file, plain or gzip, in or out", {
  skip_if_not_installed("vcfppR")
  f <- joinFixture()
  out <- withr::local_tempdir()
  rows <- length(readLines(f$whole)) - 1
  cases <- list(
    list(parts = f$plain, output = "plain.tsv"),
    list(parts = f$packed, output = "packed.tsv.gz"),
    list(parts = c(f$plain[1], f$packed[2], f$empty, f$plain[3]), output = "mixed.tsv"))
  for (case in cases) {
    target <- file.path(out, case$output)
    expect_identical(joinResults(case$parts, target), rows, info = case$output)
    expect_identical(contentBytes(target), fileBytes(f$whole), info = case$output)
  }
  # Uncompressed output is the very file of the one-process scan; so is
  # gzip output from gzip parts, whose members are copied as they are.
  expect_identical(fileBytes(file.path(out, "plain.tsv")), fileBytes(f$whole))
  expect_identical(fileBytes(file.path(out, "packed.tsv.gz")), fileBytes(f$wholeGz))
  mixed <- file.path(out, "mixed.tsv.gz")
  joinResults(c(f$packed[1], f$plain[2], f$packed[3]), mixed)
  expect_true(isGzip(mixed))
  expect_identical(contentBytes(mixed), fileBytes(f$whole))
  expect_setequal(list.files(out, all.files = TRUE, no.. = TRUE),
                  c(vapply(cases, `[[`, "", "output"), "mixed.tsv.gz"))
})

test_that("Parquet parts join into the one-process table; Parquet and text do not mix", {
  skip_if_not_installed("vcfppR")
  skip_if_not_installed("nanoparquet")
  f <- joinFixture()
  dir <- withr::local_tempdir()
  scan <- function(output, ...) exampleScan(output, region = "chr2", ...)
  whole <- file.path(dir, "whole.parquet")
  scan(whole)
  parts <- file.path(dir, sprintf("chr2.part-%d-of-3.parquet", 1:3))
  for (k in 1:3) scan(parts[k], part = c(k, 3))
  out <- file.path(dir, "joined.parquet")
  rows <- joinResults(parts, out)
  expect_identical(as.data.frame(nanoparquet::read_parquet(out)),
                   as.data.frame(nanoparquet::read_parquet(whole)))
  expect_identical(rows, as.numeric(nrow(nanoparquet::read_parquet(whole))))
  expect_error(joinResults(c(parts[1], f$plain[2]), file.path(dir, "mixed.parquet")),
               "mixed.parquet is a Parquet file and .*chr2.part-2-of-3.tsv is not")
  expect_error(joinResults(parts, file.path(dir, "mixed.tsv")),
               "mixed.tsv is not")
  expect_setequal(list.files(dir, all.files = TRUE, no.. = TRUE),
                  basename(c(whole, parts, out)))
})

test_that("missing, damaged or mismatched parts are refused, naming them; nothing is written", {
  skip_if_not_installed("vcfppR")
  f <- joinFixture()
  dir <- withr::local_tempdir()
  cut <- truncatedCopy(f$plain[2], file.path(dir, "cut.tsv"), 10)
  cutGz <- truncatedCopy(f$packed[2], file.path(dir, "cut.tsv.gz"), 30)
  # Cut inside the last trailer: every line is there, the member is not.
  cutTrailer <- truncatedCopy(f$packed[2], file.path(dir, "trailer.tsv.gz"), 3)
  bad <- fileBytes(f$packed[2])
  bad[length(bad) %/% 2 + 0:40] <- as.raw(0x55)
  corrupt <- file.path(dir, "corrupt.tsv.gz")
  writeBin(bad, corrupt)
  lines <- readLines(f$plain[2])
  other <- file.path(dir, "other.tsv")
  writeLines(c(sub("^geneId", "gene", lines[1]), lines[-1]), other)
  headless <- file.path(dir, "headless.tsv")
  writeBin(charToRaw("geneId\tvariantId"), headless)
  blank <- file.path(dir, "blank.tsv")
  file.create(blank)
  absent <- file.path(dir, c("a.part-2-of-3.tsv", "a.part-3-of-3.tsv"))
  out <- file.path(dir, "whole.tsv")
  cases <- list(
    list(parts = c(f$plain[1], absent), message = "cannot join: 2 of the 3 parts are missing \\(part 2: .*a.part-2-of-3.tsv, part 3: .*a.part-3-of-3.tsv\\)"),
    list(parts = c(f$plain[1], cut, f$plain[3]), message = "cut.tsv: ends in the middle of a line"),
    list(parts = c(f$plain[1], cutGz, f$plain[3]), message = "cut.tsv.gz: ends in the middle of a line"),
    list(parts = c(f$plain[1], corrupt, f$plain[3]), message = "corrupt.tsv.gz: the compressed file is truncated or corrupt"),
    list(parts = c(f$plain[1], cutTrailer, f$plain[3]), message = "trailer.tsv.gz: the compressed file is truncated or corrupt"),
    list(parts = c(f$plain[1], other, f$plain[3]), message = "other.tsv: its columns differ from those of .*chr2.part-1-of-3.tsv"),
    list(parts = c(f$plain[1], headless), message = "headless.tsv: has no complete header line"),
    list(parts = c(f$plain[1], blank), message = "blank.tsv: the part file is empty"),
    list(parts = c(f$plain[1], f$plain[2], f$plain[1]), message = "chr2.part-1-of-3.tsv is given twice"),
    list(parts = character(), message = "`parts` must be"))
  before <- lapply(c(f$plain, f$packed), fileBytes)
  for (case in cases) {
    expect_error(joinResults(case$parts, out), case$message, info = case$message)
    expect_false(file.exists(out))
  }
  # The output may not be one of the parts, however named.
  relative <- file.path(dirname(f$plain[3]), "..", basename(dirname(f$plain[3])),
                        basename(f$plain[3]))
  expect_error(joinResults(f$plain, relative),
               "is the part .*chr2.part-3-of-3.tsv; name a new path for the joined results file")
  expect_identical(lapply(c(f$plain, f$packed), fileBytes), before)
  expect_setequal(list.files(dir, all.files = TRUE, no.. = TRUE),
                  c("cut.tsv", "cut.tsv.gz", "trailer.tsv.gz", "corrupt.tsv.gz", "other.tsv",
                    "headless.tsv", "blank.tsv"))
})

test_that("morvane join: status 0 with a summary, 1 on refusal, 2 on bad usage", {
  skip_if_not_installed("vcfppR")
  f <- joinFixture()
  dir <- withr::local_tempdir()
  run <- function(args) runQuietly(c("join", args))
  out <- file.path(dir, "whole.tsv.gz")
  ok <- run(c("--output", out, f$packed))
  expect_identical(ok$status, 0L)
  expect_identical(ok$err, sprintf("Joined 3 parts, %d result rows, into %s",
                                   length(readLines(f$whole)) - 1, out))
  expect_identical(contentBytes(out), fileBytes(f$whole))
  unlink(out)
  cases <- list(
    list(args = c("--output", out, f$packed[-2], file.path(dir, "gone.tsv")), status = 1L,
         message = "^morvane: cannot join: 1 of the 3 parts is missing \\(part 3: .*gone.tsv\\)"),
    list(args = f$packed, status = 2L, message = "^morvane: join: missing --output"),
    list(args = c("--output", out), status = 2L, message = "^morvane: join: no parts given"),
    list(args = c("--genes", "--fdr", "1.5", "--output", out, f$packed), status = 2L,
         message = "^morvane: join: --fdr must be a rate between 0 and 1"),
    list(args = c("--bogus", "--output", out, f$packed), status = 2L,
         message = "^morvane: .*bogus.*see morvane join --help"))
  for (case in cases)
    expectCommandFailure(run(case$args), case$status, case$message,
                         paste(case$args, collapse = " "))
  expect_identical(list.files(dir, all.files = TRUE, no.. = TRUE), character())
})

test_that("gene tables of the parts join into the one-process gene table, byte for byte", {
  skip_if_not_installed("vcfppR")
  skip_if_not_installed("qvalue")
  dir <- withr::local_tempdir()
  scan <- function(output, genes, ...)
    suppressWarnings(exampleScan(output, genesOutput = genes, permutations = 200,
                                 fdr = 0.1, ...))
  scan(file.path(dir, "whole.tsv"), file.path(dir, "genes.tsv.gz"))
  parts <- file.path(dir, sprintf("genes.part-%d-of-3.tsv.gz", 1:3))
  for (k in 1:3)
    scan(file.path(dir, sprintf("pairs.part-%d-of-3.tsv", k)), parts[k], part = c(k, 3))
  # A part cannot know the q-values: they are left for the join.
  expect_true(all(is.na(utils::read.delim(parts[1])$qValue)))
  out <- file.path(dir, "joined.tsv.gz")
  expect_identical(suppressWarnings(joinResults(parts, out, genes = TRUE, fdr = 0.1)), 50)
  expect_identical(contentBytes(out), contentBytes(file.path(dir, "genes.tsv.gz")))
  # The fdr of the join is the one its thresholds use.
  other <- file.path(dir, "other.tsv")
  suppressWarnings(joinResults(parts, other, genes = TRUE, fdr = 0.5))
  a <- utils::read.delim(other)
  b <- utils::read.delim(out)
  expect_false(identical(a$pNominalThreshold, b$pNominalThreshold))
  expect_identical(a[names(a) != "pNominalThreshold"], b[names(b) != "pNominalThreshold"])
  expect_error(joinResults(file.path(dir, "pairs.part-1-of-3.tsv"),
                           file.path(dir, "bad.tsv"), genes = TRUE),
               "pairs.part-1-of-3.tsv: is not a gene table: it lacks the columns")
  expect_false(file.exists(file.path(dir, "bad.tsv")))
})
