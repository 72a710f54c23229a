# The literal search pass by pass, from a debug build of it
# (search-trace.cpp) made here from the package's sources; sourced by
# capped-searches.R and grouped-agreement.R, after `benchDir` is set.

# Builds search-trace.cpp with the package's own search and literal pass;
# returns function(x, y, Q) giving the trace and the search's outcome.
loadTracer <- function() {
  dir <- tempfile("trace")
  dir.create(dir)
  src <- file.path(benchDir, "..", "src")
  file.copy(file.path(src, c("exact_math.h", "fit", "kernels")), dir,
            recursive = TRUE)
  # Objects of an in-place build must not stand in for these sources.
  unlink(list.files(dir, "\\.(o|so)$", recursive = TRUE, full.names = TRUE))
  file.copy(file.path(benchDir, "search-trace.cpp"), dir)
  old <- setwd(dir)
  on.exit(setwd(old))
  Sys.setenv(PKG_CPPFLAGS = "-I.")
  log <- system2(file.path(R.home("bin"), "R"),
                 c("CMD", "SHLIB", "-o", "trace.so", "search-trace.cpp",
                   "kernels/projection.cpp"), stdout = TRUE, stderr = TRUE)
  Sys.unsetenv("PKG_CPPFLAGS")
  if (!file.exists("trace.so")) stop(paste(log, collapse = "\n"))
  dyn.load(file.path(dir, "trace.so"))
  columns <- c("base", "step", "thetaAcc", "rssBest", "theta", "rss", "sdd",
               "sdr", "saa", "accepted")
  function(x, y, Q) {
    n <- length(x); m <- length(Q) %/% n
    r <- .C("traceSearch", as.double(x), as.double(y), as.double(Q),
            as.integer(m), as.integer(n), double(n), double(n),
            double(max(m, 1)), trace = double(Morvane:::maxPasses * length(columns)), outcome = double(6),
            NAOK = TRUE)
    rows <- r$outcome[4]
    tr <- as.data.frame(t(matrix(r$trace, length(columns))[, seq_len(rows), drop = FALSE]))
    names(tr) <- columns
    list(trace = tr, passes = r$outcome[1], theta = r$outcome[2],
         rss = r$outcome[3], lower = r$outcome[5], upper = r$outcome[6])
  }
}

