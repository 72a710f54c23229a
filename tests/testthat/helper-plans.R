# Future plans for the tests of parallel paths: each test leaves the plan
# as it found it.

# Sets the plan (future::plan(...)) until the calling test ends, or with no
# arguments only restores it then.
localPlan <- function(..., envir = parent.frame()) {
  old <- future::plan()
  withr::defer(future::plan(old), envir = envir)
  if (...length()) future::plan(...)
  invisible(old)
}

# The plans of two workers a parallel path must give the same results
# under: background sessions, and forked ones where the platform has them.
workerPlans <- function() {
  plans <- list(multisession = list(future::multisession, workers = 2))
  if (parallelly::supportsMulticore())
    plans$multicore <- list(future::multicore, workers = 2)
  plans
}
