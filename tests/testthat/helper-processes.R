# Running the command line as a separate process, as users and schedulers
# do, to signal it and watch what it leaves.

# Starts a command in the background through the shell, with its standard
# error, process ID and exit status in files of `dir`. (Not processx: its
# SIGCHLD handler would reap later multicore workers of this session.)
# With `session`, the command leads a session of its own (setsid), whose ID
# is its PID: every process it starts belongs to it (see sessionProcesses()).
startInBackground <- function(command, args, dir, session = FALSE) {
  files <- as.list(file.path(dir, c("stderr", "pid", "status")))
  names(files) <- c("err", "pidFile", "status")
  system(sprintf("(%s 2> %s & echo $! > %s; wait $!; echo $? > %s) > /dev/null 2>&1 &",
                 paste(c(if (session) "setsid", shQuote(c(command, args))), collapse = " "),
                 shQuote(files$err), shQuote(files$pidFile), shQuote(files$status)))
  # The PID is written as the command starts, perhaps before its standard
  # error is opened: wait for both.
  while (!file.exists(files$pidFile) || !length(readLines(files$pidFile)) ||
         !file.exists(files$err))
    Sys.sleep(0.01)
  c(files, pid = as.integer(readLines(files$pidFile)))
}

# The live processes of session `sid`, whenever they were started (zombies,
# which hold nothing but their entry, are not counted), read from /proc:
# a `ps` started from a test run under a preloaded sanitizer runtime hangs.
sessionProcesses <- function(sid) {
  testthat::skip_if_not(dir.exists("/proc"), "no /proc to read sessions from")
  found <- integer()
  for (dir in list.files("/proc", "^[0-9]+$", full.names = TRUE)) {
    stat <- tryCatch(readLines(file.path(dir, "stat"), 1, warn = FALSE),
                     error = function(e) "", warning = function(w) "")
    # After the name in parentheses: state, parent, process group, session.
    fields <- strsplit(sub("^.*\\) ", "", stat), " ", fixed = TRUE)[[1]]
    if (length(fields) >= 4 && fields[4] == as.character(sid) && fields[1] != "Z")
      found <- c(found, as.integer(basename(dir)))
  }
  found
}

# Waits up to `seconds` for `condition()` to hold; whether it does.
waitFor <- function(condition, seconds) {
  deadline <- Sys.time() + seconds
  while (!condition() && Sys.time() < deadline) Sys.sleep(0.05)
  condition()
}
