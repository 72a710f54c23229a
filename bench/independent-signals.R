# Cost of the conditional pass (forward-backward mapping of every eGene
# and the joint fits of its signals) against the gene pass's own time, on
# the study of bench/whole-study.R (358 samples, 53 covariates, 608 genes,
# 85,485 variants; written by bench/whole-study-files.R and kept in DIR).
# The study is prepared once from its files as cisScan() prepares it;
# then, in one process and alternating over repetitions, the gene pass
# (runScan() into the gene table sink, as fitGenes() runs it) and the
# conditional pass on its table (independentScan(), as
# --independent-output runs it), each reading the genotypes of its chunks
# by region. Prints each time, their median
# ratio, the eGenes and the signals found.
#
# Usage: R_LIBS=<library with Morvane> Rscript bench/independent-signals.R \
#          [dir=/tmp/independent-bench] [workers=4] [repeats=2]

benchDir <- dirname(sub("^--file=", "", grep("^--file=", commandArgs(), value = TRUE)[1]))
source(file.path(benchDir, "bench-settings.R"))
settings <- benchSettings(list(dir = "/tmp/independent-bench", workers = "4",
                               repeats = "2"))
suppressPackageStartupMessages(library(Morvane))
stopifnot(nzchar(Sys.which("bgzip")), nzchar(Sys.which("tabix")))
m <- asNamespace("Morvane")
source(file.path(benchDir, "whole-study-files.R"))
shape <- wholeStudyShape()
dir <- writeWholeStudy(settings$dir, shape, 20261224L)
workers <- as.integer(settings$workers)
repeats <- as.integer(settings$repeats)
if (workers > 1) future::plan(future::multisession, workers = workers)

input <- readExpressionBed(file.path(dir, "expression.bed.gz"))
genes <- m$checkGenes(input$genes)
covariates <- readCovariates(file.path(dir, "covariates.txt"), colnames(input$expression))
study <- m$studyFromFiles(input$expression, genes, covariates,
                          file.path(dir, "genotypes.vcf.gz"), "vcf", NULL, NULL,
                          shape$window, NULL)
study$genotypes$alongside <- NULL
args <- list(seed = 1L, permutations = c(1000L, 10000L),
             filters = c(maf = 0, mac = 0))
setup <- list(args = m$independentArgs(1L, c(1000L, 10000L), m$noAlleleFilters, 10L, "grouped"))
cat(sprintf("study in %s: %d samples, %d covariates, %d genes; %d workers, %d repetitions, alternating\n",
            dir, length(study$samples), ncol(covariates), nrow(genes), workers, repeats))

timed <- function(expr) {
  started <- proc.time()[["elapsed"]]
  value <- suppressWarnings(suppressMessages(expr))
  list(seconds = proc.time()[["elapsed"]] - started, value = value)
}
geneChunks <- m$studyChunks(study, NULL, NULL, pieces = FALSE)
seconds <- matrix(NA_real_, repeats, 2, dimnames = list(NULL, c("genePass", "conditional")))
for (r in seq_len(repeats)) {
  gene <- timed(m$runScan(study, geneChunks,
                          m$geneTableSink(nrow(geneChunks), args, NULL, 0.05)))
  signals <- timed(m$independentScan(setup, study, NULL, NULL, gene$value, 0.05))
  seconds[r, ] <- c(gene$seconds, signals$seconds)
  cat(sprintf("[%d] gene pass %.1f s; conditional pass and joint fits %.1f s (ratio %.3f)\n",
              r, gene$seconds, signals$seconds, signals$seconds / gene$seconds))
}
found <- signals$value
eGenes <- sum(gene$value$qValue <= 0.05, na.rm = TRUE)
cat(sprintf("%d eGenes at FDR 5%%; %d signals (%s genes with 1, 2, 3+); joint fits converged: %d of %d genes\n",
            eGenes, nrow(found),
            paste(tabulate(pmin(3, found$nSignals[found$rank == 1]), 3), collapse = ", "),
            sum(found$converged[found$rank == 1]), sum(found$rank == 1)))
cat(sprintf("conditional pass / gene pass: median ratio %.3f over %d repetitions\n",
            stats::median(seconds[, "conditional"] / seconds[, "genePass"]), repeats))
future::plan(future::sequential)
