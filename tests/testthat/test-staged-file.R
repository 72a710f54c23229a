# Every writer under faults: a disk that fills up, a directory removed or
# turned read-only midway. Each fails with one line, leaves nothing under
# the final name and no temporary file, and changes no input.

test_that("a full disk fails every writer of a scan in one line, leaving nothing", {
  skip_if_not_installed("vcfppR")
  skip_if_not_installed("nanoparquet")
  disk <- smallDisk()
  elsewhere <- withr::local_tempdir()
  inputs <- dirSnapshot(dirname(bundledStudy()$expression))
  chr2 <- c("--region", "chr2", "--workers", "1")
  genes <- c("--permutations", "20", "--genes-output")
  # The gene table alone on the full disk: its pairs file must go too.
  cases <- list(
    list(args = c(chr2, "--output", file.path(disk, "r.tsv")), file = "r.tsv", what = "results file"),
    list(args = c(chr2, "--output", file.path(disk, "r.tsv.gz")), file = "r.tsv.gz", what = "results file"),
    list(args = c(chr2, "--output", file.path(disk, "r.parquet")), file = "r.parquet", what = "results file"),
    list(args = c(chr2, "--output", file.path(elsewhere, "pairs.tsv"), genes,
                  file.path(disk, "genes.tsv")), file = "genes.tsv", what = "genes file"),
    list(args = c(chr2, "--output", file.path(elsewhere, "pairs.parquet"), genes,
                  file.path(disk, "genes.parquet")), file = "genes.parquet", what = "genes file"))
  for (case in cases) {
    s <- bundledStudy()
    r <- runQuietly(c("--expression", s$expression, "--genotypes", s$genotypes,
                      "--covariates", s$covariates, case$args))
    expectCleanFailure(r, 1L, sprintf("^morvane: .*%s: the %s could not be written in full.*\\(is the disk full\\?\\)$",
                                      case$file, case$what), disk, info = case$file)
    expect_identical(list.files(elsewhere, all.files = TRUE, no.. = TRUE), character(),
                     info = case$file)
  }
  expect_identical(dirSnapshot(dirname(bundledStudy()$expression)), inputs)
})

test_that("plots that do not fit on the disk fail in one line; the results stay, and say so", {
  skip_if_not_installed("vcfppR")
  disk <- smallDisk()
  elsewhere <- withr::local_tempdir()
  out <- file.path(elsewhere, "r.tsv")
  r <- runQuietly(exampleArgs(out, "--region", "chr2:1-300000", "--workers", "1",
                              "--plots", file.path(disk, "plots")))
  expectCleanFailure(r, 1L, "^morvane: .*-window.png: the plot file could not be written in full.*\\(is the disk full\\?\\); .*r.tsv was written in full$",
                     disk)
  expect_identical(list.files(elsewhere), "r.tsv")
})

test_that("a directory removed or made read-only midway fails the writer in one error, leaving nothing", {
  table <- data.frame(geneId = c("g1", "g2"), value = c(1 / 3, 2))
  # Removed once the first block is written: the rest still goes to the
  # open file, which has no name left to take.
  for (name in c("gone.tsv", "gone.tsv.gz")) {
    dir <- withr::local_tempdir()
    writer <- resultsWriter(file.path(dir, name))
    writer$write(table)
    unlink(dir, recursive = TRUE)
    writer$write(table)
    expect_error(writer$close(), sprintf("%s: .*its directory .* is gone", name), info = name)
    writer$abort()
    expect_false(dir.exists(dir))
  }
  disk <- smallDisk(free = 32768)
  # Read-only before the first block, and between the finish and the rename.
  path <- file.path(disk, "r.tsv")
  before <- resultsWriter(path)
  finished <- resultsWriter(file.path(disk, "finished.tsv"))
  finished$write(table)
  finished$finish()
  readOnlyDisk(disk)
  expect_error(before$write(table),
               "r.tsv: the results file could not be written in full: .*its directory .* is not writable")
  expect_error(finished$commit(),
               "finished.tsv: cannot move the finished results file into place \\(its directory .* is not writable\\)")
  before$abort()
  finished$abort()
  # A read-only disk keeps what it had: the finished file's temporary copy,
  # under its hidden name, and never a file under the final one.
  expect_false(any(file.exists(file.path(disk, c("r.tsv", "finished.tsv")))))
})

test_that("of the files a run writes together, a failed commit leaves none", {
  dir <- withr::local_tempdir()
  table <- data.frame(geneId = "g1", value = 1)
  first <- resultsWriter(file.path(dir, "pairs.tsv"))
  second <- resultsWriter(file.path(dir, "genes.tsv"), "genes file")
  for (w in list(first, second)) {
    w$write(table)
    w$finish()
  }
  # The second cannot take its name: its place has become a directory.
  dir.create(file.path(dir, "genes.tsv"))
  expect_error(commitTogether(list(first, second)),
               "genes.tsv: cannot move the finished genes file into place")
  second$abort()
  expect_identical(list.files(dir, all.files = TRUE, no.. = TRUE), "genes.tsv")
  expect_false(file.path(dir, "pairs.tsv") %in% committedFiles$paths)
})
