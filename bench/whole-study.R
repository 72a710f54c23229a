# A whole study from files to results file, at the shape of a public
# whole-chromosome study: 358 samples, 53 covariates, about 600 genes and
# 85,000 GT-only variants (2.7 million cis pairs at 1 Mb), as a bgzipped
# VCF with and without its index, an expression BED file and a covariate
# file. Reports
#   - the compiled fit alone over every pair, in one call each, on one
#     thread: the grouped fit (the scan's default) against the literal batch
#     fit (effectSizeManyC, the bits of --exact), alternated `repeats`
#     times, with the median ratio of their times;
#   - the phases of a one-process scan (read, fit, format, compress, write),
#     from a profile of cisScan() with the grouped fit;
#   - with baseline=LIB (a library holding another build of Morvane, such
#     as the one before the grouped fit): one-worker command-line scans of
#     the indexed VCF by that build, by this one and by this one with
#     --exact, alternated `repeats` times, with the median ratios of their
#     wall and CPU times and whether --exact wrote the baseline's very
#     bytes;
#   - for command-line runs with 1, 2 and all cores (and 1 and 2 workers
#     pinned to two cores with taskset), as many threads as workers (the
#     scan runs on threads, its other passes on workers): wall time, CPU time, the cores
#     used on average, the peak memory summed over all the run's processes
#     (proportional set size, so pages shared by forked workers count once),
#     and a checksum of the decompressed results, the same for every run;
#   - the ratios the scan is judged by, from this one run.
#
# Usage (needs bgzip, tabix, /usr/bin/time; taskset for the pinned runs):
#   R_LIBS=<library with Morvane> Rscript bench/whole-study.R [dir=DIR]
#     [workers=1,2,15] [pinned=indexed|both|none] [profile=TRUE] [repeats=1]
#     [extreme=0] [baseline=LIB]
# workers=none and pinned=none leave only the fit and baseline comparisons.
# With extreme=N, N genes (runs of eight neighbours) are zero-inflated as in
# capped-study.R, so that some searches run to the pass cap; give each
# value its own DIR.
# The study is written to DIR (default: a directory in tempdir()) and kept
# there when DIR is given, so that runs of two builds read the same files.

benchDir <- dirname(sub("^--file=", "", grep("^--file=", commandArgs(), value = TRUE)[1]))
source(file.path(benchDir, "bench-settings.R"))
source(file.path(benchDir, "process-memory.R"))
settings <- benchSettings(list(dir = "", workers = "", pinned = "indexed", profile = "TRUE",
                               repeats = "1", extreme = "0", baseline = ""))
suppressPackageStartupMessages(library(Morvane))
exe <- system.file("exec", "morvane", package = "Morvane")
stopifnot(nzchar(exe), nzchar(Sys.which("bgzip")), nzchar(Sys.which("tabix")),
          file.exists("/usr/bin/time"))
cores <- parallelly::availableCores()
workerCounts <- if (settings$workers == "none") integer() else
  if (nzchar(settings$workers)) as.integer(strsplit(settings$workers, ",")[[1]]) else
    unique(c(1L, 2L, cores))
repeats <- as.integer(settings$repeats)
seed <- 20261224L

# ---- the study ---------------------------------------------------------

source(file.path(benchDir, "whole-study-files.R"))
shape <- wholeStudyShape(as.integer(settings$extreme))
writeStudy <- function(dir) writeWholeStudy(dir, shape, seed)

dir <- if (nzchar(settings$dir)) settings$dir else file.path(tempdir(), "study")
t0 <- proc.time()[["elapsed"]]
invisible(writeStudy(dir))
inputs <- list(expression = file.path(dir, "expression.bed.gz"),
               indexed = file.path(dir, "genotypes.vcf.gz"),
               unindexed = file.path(dir, "unindexed.vcf.gz"),
               covariates = file.path(dir, "covariates.txt"))
cat(sprintf("study in %s (%.0f s to prepare); Morvane %s from %s; %d cores available\n",
            dir, proc.time()[["elapsed"]] - t0, packageVersion("Morvane"),
            dirname(find.package("Morvane")), cores))

# ---- the compiled fit alone --------------------------------------------

# Every cis pair on the data as the scan fits it, each fit in one call:
# the floor that the whole scan is measured against (fit-inputs.R).
source(file.path(benchDir, "fit-inputs.R"))

# ---- phases of a one-process scan, from a profile ----------------------

