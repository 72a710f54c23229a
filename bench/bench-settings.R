# Settings of a bench script given as name=value arguments: the defaults,
# overridden by the command line; an unknown name is an error. Sourced by
# the scripts beside it.
benchSettings <- function(defaults) {
  settings <- defaults
  for (arg in commandArgs(trailingOnly = TRUE)) {
    kv <- strsplit(arg, "=", fixed = TRUE)[[1]]
    if (length(kv) != 2 || !kv[1] %in% names(settings))
      stop(sprintf("unknown argument %s", arg))
    settings[[kv[1]]] <- kv[2]
  }
  settings
}
