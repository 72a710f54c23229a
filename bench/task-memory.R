# The memory one task of the shipped SLURM job script needs, on the study of
# bench/whole-study.R (358 samples, 53 covariates, 608 genes, 85,485
# variants: 2.7 million cis pairs at 1 Mb, indexed VCF): each of the K
# tasks' scans (`--chunk k/K --workers W`, as the job script runs them) in
# turn, outside SLURM, then their join, with the peak memory of each
# process tree sampled from /proc: the summed resident set sizes, which a
# scheduler adding up its processes' RSS charges (workers forked from the
# main process count the pages they share once each), and the proportional
# set sizes, which count them once. Prints each task's peaks, the largest, and the request
# per CPU that the largest summed RSS makes with a margin of half as much
# again, rounded up to 100 MB.
#
# Usage (needs bgzip and tabix for the study):
#   R_LIBS=<library with Morvane> Rscript bench/task-memory.R [dir=DIR]
#     [parts=20] [workers=4] [tasks=1:20] [genes=FALSE]
# The study is written to DIR unless it is there (bench/whole-study-files.R,
# the files and seed of bench/whole-study.R). With genes=TRUE each task runs
# the gene-level pass too (--genes-output, default permutations).

benchDir <- dirname(sub("^--file=", "", grep("^--file=", commandArgs(), value = TRUE)[1]))
source(file.path(benchDir, "bench-settings.R"))
source(file.path(benchDir, "whole-study-files.R"))
source(file.path(benchDir, "process-memory.R"))
settings <- benchSettings(list(dir = file.path(tempdir(), "study"), parts = "20",
                               workers = "4", tasks = "", genes = "FALSE"))
exe <- system.file("exec", "morvane", package = "Morvane")
stopifnot(nzchar(exe))
parts <- as.integer(settings$parts)
workers <- as.integer(settings$workers)
tasks <- if (nzchar(settings$tasks)) eval(parse(text = settings$tasks)) else seq_len(parts)
genes <- as.logical(settings$genes)

dir <- writeWholeStudy(settings$dir, wholeStudyShape(), 20261224L)
work <- tempfile("tasks-")
dir.create(work)
on.exit(unlink(work, recursive = TRUE))

cat(sprintf("study in %s; %d parts, %d workers a task%s; Morvane %s\n", dir, parts,
            workers, if (genes) ", with the gene-level pass" else "",
            utils::packageVersion("Morvane")))
peaks <- NULL
for (k in tasks) {
  out <- file.path(work, sprintf("part-%02d.tsv.gz", k))
  err <- file.path(work, "stderr")
  started <- Sys.time()
  run <- runSampled(c(exe, "--expression", file.path(dir, "expression.bed.gz"),
                      "--genotypes", file.path(dir, "genotypes.vcf.gz"),
                      "--covariates", file.path(dir, "covariates.txt"),
                      "--window", "1000000", "--output", out,
                      if (genes) c("--genes-output", file.path(work, sprintf("genes-%02d.tsv.gz", k))),
                      "--chunk", sprintf("%d/%d", k, parts), "--workers", workers,
                      "--quiet"), err)
  wall <- as.numeric(difftime(Sys.time(), started, units = "secs"))
  if (run$status != "0")
    stop(sprintf("task %d failed (%s): %s", k, run$status, paste(readLines(err), collapse = " ")))
  peaks <- rbind(peaks, data.frame(task = k, wall = wall, rss = run$peak[["rss"]],
                                   pss = run$peak[["pss"]]))
  cat(sprintf("task %2d of %d: %5.1f s, peak RSS summed %5.0f MB, peak PSS %5.0f MB\n",
              k, parts, wall, run$peak[["rss"]], run$peak[["pss"]]))
}
# The join, a job of one CPU asking as much per CPU as a task: of every
# part when all ran.
if (identical(sort(tasks), seq_len(parts))) {
  joins <- list(c("join", "--output", file.path(work, "whole.tsv.gz"),
                  file.path(work, sprintf("part-%02d.tsv.gz", seq_len(parts)))),
                if (genes) c("join", "--genes", "--output", file.path(work, "genes.tsv.gz"),
                             file.path(work, sprintf("genes-%02d.tsv.gz", seq_len(parts)))))
  for (args in Filter(length, joins)) {
    started <- Sys.time()
    run <- runSampled(c(exe, args, "--quiet"), file.path(work, "stderr"))
    stopifnot(run$status == "0")
    cat(sprintf("join%s: %5.1f s, peak RSS %5.0f MB, peak PSS %5.0f MB\n",
                if ("--genes" %in% args) " of the gene tables" else "",
                as.numeric(difftime(Sys.time(), started, units = "secs")),
                run$peak[["rss"]], run$peak[["pss"]]))
  }
}
largest <- max(peaks$rss)
perCpu <- ceiling(1.5 * largest / workers / 100) * 100
cat(sprintf("largest task: RSS summed %.0f MB (PSS %.0f MB); with a margin of 1.5, %.0f MB per CPU at %d CPUs a task (--mem-per-cpu=%.0fM)\n",
            largest, max(peaks$pss), perCpu, workers, perCpu))
