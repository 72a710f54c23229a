# Runs the test suite against the installed package and prints a closing
# line "N passed, N failed, N skipped" counted from testthat's own results:
# expectations passed and failed (errors count as failures), and tests
# skipped (the SLURM tests without a cluster, say; the summary above names
# each with its reason).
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
skipped <- sum(df$skipped)
cat(sprintf("%d passed, %d failed, %d skipped\n", passed, failed, skipped))
quit(status = if (failed > 0) 1 else 0)
