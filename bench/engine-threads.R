# The command line's scan on the compiled engine (R/threaded-scan.R,
# src/pipeline/) on bench/whole-study.R's study (358 samples, 53
# covariates, 608 genes, 85,485 GT variants, 2.7 million cis pairs), with
# the grouped fit (the default), each run a fresh Rscript under
# /usr/bin/time that runs runCommandLine() as exec/morvane does,
# alternating:
#   - 1 thread, 2 threads pinned to two cores (taskset; pin=0,1 by default:
#     on a shared machine pick two that other jobs leave idle), all cores;
#   - for the indexed VCF (read by region through htslib) and, with
#     unindexed=TRUE, the same file without its index (read whole in R);
# and reports for each: the serial start-up broken down (process start to
# the package loaded, the expression read, the covariates read, the study
# prepared -- the VCF's header, sites and index checked, the basis, the
# slabs -- and the rest up to the engine started: the genes out of reach,
# the results file's header, the engine's plan; the benchmark's own
# instrumentation left out), the parallel phase (engine started
# to last block appended, with the whole-file parse check of a text VCF
# running beside the tasks), the cores busy in it (the process's CPU time
# over its wall time), the whole run's wall time, peak memory (the run is
# one process, so its peak resident set bounds its PSS) and an MD5 of the
# results file, which must be the same for every run. Ratios are of the
# parallel phase. It also prints the R calls from runCommandLine() down to
# the engine's .Call.
#
# Usage: R_LIBS=<library with Morvane> Rscript bench/engine-threads.R
#          [dir=/tmp/engine-bench] [repeats=1] [unindexed=FALSE] [threads=N,...] [pin=0,1]

settings <- list(dir = "/tmp/engine-bench", repeats = "1", unindexed = "FALSE",
                 mode = "parent", genotypes = "", threads = "", out = "", pin = "0,1")
for (arg in commandArgs(trailingOnly = TRUE)) {
  kv <- strsplit(arg, "=", fixed = TRUE)[[1]]
  if (length(kv) != 2 || !kv[1] %in% names(settings)) stop(sprintf("unknown argument %s", arg))
  settings[[kv[1]]] <- kv[2]
}
scriptDir <- dirname(sub("^--file=", "", grep("^--file=", commandArgs(), value = TRUE)[1]))

if (settings$mode == "child") {
  t0 <- as.numeric(Sys.getenv("MORVANE_BENCH_T0"))
  suppressPackageStartupMessages(library(Morvane))
  marks <- new.env()
  marks$package <- as.numeric(Sys.time())
  benchMark <- function(name) {
    assign(name, as.numeric(Sys.time()), envir = marks)
    assign(paste0(name, "Cpu"), sum(proc.time()[c(1, 2)]), envir = marks)
  }
  ns <- asNamespace("Morvane")
  tracing <- function(what, tracer = NULL, exit = NULL)
    suppressMessages(trace(what, where = ns, print = FALSE,
                           tracer = if (!is.null(tracer)) substitute(benchMark(x), list(x = tracer)),
                           exit = if (!is.null(exit)) substitute(benchMark(x), list(x = exit))))
  tracing("readExpressionInput", exit = "expression")
  tracing("readCovariates", exit = "covariates")
  tracing("studyFromFiles", exit = "study")
  tracing("threadedScan", tracer = "plan", exit = "end")
  # The engine has started when its progress is set up.
  suppressMessages(trace("scanProgress", where = ns, print = FALSE, tracer = quote({
    benchMark("parallel")
    calls <- vapply(sys.calls(), function(call) paste(deparse(call[[1]]), collapse = ""), "")
    assign("calls", calls, envir = marks)
  })))
  # Setting up the marks is the benchmark's, not the command's.
  traces <- as.numeric(Sys.time()) - marks$package
  dir <- settings$dir
  status <- runCommandLine(c("--expression", file.path(dir, "expression.bed.gz"),
                             "--genotypes", file.path(dir, settings$genotypes),
                             "--covariates", file.path(dir, "covariates.txt"),
                             "--output", settings$out, "--threads", settings$threads, "--quiet"))
  stopifnot(status == 0)
  calls <- marks$calls
  # From runCommandLine() to threadedScan(), whose .Call steps the engine.
  chain <- calls[seq(grep("runCommandLine", calls)[1], max(grep("threadedScan", calls)))]
  cat(sprintf("CALLS %d %s\n", length(chain) + 1L, paste(c(chain, ".Call"), collapse = " > ")))
  m <- as.list(marks)
  missing <- setdiff(c("expression", "covariates", "study", "plan", "parallel", "end"), names(m))
  if (length(missing)) stop("marks not reached: ", paste(missing, collapse = ", "))
  cat(sprintf("RESULT package=%.3f expression=%.3f covariates=%.3f study=%.3f plan=%.3f engine=%.3f busy=%.2f md5=%s\n",
              m$package - t0, m$expression - m$package - traces, m$covariates - m$expression,
              m$study - m$covariates, m$parallel - m$study,
              m$end - m$parallel, (m$endCpu - m$parallelCpu) / (m$end - m$parallel),
              unname(tools::md5sum(settings$out))))
  quit(save = "no")
}

# The study, as bench/whole-study.R writes it (its shape and seed).
source(file.path(scriptDir, "whole-study-files.R"))
suppressPackageStartupMessages(library(Morvane))
invisible(writeWholeStudy(settings$dir, wholeStudyShape(), 20261224L))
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
  calls <<- sub("^CALLS ", "", grep("^CALLS", lines, value = TRUE))
  time <- strsplit(grep("^TIME", readLines(timing), value = TRUE), " ")[[1]]
  unlink(c(out, timing))
  kv <- regmatches(result, gregexpr("[a-z0-9]+=[^ ]+", result))[[1]]
  v <- setNames(sub("^[^=]+=", "", kv), sub("=.*", "", kv))
  num <- function(k) as.numeric(v[[k]])
  data.frame(genotypes = genotypes, threads = threads, pinned = !is.null(pin),
             package = num("package"), expression = num("expression"),
             covariates = num("covariates"), study = num("study"), plan = num("plan"),
             startup = num("package") + num("expression") + num("covariates") +
               num("study") + num("plan"),
             engine = num("engine"), busy = num("busy"), wall = as.numeric(time[2]),
             peakMB = as.numeric(time[5]) / 1024, md5 = v[["md5"]], stringsAsFactors = FALSE)
}
calls <- ""

threadCounts <- if (nzchar(settings$threads)) as.integer(strsplit(settings$threads, ",")[[1]]) else
  unique(c(1L, 2L, as.integer(cores)))
kinds <- c("genotypes.vcf.gz", if (as.logical(settings$unindexed)) "unindexed.vcf.gz")
results <- NULL
for (r in seq_len(as.integer(settings$repeats)))
  for (g in kinds) {
    for (t in threadCounts)
      results <- rbind(results, if (t == 2L) run(g, 2L, pin = settings$pin) else run(g, t))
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
cat(sprintf("R calls from runCommandLine() to the engine: %s\n", calls))
