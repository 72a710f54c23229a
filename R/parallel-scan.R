# Running the chunks of a scan on the workers of the user's future plan:
# a few chunks in flight at a time, results handed back in chunk order, and
# the conditions chunks raise replayed once each in the calling session.

# Evaluates evaluate(prepare(i)) for i in 1..n as futures and calls
# consume(result, i) in order of i in this session. prepare() runs here and
# must return plain data (no external pointers); evaluate is a function of
# the package namespace so that workers find it by loading the package. At
# most one chunk per worker runs, and at most as many more wait to be
# consumed, so memory is bounded by a few chunks whatever n is. A chunk's
# error is raised when its turn to be consumed comes, so that the error a
# run reports does not depend on which worker was quicker; a worker that
# died is named as such, with what it was `doing(i)`.
runInOrder <- function(n, prepare, evaluate, consume,
                       doing = function(i) sprintf("scanning chunk %d", i)) {
  if (n == 0) return(invisible())
  workers <- future::nbrOfWorkers()
  if (!is.finite(workers)) workers <- 32
  workers <- max(1, min(n, workers))
  futures <- vector("list", n)
  results <- vector("list", n)
  pids <- rep(NA_integer_, n)
  finished <- logical(n)
  launched <- 0L
  head <- 1L
  running <- 0L
  forking <- inherits(future::plan("next"), "multicore")
  on.exit(watchChildExits(FALSE))
  failed <- function(e, i) structure(list(workerFailure(e, pids[i], doing(i))),
                                     class = "chunkError")
  while (head <= n) {
    while (launched < n && running < workers && launched - head + 1L < 2L * workers) {
      launched <- launched + 1L
      task <- prepare(launched)
      # Before the fork too: a worker may die before the fork returns.
      if (forking) watchChildExits(TRUE)
      futures[launched] <- list(tryCatch(future::future(
        evaluate(task), globals = list(evaluate = evaluate, task = task),
        packages = "Morvane", seed = FALSE, lazy = FALSE,
        label = sprintf("morvane-chunk-%d", launched)),
        FutureError = function(e) failed(e, launched)))
      pids[launched] <- forkedPid(futures[[launched]])
      running <- running + 1L
    }
    collected <- FALSE
    for (i in seq(head, launched)) {
      if (finished[i]) next
      outcome <- if (inherits(futures[[i]], "chunkError")) list(value = futures[[i]])
        else collect(futures[[i]], function(e) failed(e, i))
      if (is.null(outcome)) next
      results[i] <- list(outcome$value)
      futures[i] <- list(NULL)
      finished[i] <- TRUE
      running <- running - 1L
      collected <- TRUE
    }
    while (head <= launched && finished[head]) {
      if (inherits(results[[head]], "chunkError")) stop(results[[head]][[1]])
      consume(results[[head]], head)
      results[head] <- list(NULL)
      head <- head + 1L
    }
    # The main session only waits here; a short sleep keeps polling cheap
    # while staying responsive to an interrupt.
    if (!collected && head <= n) Sys.sleep(0.01)
  }
  invisible()
}

# list(value) of a resolved future, NULL while it runs; a failure is the
# value onFailure(error) gives, without the warnings the framework raised
# on the way (about the result it did not get).
collect <- function(f, onFailure) {
  held <- list()
  outcome <- tryCatch(withCallingHandlers(
      if (future::resolved(f)) list(value = future::value(f)),
      warning = function(w) {
        held[[length(held) + 1L]] <<- w
        invokeRestart("muffleWarning")
      }),
    error = function(e) list(value = onFailure(e), failed = TRUE))
  if (is.null(outcome$failed)) for (w in held) warning(w)
  outcome
}

# The process ID of a future's forked worker, with how it ends recorded
# from now on; NA for any other kind of future.
forkedPid <- function(f) {
  if (!inherits(f, "MulticoreFuture")) return(NA_integer_)
  pid <- f$job$pid
  pid <- if (is.numeric(pid) && length(pid) == 1) as.integer(pid) else NA_integer_
  watchChildExits(TRUE, pid)
  pid
}

