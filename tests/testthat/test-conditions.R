# The package's errors by class: what each kind of failure raises, and the
# exit status the command line gives each class.

test_that("each failure raises its class, with its message", {
  dir <- withr::local_tempdir()
  part <- file.path(dir, "part.tsv")
  writeLines("geneId\tvariantId", part)
  out <- file.path(dir, "out.tsv")
  cases <- list(
    list(what = "a value the caller gave", class = "morvane_error_argument",
         expr = quote(parseRegion(5)), says = "^`region` must be one string"),
    list(what = "an unknown argument", class = "morvane_error_argument",
         expr = quote(fitPairs(matrix(1), matrix(1), bogus = 1)),
         says = "^unknown argument \"bogus\"$"),
    list(what = "a part given twice", class = "morvane_error_argument",
         expr = quote(joinResults(c(part, part), out)), says = "is given twice$"),
    list(what = "a file that is not there", class = "morvane_error_file",
         expr = quote(readCovariates(file.path(dir, "none.txt"))),
         says = "none\\.txt: no such covariate file$"),
    list(what = "parts that are missing", class = "morvane_error_file",
         expr = quote(joinResults(c(part, file.path(dir, "gone.tsv")), out)),
         says = "^cannot join: 1 of the 2 parts is missing"),
    list(what = "an output that is a directory", class = "morvane_error_file",
         expr = quote(checkOutputPath(dir)), says = "is a directory, not a results file$"),
    list(what = "the command line's words", class = "morvane_error_usage",
         expr = quote(scanCommand(c("--output", out, "--window", "wide"))),
         says = "^--window must be a non-negative number of bases, not \"wide\" \\(see morvane --help\\)$"),
    list(what = "an option the command line does not know", class = "morvane_error_usage",
         expr = quote(joinCommand(c("--bogus", part))), says = "bogus.*\\(see morvane join --help\\)$"),
    list(what = "a package that is not installed", class = "morvane_error",
         expr = quote(needPackage("no.such.package", "do this")),
         says = "^to do this, install the package no.such.package"))
  kinds <- c("morvane_error_argument", "morvane_error_file", "morvane_error_usage")
  for (case in cases) {
    e <- tryCatch(eval(case$expr), error = identity)
    expect_s3_class(e, case$class)
    expect_s3_class(e, "morvane_error")
    expect_identical(intersect(class(e), kinds), intersect(case$class, kinds), info = case$what)
    expect_null(conditionCall(e))
    expect_match(conditionMessage(e), case$says, info = case$what)
  }
  expect_identical(list.files(dir), "part.tsv")
})

test_that("the command line's status follows the class of what stopped it", {
  interrupt <- structure(class = c("interrupt", "condition"), list())
  cases <- list(
    list(stopped = morvaneError("x", "usage"), status = 2L),
    list(stopped = morvaneError("x", "argument"), status = 1L),
    list(stopped = morvaneError("x", "file"), status = 1L),
    list(stopped = morvaneError("x"), status = 1L),
    list(stopped = simpleError("x"), status = 1L),
    list(stopped = interrupt, status = 130L),
    list(stopped = interrupt, terminated = TRUE, status = 143L))
  for (case in cases)
    expect_identical(exitStatus(case$stopped, isTRUE(case$terminated)), case$status,
                     info = paste(class(case$stopped)[1], isTRUE(case$terminated)))
  # Through the one handler: the message as it was, on one line.
  for (case in cases[1:5]) {
    e <- case$stopped
    e$message <- "two\n  lines"
    said <- capture.output(type = "message",
                           outcome <- commandOutcome(stop(e), "nothing was written"))
    expect_identical(outcome$status, case$status)
    expect_identical(said, "morvane: two lines")
  }
  said <- capture.output(type = "message", outcome <- commandOutcome(7, "nothing"))
  expect_identical(outcome, list(status = 0L, value = 7))
  expect_identical(said, character())
})
