# The package's errors. Each has a class saying what went wrong, so that a
# caller, the command line above all, tells them apart without reading
# their words: `morvane_error_argument` (a value the caller gave),
# `morvane_error_file` (a file to read or write), `morvane_error_usage`
# (the command line's words), `morvane_error_worker` (a worker process
# that died or failed); all are `morvane_error`, which alone is any other
# failure. Messages carry no call: they are what the user reads.

morvaneError <- function(message, kind = NULL) {
  structure(class = c(if (!is.null(kind)) paste0("morvane_error_", kind),
                      "morvane_error", "error", "condition"),
            list(message = message, call = NULL))
}

# Each raises an error whose message is sprintf(...), prefixed as named.
stopMorvane <- function(..., kind = NULL) stop(morvaneError(sprintf(...), kind))

stopArgument <- function(...) stopMorvane(..., kind = "argument")

# "`arg` ...": the argument as the caller wrote it, so the message points
# at the fix.
stopArg <- function(arg, ...) stopArgument("`%s` %s", arg, sprintf(...))

# "path: ...".
stopFile <- function(path, ...) stopMorvane("%s: %s", path, sprintf(...), kind = "file")

# A file error whose message names the files itself.
stopFiles <- function(...) stopMorvane(..., kind = "file")

stopUsage <- function(...) stopMorvane(..., kind = "usage")

# A suggested package that a task needs.
needPackage <- function(package, task) {
  if (!requireNamespace(package, quietly = TRUE))
    stopMorvane("to %s, install the package %s: install.packages(\"%s\")",
                task, package, package)
}

# A message as one line, as the command line reports it; bytes that are not
# text in this session's encoding (a name from a Latin-1 file under UTF-8)
# shown as <xx>, since no regular expression takes them.
oneLine <- function(x) {
  x <- as.character(x)
  bad <- !is.na(x) & !validEnc(x)
  x[bad] <- iconv(x[bad], "", "ASCII", sub = "byte")
  gsub("[[:space:]]+", " ", trimws(x))
}

# The command line's exit status for what stopped it: 2 for bad usage, 130
# for an interrupt (143 when SIGTERM sent it), 1 for any other error.
exitStatus <- function(condition, terminated = FALSE) {
  if (inherits(condition, "interrupt")) return(if (terminated) 143L else 130L)
  if (inherits(condition, "morvane_error_usage")) 2L else 1L
}