# A chunk's error as the run reports it: the future framework's own error
# (FutureError: the worker did not deliver its result) names the worker's
# death, with the signal or exit status that ended it where it is known,
# in one line; any other error is the chunk's own.
workerFailure <- function(e, pid, doing) {
  if (!inherits(e, "FutureError")) return(e)
  if (is.na(pid)) {
    # A worker session of another kind names its process in the message.
    found <- regmatches(conditionMessage(e), regexpr("PID [0-9]+", conditionMessage(e)))
    if (length(found)) pid <- as.integer(sub("PID ", "", found))
  }
  exit <- function() if (!is.na(pid)) childExit(pid) else c(0L, NA_integer_)
  ended <- exit()
  # Its pipe closes as it starts to end, a moment before it has ended.
  deadline <- Sys.time() + 1
  while (ended[1] == 0L && !is.na(pid) && processAlive(pid) && Sys.time() < deadline) {
    Sys.sleep(0.01)
    ended <- exit()
  }
  how <- switch(ended[1] + 1L, "", sprintf(" (exit status %d)", ended[2]),
                sprintf(" (signal %d)", ended[2]))
  alive <- ended[1] == 0L && !is.na(pid) && processAlive(pid)
  if (alive)
    return(morvaneError(sprintf("a worker process failed while %s: %s", doing,
                                oneLine(conditionMessage(e))), "worker"))
  morvaneError(sprintf("a worker process died%s while %s", how, doing), "worker")
}

# Whether a process of this ID runs: it exists (signal 0 tests without
# sending) and, where /proc tells, is not a zombie waiting to be reaped.
processAlive <- function(pid) {
  if (!isTRUE(suppressWarnings(tools::pskill(pid, 0L)))) return(FALSE)
  stat <- sprintf("/proc/%d/stat", pid)
  if (!file.exists(stat)) return(TRUE)
  state <- tryCatch(sub("^.*\\) ", "", readLines(stat, 1, warn = FALSE)), error = function(e) "")
  !startsWith(state, "Z")
}

# Tables with the same columns stacked, column by column: rbind() on data
# frames costs seconds for a few million rows.
bindRows <- function(tables) {
  columns <- lapply(names(tables[[1]]), function(column)
    unlist(lapply(tables, `[[`, column), use.names = FALSE))
  names(columns) <- names(tables[[1]])
  structure(columns, class = "data.frame",
            row.names = .set_row_names(length(columns[[1]])))
}

# Evaluates expr, returning its value with the warnings and messages it
# raised, muffled here to be replayed once by the caller. A warning is kept
# as its class and message alone: the class reaches the caller, while
# whatever else a condition may hold (its call, environments) stays here.
captureConditions <- function(expr) {
  warnings <- list()
  messages <- character()
  value <- withCallingHandlers(expr,
    warning = function(w) {
      if (!inherits(w, "morvane_warning_skipped_pairs"))
        warnings[[length(warnings) + 1L]] <<- structure(class = class(w),
          list(message = conditionMessage(w), call = NULL))
      invokeRestart("muffleWarning")
    },
    message = function(m) {
      messages <<- c(messages, conditionMessage(m))
      invokeRestart("muffleMessage")
    })
  list(value = value, warnings = warnings, messages = messages)
}

# Collects the conditions of the chunks as they come in: each distinct
# message is shown once, when first seen; distinct warnings, and one summary
# of the pairs not fitted (`skipped`, see skipCounts()), at the end.
conditionReplay <- function() {
  messages <- character()
  warnings <- list()
  skipped <- integer()
  add <- function(captured, skippedHere = NULL) {
    fresh <- setdiff(unique(captured$messages), messages)
    for (m in fresh) message(sub("\n$", "", m))
    messages <<- c(messages, fresh)
    # Distinct by their words, in the order first seen.
    seen <- vapply(warnings, conditionMessage, "")
    for (w in captured$warnings)
      if (!conditionMessage(w) %in% seen) {
        warnings[[length(warnings) + 1L]] <<- w
        seen <- c(seen, conditionMessage(w))
      }
    if (length(skippedHere)) skipped <<- addSkipCounts(skipped, skippedHere)
  }
  finish <- function() {
    for (w in warnings) warning(w)
    warnSkippedCounts(skipped)
  }
  list(add = add, finish = finish)
}

# Pairs per compiled call for chunked scans: about 2^26 sample-by-basis-
# column products each (a fraction of a second), so that an interrupt is
# taken between calls within a second. An explicit morvane.blockPairs
# option wins.
interruptiblePairs <- function(nSamples, nBasis) {
  if (!is.null(getOption("morvane.blockPairs"))) return(blockPairs())
  max(16, floor(2^26 / (max(1, nSamples) * (nBasis + 1))))
}

# The command line's default worker count: the cores this process may use,
# as allotted by a cluster scheduler, cgroups or the mc.cores option.
availableWorkers <- function() {
  max(1L, as.integer(parallelly::availableCores()))
}