# Each profile sample goes to the first phase, in this order, that has a
# function on its stack (formatting runs inside the text writer, and
# compression inside the writing of bytes); both the earlier and the
# current names of the scan's functions are listed, so that two builds can
# be compared.
phaseFunctions <- list(
  compress = c("gzipFile", "gzipBytes", "gzipMember"),
  `format and compress` = c("exactText", "formatResults", "formatResultsBlock",
                            "resultsText", "encodeResults", "encodeBlocks"),
  write = c("fwrite", "writeBin", "appendBlock"),
  fit = "scanPairs",
  `fit (R around the fit)` = c("fitIndexed"),
  annotate = c("annotateFits", "alleleFrequency"),
  read = c("vcfRecordLoop", "vcfDosageTable", "readVcfFile", "readVcfDosage",
           "readGenotypes", "readGenotypeDosage", "readPlinkDosage"),
  `VCF checks (once per study)` = c("checkVcfRecords", "checkVcfParses",
                                    "checkRecordCount", "vcfRecordFacts",
                                    "vcfSiteTable", "openVcf"),
  `read expression, covariates` = c("readExpressionInput", "readCovariates"))

profilePhases <- function() {
  prof <- tempfile(fileext = ".out")
  out <- tempfile(fileext = ".tsv.gz")
  future::plan("sequential")
  Rprof(prof, interval = 0.02)
  wall <- system.time(suppressMessages(
    cisScan(inputs$expression, inputs$indexed, inputs$covariates, out,
            window = shape$window)))[["elapsed"]]
  Rprof(NULL)
  lines <- readLines(prof)[-1]
  unlink(c(prof, out))
  phase <- vapply(strsplit(lines, " ", fixed = TRUE), function(stack) {
    stack <- gsub("\"", "", stack)
    for (p in names(phaseFunctions))
      if (any(phaseFunctions[[p]] %in% stack)) return(p)
    "other"
  }, "")
  share <- table(phase) / length(phase)
  list(wall = wall, seconds = sort(share * wall, decreasing = TRUE))
}

# ---- command-line runs --------------------------------------------------

timeRun <- function(vcf, workers, pinned = FALSE, program = exe, extra = character()) {
  work <- tempfile("run-")
  dir.create(work)
  on.exit(unlink(work, recursive = TRUE))
  out <- file.path(work, "results.tsv.gz")
  files <- file.path(work, c("time", "stderr"))
  command <- c(if (pinned) c("taskset", "-c", "0,1"), "/usr/bin/time", "-f",
               "%e %U %S", "-o", files[1], program,
               "--expression", inputs$expression, "--genotypes", inputs[[vcf]],
               "--covariates", inputs$covariates, "--window", shape$window,
               "--output", out, "--workers", workers, "--threads", workers, "--quiet", extra)
  run <- runSampled(command, files[2])
  if (run$status != "0") stop(sprintf("the run failed (%s): %s", run$status,
                                      paste(readLines(files[2]), collapse = "\n")))
  times <- as.numeric(strsplit(readLines(files[1])[1], " ")[[1]])
  sum <- system(sprintf("zcat %s | md5sum", shQuote(out)), intern = TRUE)
  rows <- as.numeric(system(sprintf("zcat %s | wc -l", shQuote(out)), intern = TRUE)) - 1
  list(wall = times[1], cpu = times[2] + times[3], pss = run$peak[["pss"]],
       md5 = substr(sum, 1, 32), rows = rows, fileMd5 = unname(tools::md5sum(out)))
}

# ---- the runs -------------------------------------------------------------

plan <- expand.grid(workers = workerCounts, vcf = c("indexed", "unindexed"),
                    pinned = FALSE, stringsAsFactors = FALSE)
pinnedFor <- switch(settings$pinned, indexed = "indexed",
                    both = c("indexed", "unindexed"), none = character())
if (length(pinnedFor) && nzchar(Sys.which("taskset")))
  plan <- rbind(plan, expand.grid(workers = c(1L, 2L), vcf = pinnedFor,
                                  pinned = TRUE, stringsAsFactors = FALSE))

baselineExe <- if (nzchar(settings$baseline))
  file.path(settings$baseline, "Morvane", "exec", "morvane")
if (!is.null(baselineExe)) stopifnot(file.exists(baselineExe))
f <- fileInputs(inputs$expression, inputs$indexed, inputs$covariates,
                shape$window)
cat(sprintf("%s cis pairs of %d genes and %d variants with more than one dosage value\n",
            format(f$pairs, big.mark = ","), length(f$genes), ncol(f$X)))

