# SIGTERM, as a scheduler sends it to cancel a job or end it at its time
# limit, taken like Ctrl-C while the command line runs, so that the
# unfinished results file is removed before the process ends.

# Starts taking SIGTERM as an interrupt in this process (not in workers
# forked from it); returns a function that puts the earlier handler back
# and says whether a SIGTERM came meanwhile.
catchTermination <- function() {
  .Call(support$catchTerminationC, TRUE)
  function() .Call(support$catchTerminationC, FALSE)
}

# Evaluates a command's work: list(value) when it succeeds, else
# list(status) after one line on standard error: 1 for an error, 130 for an
# interrupt, 143 for SIGTERM. `unwritten` says what was left unwritten when
# the interrupt came before any results file was complete; after, the line
# names the files that are.
commandOutcome <- function(expr, unwritten) {
  committedFiles$paths <- character()
  released <- catchTermination()
  on.exit(released())
  value <- tryCatch(expr,
                    error = function(e) structure(NA, error = conditionMessage(e)),
                    interrupt = function(e) structure(NA, interrupted = TRUE))
  terminated <- released()
  if (isTRUE(attr(value, "interrupted"))) {
    word <- if (terminated) "terminated" else "interrupted"
    written <- committedFiles$paths
    return(list(status = failCommand(
      if (terminated) 143L else 130L,
      if (length(written)) sprintf("%s after writing %s in full", word,
                                   paste(written, collapse = " and "))
      else sprintf("%s; %s", word, unwritten))))
  }
  if (!is.null(attr(value, "error")))
    return(list(status = failCommand(1L, attr(value, "error"))))
  list(value = value)
}
