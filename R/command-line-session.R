# What the command line, as the user's session, chooses for a scan: the
# future plan of its workers and the progress handler. Both are restored
# when the scan ends, however it ends.

# Evaluates expr on `workers` local processes: forked where the platform
# allows it, otherwise background R sessions given this package's library.
withLocalWorkers <- function(workers, expr) {
  if (workers > 1) {
    old <- if (parallelly::supportsMulticore())
      future::plan(future::multicore, workers = workers)
    else future::plan(future::multisession, workers = workers,
                      rscript_libs = unique(c(dirname(find.package("Morvane")),
                                              .libPaths())))
    on.exit(future::plan(old), add = TRUE)
  } else {
    old <- future::plan(future::sequential)
    on.exit(future::plan(old), add = TRUE)
  }
  expr
}

# Evaluates expr showing its progress on standard error: a bar with the
# message (genes, pairs, rate, time left) on a terminal, one line per update
# otherwise.
withProgressShown <- function(terminal, expr) {
  old <- options(progressr.enable = TRUE)
  on.exit(options(old), add = TRUE)
  handler <- if (terminal && requireNamespace("progress", quietly = TRUE))
    progressr::handler_progress(format = ":percent [:bar] :message",
                                clear = FALSE)
  else if (terminal) progressr::handler_txtprogressbar(file = stderr())
  else progressLines()
  progressr::with_progress(expr, handlers = handler, enable = TRUE)
}

progressLines <- function() {
  progressr::make_progression_handler("morvane_lines", reporter = list(
    update = function(config, state, progression, ...) {
      if (length(state$message) && nzchar(state$message))
        cat(sprintf("morvane: %s\n", state$message), file = stderr())
    }))
}