fits <- NULL
baseline <- NULL
results <- NULL
for (r in seq_len(repeats)) {
  literal <- literalFitAlone(f)
  grouped <- groupedFitAlone(f)
  fits <- rbind(fits, data.frame(literal = literal$seconds, grouped = grouped$seconds))
  fallback <- table(factor(grouped$out[9, ], seq_along(Morvane:::groupedOutcomes) - 1,
                           Morvane:::groupedOutcomes))
  cat(sprintf("[%d] compiled fit alone, one thread: literal batch %.1f s (%.0f pairs/s), grouped %.2f s (%.0f pairs/s): %.1f times as fast; %.2f passes a pair\n",
              r, literal$seconds, f$pairs / literal$seconds, grouped$seconds,
              f$pairs / grouped$seconds, literal$seconds / grouped$seconds,
              mean(literal$out[3, ]) + 1))
  if (r == 1)
    cat(sprintf("    pairs by how the grouped call fitted them: %s\n",
                paste(sprintf("%s %s", names(fallback), format(as.vector(fallback), big.mark = ",")),
                      collapse = ", ")))
  rm(literal, grouped)
  if (as.logical(settings$profile) && r == 1) {
    p <- profilePhases()
    cat(sprintf("one-process cisScan (grouped fit), indexed VCF: %.1f s; by phase (profile):\n", p$wall))
    for (k in names(p$seconds))
      cat(sprintf("  %-28s %7.1f s  %5.1f%%\n", k, p$seconds[[k]],
                  100 * p$seconds[[k]] / p$wall))
  }
  if (!is.null(baselineExe)) {
    runs <- list(baseline = timeRun("indexed", 1L, program = baselineExe),
                 grouped = timeRun("indexed", 1L),
                 exact = timeRun("indexed", 1L, extra = "--exact"))
    for (k in names(runs))
      cat(sprintf("[%d] one worker, indexed VCF, %-8s: wall %6.1f s, CPU %6.1f s, %s rows, file %s\n",
                  r, k, runs[[k]]$wall, runs[[k]]$cpu,
                  format(runs[[k]]$rows, big.mark = ","), runs[[k]]$fileMd5))
    baseline <- rbind(baseline, data.frame(
      baselineWall = runs$baseline$wall, groupedWall = runs$grouped$wall,
      exactWall = runs$exact$wall, baselineCpu = runs$baseline$cpu,
      groupedCpu = runs$grouped$cpu, exactCpu = runs$exact$cpu,
      exactSame = identical(runs$exact$fileMd5, runs$baseline$fileMd5)))
  }
  for (i in seq_len(nrow(plan))) {
    run <- timeRun(plan$vcf[i], plan$workers[i], plan$pinned[i])
    row <- data.frame(repeat_ = r, vcf = plan$vcf[i], workers = plan$workers[i],
                      cores = if (plan$pinned[i]) "2 (taskset)" else as.character(cores),
                      wall = run$wall, cpu = run$cpu, coresUsed = run$cpu / run$wall,
                      pssMB = run$pss, rows = run$rows, md5 = run$md5,
                      stringsAsFactors = FALSE)
    results <- rbind(results, row)
    cat(sprintf("[%d] %-9s VCF, %2d worker%s on %-11s cores: wall %6.1f s, CPU %6.1f s (%4.1f cores), peak PSS %6.0f MB, %s rows, %s\n",
                r, row$vcf, row$workers, if (row$workers > 1) "s" else " ", row$cores,
                row$wall, row$cpu, row$coresUsed, row$pssMB,
                format(row$rows, big.mark = ","), row$md5))
  }
}

cat("\nSummary (medians over repeats)\n")
cat(sprintf("compiled fit alone: grouped %.2f times as fast as the literal batch fit (each repeat: %s)\n",
            stats::median(fits$literal / fits$grouped),
            paste(sprintf("%.1f", fits$literal / fits$grouped), collapse = ", ")))
if (!is.null(baseline)) {
  cat(sprintf("one worker: grouped %.2f times as fast as the baseline build in wall time (each repeat: %s), %.2f in CPU time; --exact %.2f times as fast; --exact wrote the baseline's bytes in every repeat: %s\n",
              stats::median(baseline$baselineWall / baseline$groupedWall),
              paste(sprintf("%.2f", baseline$baselineWall / baseline$groupedWall), collapse = ", "),
              stats::median(baseline$baselineCpu / baseline$groupedCpu),
              stats::median(baseline$baselineWall / baseline$exactWall),
              all(baseline$exactSame)))
}
if (is.null(results)) quit(save = "no")
fit <- stats::median(fits$grouped)
one <- function(vcf, pinned) stats::median(results$wall[
  results$vcf == vcf & results$workers == 1 & (results$cores == "2 (taskset)") == pinned])
for (vcf in c("indexed", "unindexed")) for (pinned in c(FALSE, TRUE)) {
  here <- results[results$vcf == vcf & (results$cores == "2 (taskset)") == pinned, ]
  if (!nrow(here)) next
  for (w in sort(unique(here$workers))) {
    h <- here[here$workers == w, ]
    wall <- stats::median(h$wall)
    cat(sprintf("%-9s %-11s %2d workers: wall %6.1f s = %4.2f x fit alone, speed-up %5.2f over 1 worker, %4.1f cores busy, peak PSS %5.0f MB\n",
                vcf, if (pinned) "2 cores" else sprintf("%d cores", cores), w,
                wall, wall / fit, one(vcf, pinned) / wall,
                stats::median(h$coresUsed), stats::median(h$pssMB)))
  }
}
cat(sprintf("results identical in every run: %s\n", length(unique(results$md5)) == 1))
