# Running the command line: in this session, with its status, standard
# output and messages captured, or as the installed executable.

runQuietly <- function(args) {
  status <- NULL
  err <- utils::capture.output(
    out <- utils::capture.output(status <- runCommandLine(args)), type = "message")
  list(status = status, out = out, err = err)
}

morvaneExecutable <- function() system.file("exec", "morvane", package = "Morvane")

# The arguments of a scan of the bundled study into `output`, then `...`.
exampleArgs <- function(output, ...) {
  s <- bundledStudy()
  c("--expression", s$expression, "--genotypes", s$genotypes,
    "--covariates", s$covariates, "--output", output, ...)
}

# A run of runQuietly() that failed as a command should: `status` and one
# line on standard error that matches `message`.
expectCommandFailure <- function(r, status, message, info, fixed = FALSE) {
  expect_identical(r$status, status, info = info)
  expect_length(r$err, 1)
  expect_match(r$err, message, fixed = fixed, info = info)
}
