# The compiled scan engine (R/threaded-scan.R) on bench/whole-study.R's study
# (358 samples, 53 covariates, 608 genes, 85,485 GT variants, 2.7 million
# cis pairs), each run a fresh Rscript under /usr/bin/time, alternating:
#   - 1 thread, 2 threads pinned to cores 0 and 1 (taskset), all cores;
#   - for the indexed VCF (read by region through htslib) and, with
#     unindexed=TRUE, the same file without its index (read whole in R);
# and reports for each: the serial start-up (process start to the prepared
# study and its slabs: R, packages, expression, covariates, the VCF's
# header, sites and index checked), the parallel phase (engine started to
# last block appended, with the whole-file parse check of a text VCF
# running beside the tasks), the cores busy over the run, peak memory (one process, so its
# peak resident set is its PSS) and an MD5 of the results file, which must
# be the same for every run. Ratios are of the parallel phase.
#
# Usage: R_LIBS=<library with Morvane> Rscript bench/engine-threads.R
#          [dir=/tmp/engine-bench] [repeats=1] [unindexed=FALSE]

settings <- list(dir = "/tmp/engine-bench", repeats = "1", unindexed = "FALSE",
                 mode = "parent", genotypes = "", threads = "", out = "")
for (arg in commandArgs(trailingOnly = TRUE)) {
  kv <- strsplit(arg, "=", fixed = TRUE)[[1]]
  if (length(kv) != 2 || !kv[1] %in% names(settings)) stop(sprintf("unknown argument %s", arg))
  settings[[kv[1]]] <- kv[2]
}
scriptDir <- dirname(sub("^--file=", "", grep("^--file=", commandArgs(), value = TRUE)[1]))

if (settings$mode == "child") {
  t0 <- as.numeric(Sys.getenv("MORVANE_BENCH_T0"))
  suppressPackageStartupMessages(library(Morvane))
  source(file.path(scriptDir, "..", "tests", "testthat", "helper-engine.R"))
  ns <- asNamespace("Morvane")
  dir <- settings$dir
  # engineScanFiles()'s preparation, timed apart from the engine.
  trace("threadedScan", where = ns, print = FALSE, tracer = quote({
    ready <- as.numeric(Sys.time())
    checked <- ready
    assign("benchTimes", c(ready = ready, checked = checked), globalenv())
  }))
  totals <- suppressMessages(engineScanFiles(
    file.path(dir, "expression.bed.gz"), file.path(dir, settings$genotypes),
    file.path(dir, "covariates.txt"), settings$out, threads = as.integer(settings$threads)))
  end <- as.numeric(Sys.time())
  cat(sprintf("RESULT startup=%.3f engine=%.3f rows=%.0f md5=%s\n",
              benchTimes[["checked"]] - t0, end - benchTimes[["checked"]], totals$rows,
              unname(tools::md5sum(settings$out))))
  quit(save = "no")
}

# The study, as bench/whole-study.R writes it (its definitions, not its runs).
whole <- parse(file.path(scriptDir, "whole-study.R"))
for (e in whole)
  if (is.call(e) && identical(e[[1]], as.name("<-")) &&
      as.character(e[[2]]) %in% c("seed", "shape", "writeStudy")) eval(e)
shape$extreme <- 0L
suppressPackageStartupMessages(library(Morvane))
dir.create(settings$dir, showWarnings = FALSE, recursive = TRUE)
invisible(writeStudy(settings$dir))
cores <- parallelly::availableCores()
load <- readLines("/proc/loadavg")
cat(sprintf("study in %s; %d cores; load average before: %s\n", settings$dir, cores, load))

run <- function(genotypes, threads, pin = NULL) {
  out <- file.path(tempdir(), sprintf("engine-%s-%d.tsv.gz", genotypes, threads))
  timing <- tempfile()
  args <- c(if (!is.null(pin)) c("-c", pin), "/usr/bin/time", "-f", shQuote("TIME %e %U %S %M"), "-o", timing,
            file.path(R.home("bin"), "Rscript"), file.path(scriptDir, "engine-threads.R"),
            "mode=child", paste0("dir=", settings$dir), paste0("genotypes=", genotypes),
            paste0("threads=", threads), paste0("out=", out))
  command <- if (!is.null(pin)) "taskset" else args[1]
  if (is.null(pin)) args <- args[-1]
  Sys.setenv(MORVANE_BENCH_T0 = sprintf("%.3f", as.numeric(Sys.time())))
  lines <- system2(command, args, stdout = TRUE, stderr = FALSE)
  result <- grep("^RESULT", lines, value = TRUE)
  time <- strsplit(grep("^TIME", readLines(timing), value = TRUE), " ")[[1]]
  unlink(c(out, timing))
  kv <- regmatches(result, gregexpr("[a-z0-9]+=[^ ]+", result))[[1]]
  v <- setNames(sub("^[^=]+=", "", kv), sub("=.*", "", kv))
  data.frame(genotypes = genotypes, threads = threads, pinned = !is.null(pin),
             startup = as.numeric(v[["startup"]]), engine = as.numeric(v[["engine"]]),
             wall = as.numeric(time[2]),
             coresBusy = (as.numeric(time[3]) + as.numeric(time[4])) / as.numeric(time[2]),
             peakMB = as.numeric(time[5]) / 1024, rows = as.numeric(v[["rows"]]),
             md5 = v[["md5"]], stringsAsFactors = FALSE)
}

kinds <- c("genotypes.vcf.gz", if (as.logical(settings$unindexed)) "unindexed.vcf.gz")
results <- NULL
for (r in seq_len(as.integer(settings$repeats)))
  for (g in kinds) {
    results <- rbind(results, run(g, 1L))
    results <- rbind(results, run(g, 2L, pin = "0,1"))
    results <- rbind(results, run(g, as.integer(cores)))
  }
print(results[setdiff(names(results), "md5")], row.names = FALSE, digits = 3)
cat(sprintf("load average after: %s\n", readLines("/proc/loadavg")))
for (g in kinds) {
  x <- results[results$genotypes == g, ]
  one <- stats::median(x$engine[x$threads == 1])
  cat(sprintf("%s: parallel phase 1 thread / 2 pinned = %.2f, 1 thread / %d threads = %.2f; serial start-up %.2f s (median); whole run 1 / %d = %.2f; files identical: %s\n",
              g, one / stats::median(x$engine[x$threads == 2]), cores,
              one / stats::median(x$engine[x$threads == cores]), stats::median(x$startup), cores,
              stats::median(x$wall[x$threads == 1]) / stats::median(x$wall[x$threads == cores]),
              length(unique(x$md5)) == 1))
}
