# Runs the test suite against the installed package and prints a closing
# line "N passed, N failed" counted from testthat's own results.
# Usage: Rscript tools/run-tests.R [test directory] [filter]
args <- commandArgs(trailingOnly = TRUE)
dir <- if (length(args) >= 1) args[[1]] else "tests/testthat"
filter <- if (length(args) >= 2) args[[2]] else NULL

results <- testthat::test_dir(dir, package = "Morvane",
                              load_package = "installed", filter = filter,
                              reporter = "summary", stop_on_failure = FALSE)
df <- as.data.frame(results)
passed <- sum(df$passed)
failed <- sum(df$failed) + sum(df$error)
cat(sprintf("%d passed, %d failed\n", passed, failed))
quit(status = if (failed > 0) 1 else 0)
