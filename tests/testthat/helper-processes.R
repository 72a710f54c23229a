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
# which hold nothing but their entry, are not counted).
sessionProcesses <- function(sid) {
  ps <- suppressWarnings(system2("ps", c("-o", "pid=,stat=", "-s", sid), stdout = TRUE))
  fields <- strsplit(trimws(ps), " +")
  as.integer(vapply(Filter(function(f) length(f) == 2 && !startsWith(f[2], "Z"), fields),
                    `[`, "", 1))
}

# Waits up to `seconds` for `condition()` to hold; whether it does.
waitFor <- function(condition, seconds) {
  deadline <- Sys.time() + seconds
  while (!condition() && Sys.time() < deadline) Sys.sleep(0.05)
  condition()
}
