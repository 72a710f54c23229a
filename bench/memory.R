# Peak memory of command-line scans on generated studies shaped like the
# bundled example (100 samples, 2 chromosomes, 25 genes and 1000 variants a
# chromosome over 3 Mb) and on ones whose chromosomes are `scale` times as
# long, with as many more genes and variants. Each scan runs in its own
# process under /usr/bin/time; its maximum resident set size is printed,
# for an indexed VCF (read region by region) and, for contrast, the same
# VCF without its index (read whole), with the peak of R's own heap (gc()'s
# "max used") in a separate run of the same scan through cisScan().
#
# Usage (needs bgzip, tabix and /usr/bin/time):
#   R_LIBS=<library with Morvane> Rscript bench/memory.R [scale=10] [workers=1]

args <- as.numeric(commandArgs(trailingOnly = TRUE))
scale <- if (length(args) >= 1) args[[1]] else 10
workers <- if (length(args) >= 2) args[[2]] else 1
seed <- 20261222
exe <- system.file("exec", "morvane", package = "Morvane")
stopifnot(nzchar(exe), nzchar(Sys.which("bgzip")), nzchar(Sys.which("tabix")),
          file.exists("/usr/bin/time"))

writeStudy <- function(dir, factor, n = 100) {
  set.seed(seed)
  dir.create(dir, showWarnings = FALSE)
  samples <- sprintf("S%03d", seq_len(n))
  span <- 3e6 * factor
  chroms <- c("chr1", "chr2")
  bodies <- character()
  bed <- NULL
  for (chrom in chroms) {
    pos <- sort(sample.int(span, 1000 * factor))
    dosage <- matrix(rbinom(length(pos) * n, 2, rep(runif(length(pos), 0.05, 0.5), n)),
                     length(pos))
    calls <- c("0/0", "0/1", "1/1")[dosage + 1]
    dim(calls) <- dim(dosage)
    bodies <- c(bodies, paste(chrom, pos, sprintf("%s_%d", chrom, pos), "A", "G",
                              ".", "PASS", ".", "GT",
                              apply(calls, 1, paste, collapse = "\t"), sep = "\t"))
    tss <- sort(sample(2e5:(span - 2e5), 25 * factor))
    values <- matrix(round(rnorm(length(tss) * n, 3, 0.2), 5), length(tss))
    bed <- rbind(bed, data.frame(chrom, tss - 1, tss,
                                 sprintf("%s_g%05d", chrom, seq_along(tss)),
                                 values))
  }
  names(bed) <- c("#chr", "start", "end", "gene_id", samples)
  con <- gzfile(file.path(dir, "expression.bed.gz"), "w")
  utils::write.table(bed, con, sep = "\t", quote = FALSE, row.names = FALSE)
  close(con)
  covariates <- rbind(pc1 = round(rnorm(n), 4), pc2 = round(rnorm(n), 4))
  utils::write.table(cbind(id = rownames(covariates), as.data.frame(covariates)),
                     file.path(dir, "covariates.txt"), sep = "\t", quote = FALSE,
                     row.names = FALSE, col.names = c("id", samples))
  vcf <- file.path(dir, "genotypes.vcf")
  writeLines(c("##fileformat=VCFv4.2",
               sprintf("##contig=<ID=%s,length=%.0f>", chroms, span),
               "##FORMAT=<ID=GT,Number=1,Type=String,Description=\"Genotype\">",
               paste(c("#CHROM", "POS", "ID", "REF", "ALT", "QUAL", "FILTER",
                       "INFO", "FORMAT", samples), collapse = "\t"),
               bodies), vcf)
  stopifnot(system2("bgzip", c("-f", shQuote(vcf))) == 0,
            system2("tabix", c("-f", "-p", "vcf", shQuote(paste0(vcf, ".gz")))) == 0)
  file.copy(paste0(vcf, ".gz"), file.path(dir, "unindexed.vcf.gz"))
  dir
}

peakOf <- function(dir, vcf) {
  log <- file.path(dir, "time.log")
  out <- file.path(dir, "results.tsv.gz")
  status <- system2("/usr/bin/time", c("-v", "-o", shQuote(log), shQuote(exe),
    "--expression", shQuote(file.path(dir, "expression.bed.gz")),
    "--genotypes", shQuote(file.path(dir, vcf)),
    "--covariates", shQuote(file.path(dir, "covariates.txt")),
    "--output", shQuote(out), "--workers", workers, "--quiet"))
  stopifnot(status == 0)
  lines <- readLines(log)
  kb <- as.numeric(sub(".*: ", "", grep("Maximum resident set size", lines, value = TRUE)))
  wall <- sub(".*: ", "", grep("Elapsed \\(wall clock\\)", lines, value = TRUE))
  rows <- length(readLines(out)) - 1
  unlink(out)
  heap <- system2(file.path(R.home("bin"), "Rscript"), c("-e", shQuote(sprintf(
    "suppressMessages({library(Morvane); future::plan('multicore', workers = %d); invisible(gc(reset = TRUE)); cisScan('%s', '%s', '%s', '%s')}); cat(sum(gc()[, 6]))",
    workers, file.path(dir, "expression.bed.gz"), file.path(dir, vcf),
    file.path(dir, "covariates.txt"), out))), stdout = TRUE)
  unlink(out)
  list(mb = kb / 1024, wall = wall, rows = rows, heap = as.numeric(heap))
}

root <- tempfile("morvane-memory-")
dir.create(root)
on.exit(unlink(root, recursive = TRUE))
cat(sprintf("seed %.0f, %d worker%s; maximum resident set size of the whole run\n",
            seed, workers, if (workers > 1) "s" else ""))
for (factor in unique(c(1, scale))) {
  dir <- writeStudy(file.path(root, sprintf("x%g", factor)), factor)
  for (vcf in c("genotypes.vcf.gz", "unindexed.vcf.gz")) {
    r <- peakOf(dir, vcf)
    cat(sprintf("%4gx example (%5d genes, %6d variants), %-9s VCF: max RSS %7.1f MB, R heap peak %6.1f MB, %s, %d pairs\n",
                factor, 50 * factor, 2000 * factor,
                if (vcf == "genotypes.vcf.gz") "indexed" else "unindexed",
                r$mb, r$heap, r$wall, r$rows))
  }
}
