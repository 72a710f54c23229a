# The checkers every exported function's arguments go through: their
# bounds, what they return, the error they raise and the argument it
# carries, and the command line's reading of that error as bad usage.

test_that("the number checkers take their bounds as asked and say what they refuse", {
  number <- function(x, ...) checkNumber(x, 0, 1, "x", "a share", ...)
  whole <- function(x) checkWhole(x, -2, 5, "n", "a small whole number")
  cases <- list(
    list(expr = quote(number(0)), value = 0),
    list(expr = quote(number(1L)), value = 1),
    list(expr = quote(number(0, minOpen = TRUE)), says = "^`x` must be a share$"),
    list(expr = quote(number(1, maxOpen = TRUE)), says = "^`x` must be a share$"),
    list(expr = quote(number(NA_real_)), says = "must be a share$"),
    list(expr = quote(number("0.5")), says = "must be a share$"),
    list(expr = quote(number(c(0.1, 0.2))), says = "must be a share$"),
    list(expr = quote(number(1.5, show = TRUE)), says = "^`x` must be a share, not 1.5$"),
    list(expr = quote(checkNumber(Inf, 0, Inf, "x", "finite", finite = TRUE)),
         says = "must be finite$"),
    list(expr = quote(checkNumber(Inf, 0, Inf, "x", "any")), value = Inf),
    list(expr = quote(whole(-2)), value = -2L),
    list(expr = quote(whole(5)), value = 5L),
    list(expr = quote(whole(2.5)), says = "^`n` must be a small whole number, not 2.5$"),
    list(expr = quote(whole(6)), says = "not 6$"),
    list(expr = quote(whole(c(1, 2))), says = "not a double vector of 2 values$"),
    list(expr = quote(whole(1:3)), says = "not an integer vector of 3 values$"),
    list(expr = quote(checkNumericVector(matrix(1:4, 2), "x")), says = "not an integer matrix$"),
    list(expr = quote(whole(NULL)), says = "not NULL$"),
    list(expr = quote(checkRate(0.05, "fdr")), value = 0.05),
    list(expr = quote(checkRate(1, "fdr")), says = "^`fdr` must be one number between 0 and 1$"),
    list(expr = quote(checkCount(0, "chunkGenes")),
         says = "^`chunkGenes` must be one whole number, at least 1, not 0$"))
  for (case in cases) {
    what <- deparse(case$expr)
    if (is.null(case$says)) {
      expect_identical(eval(case$expr), case$value, info = what)
      next
    }
    e <- tryCatch(eval(case$expr), error = identity)
    expect_s3_class(e, "morvane_error_argument")
    expect_match(conditionMessage(e), case$says, info = what)
    # The argument the message names travels with the error.
    expect_identical(e$arg, sub("^`([^`]+)`.*", "\\1", conditionMessage(e)), info = what)
  }
})

test_that("the command line raises a refused value as usage, in its own words per argument", {
  usage <- function(message) stopUsage("%s (see morvane --help)", message)
  words <- c(minMaf = "--min-maf is off", minMac = "--min-mac is off")
  expect_identical(checkedUsage(checkAlleleFilters(0.1, 2), usage, words),
                   c(maf = 0.1, mac = 2))
  for (case in list(list(maf = 0.7, mac = 0, says = "--min-maf is off"),
                    list(maf = 0, mac = -1, says = "--min-mac is off"))) {
    e <- tryCatch(checkedUsage(checkAlleleFilters(case$maf, case$mac), usage, words),
                  error = identity)
    expect_s3_class(e, "morvane_error_usage")
    expect_identical(conditionMessage(e), paste(case$says, "(see morvane --help)"))
  }
  # Any other error is left as it is.
  e <- tryCatch(checkedUsage(stopFile("f", "gone"), usage, "never"), error = identity)
  expect_s3_class(e, "morvane_error_file")
  expect_identical(e$path, "f")
})
