# The package's errors and warnings. Each has a class saying what went
# wrong, so that a caller, the command line above all, tells them apart
# without reading their words: `morvane_error_argument` (a value the caller
# gave), `morvane_error_file` (a file to read or write),
# `morvane_error_usage` (the command line's words), `morvane_error_worker`
# (a worker process that died or failed); all are `morvane_error`, which
# alone is any other failure. Warnings are `morvane_warning`, each also
# `morvane_warning_<kind>` (see warnMorvane()'s callers). Messages carry no
# call: they are what the user reads.

# `...`: fields the condition carries besides its message (the argument
# or file it is about).
morvaneError <- function(message, kind = NULL, ...) {
  structure(class = c(if (!is.null(kind)) paste0("morvane_error_", kind),
                      "morvane_error", "error", "condition"),
            list(message = message, call = NULL, ...))
}

morvaneWarning <- function(message, kind = NULL) {
  structure(class = c(if (!is.null(kind)) paste0("morvane_warning_", kind),
                      "morvane_warning", "warning", "condition"),
            list(message = message, call = NULL))
}

# Each raises an error whose message is sprintf(...), prefixed as named.
stopMorvane <- function(..., kind = NULL) stop(morvaneError(sprintf(...), kind))

# A warning whose message is sprintf(...).
warnMorvane <- function(..., kind = NULL) warning(morvaneWarning(sprintf(...), kind))

# A value the caller gave: "`arg` ...", the argument as the caller wrote
# it, so that the message points at the fix; with `arg` NULL, a message
# that names the arguments itself. The error carries `arg`.
stopArgument <- function(arg, ...) {
  problem <- sprintf(...)
  stop(morvaneError(if (is.null(arg)) problem else sprintf("`%s` %s", arg, problem),
                    "argument", arg = arg))
}

# A file to read or write: "path: ...", or with `path` NULL a message that
# names the files itself. The error carries `path`.
stopFile <- function(path, ...) {
  problem <- sprintf(...)
  stop(morvaneError(if (is.null(path)) problem else sprintf("%s: %s", path, problem),
                    "file", path = path))
}

stopUsage <- function(...) stopMorvane(..., kind = "usage")

# `value`, as the command line checks it: the argument error of the check
# that refuses it becomes bad usage, raised by usage(message) in the
# command line's own words (message[[arg]] where they differ by argument).
checkedUsage <- function(value, usage, message) {
  tryCatch(value, morvane_error_argument = function(e)
    usage(if (length(message) > 1) message[[e$arg]] else message))
}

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
