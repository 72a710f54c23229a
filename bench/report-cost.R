# What the study report (--report) adds to a command-line run: runs of the
# same scan with and without it, alternated in turns, each a fresh process,
# and the median wall time of each with their difference. On the bundled
# study by default, with the gene table (--genes-output); dir=DIR runs the
# study of bench/whole-study.R written there instead (its files as
# whole-study.R writes them).
#
# Usage:
#   R_LIBS=<library with Morvane> Rscript bench/report-cost.R [turns=5]
#     [workers=1] [dir=DIR] [permutations=1000:10000]

benchDir <- dirname(sub("^--file=", "", grep("^--file=", commandArgs(), value = TRUE)[1]))
source(file.path(benchDir, "bench-settings.R"))
settings <- benchSettings(list(turns = "5", workers = "1", dir = "",
                               permutations = "1000:10000"))
exe <- system.file("exec", "morvane", package = "Morvane")
stopifnot(nzchar(exe))
inputs <- if (nzchar(settings$dir)) {
  source(file.path(benchDir, "whole-study-files.R"))
  file.path(writeWholeStudy(settings$dir, wholeStudyShape(), 20261224L),
            c("expression.bed.gz", "genotypes.vcf.gz", "covariates.txt"))
} else system.file("extdata", c("expression.bed.gz", "genotypes.vcf.gz", "covariates.txt"),
                   package = "Morvane")
work <- tempfile("report-cost-")
dir.create(work)
on.exit(unlink(work, recursive = TRUE))

run <- function(report) {
  out <- file.path(work, c("pairs.tsv.gz", "genes.tsv", "report.html"))
  unlink(out)
  args <- c("--expression", inputs[1], "--genotypes", inputs[2], "--covariates", inputs[3],
            "--output", out[1], "--genes-output", out[2], "--permutations",
            settings$permutations, "--workers", settings$workers, "--quiet",
            if (report) c("--report", out[3]))
  wall <- system.time(status <- system2(exe, args))[["elapsed"]]
  stopifnot(status == 0)
  c(wall = wall, bytes = if (report) file.size(out[3]) else NA)
}

cat(sprintf("study: %s; %s workers; Morvane %s\n", dirname(inputs[1]), settings$workers,
            utils::packageVersion("Morvane")))
times <- NULL
for (turn in seq_len(as.integer(settings$turns))) {
  without <- run(FALSE)
  with <- run(TRUE)
  times <- rbind(times, c(without = without[["wall"]], with = with[["wall"]],
                          bytes = with[["bytes"]]))
  cat(sprintf("turn %d: %.2f s without the report, %.2f s with it (%.0f kB)\n", turn,
              without[["wall"]], with[["wall"]], with[["bytes"]] / 1024))
}
cat(sprintf("median: %.2f s without, %.2f s with: the report adds %.2f s\n",
            stats::median(times[, "without"]), stats::median(times[, "with"]),
            stats::median(times[, "with"] - times[, "without"])))
