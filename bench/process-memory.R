# The memory of a command and every process it starts, sampled from /proc
# while it runs: the peak of the resident set sizes summed over the tree
# (what a scheduler that adds up its processes' RSS charges) and of their
# proportional set sizes (pages that forked workers share counted once).
# Sourced by the bench scripts that run the command line.

# Processes started from `root`: the tree read from /proc.
descendants <- function(root) {
  stats <- Sys.glob("/proc/[0-9]*/stat")
  info <- vapply(stats, function(f) {
    s <- tryCatch(suppressWarnings(readLines(f, warn = FALSE)), error = function(e) "")
    if (!length(s) || !nzchar(s)) return(c(NA, NA))
    rest <- strsplit(sub("^.*\\) ", "", s), " ", fixed = TRUE)[[1]]
    c(as.numeric(sub("^([0-9]+) .*$", "\\1", s)), as.numeric(rest[2]))
  }, numeric(2))
  pid <- info[1, ]
  ppid <- info[2, ]
  tree <- root
  repeat {
    more <- setdiff(pid[ppid %in% tree], tree)
    if (!length(more)) break
    tree <- c(tree, more)
  }
  tree
}

# c(rss, pss) in MB summed over `pids`.
treeMemory <- function(pids) {
  total <- c(rss = 0, pss = 0)
  for (p in pids) {
    lines <- tryCatch(suppressWarnings(readLines(sprintf("/proc/%d/smaps_rollup", p),
                                                 warn = FALSE)),
                      error = function(e) character())
    for (field in c("rss", "pss")) {
      hit <- grep(sprintf("^%s:", tools::toTitleCase(field)), lines, value = TRUE)
      if (length(hit)) total[[field]] <- total[[field]] + as.numeric(gsub("[^0-9]", "", hit[1]))
    }
  }
  total / 1024
}

# Runs `command` (a character vector) in the background with its standard
# error to `stderr`, sampling the memory of its tree every 50 ms: its exit
# status and the peaks, c(rss, pss) in MB.
runSampled <- function(command, stderr = "/dev/null") {
  files <- tempfile(c("pid-", "status-"))
  on.exit(unlink(files))
  system(sprintf("(%s > /dev/null 2> %s & echo $! > %s; wait $!; echo $? > %s) > /dev/null 2>&1 &",
                 paste(shQuote(command), collapse = " "), shQuote(stderr),
                 shQuote(files[1]), shQuote(files[2])))
  while (!file.exists(files[1]) || !length(readLines(files[1], warn = FALSE)))
    Sys.sleep(0.01)
  root <- as.numeric(readLines(files[1]))
  peak <- c(rss = 0, pss = 0)
  while (!file.exists(files[2]) || !length(readLines(files[2], warn = FALSE))) {
    peak <- pmax(peak, treeMemory(descendants(root)))
    Sys.sleep(0.05)
  }
  list(status = readLines(files[2]), peak = peak)
}
