# Cost of the gene-level pass against the nominal scan, from the command
# line with one worker, on bench/whole-study.R's study (358 samples, 53
# covariates, 608 genes, 85,485 mostly rare GT variants, 2.7 million cis
# pairs at 1 Mb; indexed VCF). Each repetition runs, alternating:
#   nominal   the pairs file alone;
#   adaptive  the same with --genes-output, default permutations (rounds of
#             1000, a gene stopping once 10 permuted statistics reach its
#             own, up to 10,000);
#   fixed1000 the same with --permutations 1000;
# for this build and, with before=LIB, for the build installed in LIB too.
# The gene pass's cost is a run's time less the nominal scan's (wall and CPU
# from /usr/bin/time); it prints that as a multiple of the nominal scan,
# the genes that ran the most permutations, the permutations run, and
# whether every run of the same settings wrote the same files.
#
# Usage (needs bgzip, tabix, /usr/bin/time):
#   R_LIBS=<library with Morvane> Rscript bench/gene-pass-cost.R
#     [dir=/tmp/gene-pass-bench] [repeats=1] [before=LIB] [runs=nominal,adaptive,fixed1000]
# The study is written to dir once and reused.

benchDir <- dirname(sub("^--file=", "", grep("^--file=", commandArgs(), value = TRUE)[1]))
source(file.path(benchDir, "bench-settings.R"))
settings <- benchSettings(list(dir = "/tmp/gene-pass-bench", repeats = "1", before = "",
                               runs = "nominal,adaptive,fixed1000"))
suppressPackageStartupMessages(library(Morvane))
stopifnot(nzchar(Sys.which("bgzip")), nzchar(Sys.which("tabix")),
          file.exists("/usr/bin/time"))
source(file.path(benchDir, "whole-study-files.R"))
shape <- wholeStudyShape()
dir <- writeWholeStudy(settings$dir, shape, 20261224L)

builds <- c(this = system.file("exec", "morvane", package = "Morvane"))
if (nzchar(settings$before))
  builds <- c(before = file.path(settings$before, "Morvane", "exec", "morvane"), builds)
stopifnot(all(file.exists(builds)))
options <- list(nominal = character(),
                adaptive = c("--genes-output", "GENES"),
                fixed1000 = c("--genes-output", "GENES", "--permutations", "1000"))
runs <- strsplit(settings$runs, ",", fixed = TRUE)[[1]]
stopifnot("nominal" %in% runs, all(runs %in% names(options)))
cat(sprintf("study in %s; builds: %s; one worker, indexed VCF\n", dir,
            paste(sprintf("%s = %s", names(builds), dirname(dirname(dirname(builds)))),
                  collapse = ", ")))

timeRun <- function(exe, extra) {
  work <- tempfile("run-")
  dir.create(work)
  on.exit(unlink(work, recursive = TRUE))
  out <- file.path(work, "pairs.tsv.gz")
  genes <- file.path(work, "genes.tsv")
  timing <- file.path(work, "time")
  args <- c("-f", "%e %U %S", "-o", timing, exe,
            "--expression", file.path(dir, "expression.bed.gz"),
            "--genotypes", file.path(dir, "genotypes.vcf.gz"),
            "--covariates", file.path(dir, "covariates.txt"),
            "--window", format(shape$window, scientific = FALSE),
            "--output", out, "--workers", "1", "--quiet",
            sub("GENES", genes, extra, fixed = TRUE))
  status <- system2("/usr/bin/time", shQuote(args))
  if (status != 0) stop(sprintf("%s failed with status %d", exe, status))
  t <- as.numeric(strsplit(readLines(timing)[1], " ")[[1]])
  table <- if (file.exists(genes)) utils::read.delim(genes) else NULL
  list(wall = t[1], cpu = t[2] + t[3],
       md5 = unname(tools::md5sum(c(out, if (!is.null(table)) genes))),
       permutations = if (!is.null(table)) table$nPermutations)
}

results <- NULL
md5 <- list()
counts <- list()
for (r in seq_len(as.integer(settings$repeats))) for (b in names(builds)) for (run in runs) {
  t <- timeRun(builds[[b]], options[[run]])
  key <- paste(b, run)
  results <- rbind(results, data.frame(repeat_ = r, build = b, run = run,
                                       wall = t$wall, cpu = t$cpu))
  md5[[key]] <- unique(c(md5[[key]], paste(t$md5, collapse = " ")))
  if (!is.null(t$permutations)) counts[[key]] <- t$permutations
  cat(sprintf("[%d] %-6s %-9s wall %7.1f s, CPU %7.1f s\n", r, b, run, t$wall, t$cpu))
}

cat("\nThe gene pass (a run less the nominal scan of the same build and repetition), medians over repetitions\n")
for (b in names(builds)) for (run in setdiff(runs, "nominal")) {
  mine <- results[results$build == b & results$run == run, ]
  base <- results[results$build == b & results$run == "nominal", ]
  base <- base[match(mine$repeat_, base$repeat_), ]
  p <- counts[[paste(b, run)]]
  cat(sprintf("%-6s %-9s: gene pass %.2f x the nominal scan's wall (%.0f s of %.0f s), %.2f x its CPU; whole run %.2f x the nominal wall; %d of %d genes ran %d permutations, %.0f per gene on average (%s in all)\n",
              b, run, stats::median((mine$wall - base$wall) / base$wall),
              stats::median(mine$wall - base$wall), stats::median(base$wall),
              stats::median((mine$cpu - base$cpu) / base$cpu),
              stats::median(mine$wall / base$wall),
              sum(p == max(p)), length(p), max(p), mean(p),
              format(sum(p), big.mark = ",")))
}
if (length(builds) == 2) for (run in setdiff(runs, "nominal")) {
  gene <- function(b) {
    mine <- results[results$build == b & results$run == run, ]
    base <- results[results$build == b & results$run == "nominal", ]
    mine$cpu - base$cpu[match(mine$repeat_, base$repeat_)]
  }
  cat(sprintf("%-9s: the gene pass's CPU, before / this build: %.2f\n", run,
              stats::median(gene("before") / gene("this"))))
}
same <- vapply(md5, length, 1L) == 1
cat(sprintf("every repetition of the same build and run wrote the same files: %s\n", all(same)))
if (length(builds) == 2)
  cat(sprintf("the two builds wrote the same files: %s\n",
              all(vapply(runs, function(run) identical(md5[[paste("before", run)]],
                                                        md5[[paste("this", run)]]), TRUE))))
