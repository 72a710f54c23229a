# Running the command line as a separate process, as users and schedulers
# do, to signal it and watch what it leaves.

# Starts a command in the background through the shell, with its standard
# error, process ID and exit status in files of `dir`. (Not processx: its
# SIGCHLD handler would reap later multicore workers of this session.)
startInBackground <- function(command, args, dir) {
  files <- as.list(file.path(dir, c("stderr", "pid", "status")))
  names(files) <- c("err", "pidFile", "status")
  system(sprintf("(%s 2> %s & echo $! > %s; wait $!; echo $? > %s) > /dev/null 2>&1 &",
                 paste(shQuote(c(command, args)), collapse = " "),
                 shQuote(files$err), shQuote(files$pidFile), shQuote(files$status)))
  # The PID is written as the command starts, perhaps before its standard
  # error is opened: wait for both.
  while (!file.exists(files$pidFile) || !length(readLines(files$pidFile)) ||
         !file.exists(files$err))
    Sys.sleep(0.01)
  c(files, pid = as.integer(readLines(files$pidFile)))
}
