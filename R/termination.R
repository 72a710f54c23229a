# SIGTERM, as a scheduler sends it to cancel a job or end it at its time
# limit, taken like Ctrl-C while the command line runs, so that the
# unfinished results file is removed before the process ends.

# Starts taking SIGTERM as an interrupt in this process (not in workers
# forked from it); returns a function that puts the earlier handler back
# and says whether a SIGTERM came meanwhile.
catchTermination <- function() {
  catchTerminationSignal(TRUE)
  function() catchTerminationSignal(FALSE)
}

# Evaluates a command's work: list(status = 0, value) when it succeeds,
# else list(status) after one line on standard error (and none of the
# warnings the work raised), the status as exitStatus() has it for what
# stopped the work. `unwritten` says what was left unwritten when the
# interrupt came before any results file was complete; after, the line
# names the files that are.
commandOutcome <- function(expr, unwritten) {
  committedFiles$paths <- character()
  released <- catchTermination()
  on.exit(released())
  stopped <- NULL
  # Warnings wait for the outcome: a failed command says one line, not
  # the warnings of the work it abandoned or of its failure itself.
  held <- list()
  value <- tryCatch(withCallingHandlers(expr, warning = function(w) {
      held[[length(held) + 1L]] <<- w
      invokeRestart("muffleWarning")
    }), error = function(e) stopped <<- e,
    interrupt = function(e) stopped <<- e)
  terminated <- released()
  if (is.null(stopped)) {
    for (w in held) warning(w)
    return(list(status = 0L, value = value))
  }
  status <- exitStatus(stopped, terminated)
  written <- committedFiles$paths
  if (!inherits(stopped, "interrupt"))
    return(list(status = failCommand(status, paste0(conditionMessage(stopped),
      if (length(written)) sprintf("; %s %s written in full", paste(written, collapse = " and "),
                                   if (length(written) > 1) "were" else "was")))))
  word <- if (terminated) "terminated" else "interrupted"
  list(status = failCommand(status,
    if (length(written)) sprintf("%s after writing %s in full", word,
                                 paste(written, collapse = " and "))
    else sprintf("%s; %s", word, unwritten)))
}
