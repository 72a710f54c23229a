# Running the command line in this session, with its status, standard
# output and messages captured.

runQuietly <- function(args) {
  status <- NULL
  err <- utils::capture.output(
    out <- utils::capture.output(status <- runCommandLine(args)), type = "message")
  list(status = status, out = out, err = err)
}
