# The files every kind of scan writes, from a table of cases, so that two
# builds can be compared byte for byte: a change of how the scan runs
# (not of what it computes) must leave every one of them as it was.
#
#   R_LIBS=LIB Rscript tools/reference-outputs.R write DIR [whole=TRUE] [cases=REGEX]
#   Rscript tools/reference-outputs.R compare DIR_BEFORE DIR_AFTER
#
# `write` runs each case with the installed exec/morvane of LIB (and the
# R functions fitCis(), fitGenes(), fitPairs(), fitIndependent()) on inputs
# made once in DIR/inputs (the bundled study, its PLINK 1, PLINK 2, BCF,
# unindexed and text-matrix forms; with whole=TRUE the whole-study files of
# bench/whole-study-files.R, at one worker or thread); each case's files go
# to DIR/<case>/, with what the command printed on standard error in
# stderr.txt. Give both builds the same DIR/inputs (copy it, or write the
# second run into the same DIR with `out=DIR2`), since manifests name
# their inputs. `compare` lists every file that differs (R tables saved as
# .rds are compared with identical() when their bytes differ); messages
# (stderr.txt) are reported apart, since wording may change on purpose.
# Exit status 1 when a results file differs.

args <- commandArgs(trailingOnly = TRUE)
mode <- args[1]
scriptDir <- dirname(sub("^--file=", "", grep("^--file=", commandArgs(), value = TRUE)[1]))
settings <- list(whole = "TRUE", cases = ".", out = "")
for (a in if (identical(mode, "write")) args[-(1:2)]) {
  kv <- strsplit(a, "=", fixed = TRUE)[[1]]
  if (length(kv) != 2 || !kv[1] %in% names(settings)) stop("unknown setting ", a)
  settings[[kv[1]]] <- kv[2]
}

if (identical(mode, "compare")) {
  before <- args[2]
  after <- args[3]
  files <- function(dir) sort(list.files(dir, recursive = TRUE, all.files = TRUE))
  a <- setdiff(files(before), grep("^inputs/", files(before), value = TRUE))
  b <- setdiff(files(after), grep("^inputs/", files(after), value = TRUE))
  bad <- 0L
  for (f in setdiff(a, b)) { cat("missing after:", f, "\n"); bad <- bad + 1L }
  for (f in setdiff(b, a)) { cat("new after:    ", f, "\n"); bad <- bad + 1L }
  messages <- character()
  same <- 0L
  for (f in intersect(a, b)) {
    x <- file.path(before, f)
    y <- file.path(after, f)
    if (identical(unname(tools::md5sum(x)), unname(tools::md5sum(y)))) {
      same <- same + 1L
      next
    }
    if (basename(f) == "stderr.txt") { messages <- c(messages, f); next }
    if (grepl("\\.rds$", f) && identical(readRDS(x), readRDS(y))) {
      same <- same + 1L
      next
    }
    cat("differs:      ", f, "\n")
    bad <- bad + 1L
  }
  cat(sprintf("%d files identical, %d differ or are missing\n", same, bad))
  if (length(messages)) {
    cat("messages that differ (stderr.txt):\n")
    for (f in messages) {
      cat("  ", f, "\n")
      d <- suppressWarnings(system2("diff", c(shQuote(file.path(before, f)),
                                              shQuote(file.path(after, f))), stdout = TRUE))
      cat(paste0("     ", utils::head(d, 12)), sep = "\n")
    }
  }
  quit(status = if (bad) 1L else 0L)
}
stopifnot(identical(mode, "write"), length(args) >= 2)

suppressPackageStartupMessages(library(Morvane))
dir <- normalizePath(args[2], mustWork = FALSE)
out <- if (nzchar(settings$out)) normalizePath(settings$out, mustWork = FALSE) else dir
dir.create(file.path(dir, "inputs"), recursive = TRUE, showWarnings = FALSE)
inputs <- file.path(dir, "inputs")
exe <- system.file("exec", "morvane", package = "Morvane")
rscript <- file.path(R.home("bin"), "Rscript")
run <- function(...) {
  status <- system2(..., stdout = FALSE, stderr = FALSE)
  if (status != 0) stop("failed: ", paste(..., collapse = " "))
}

# ---- the inputs, made once ---------------------------------------------

extdata <- system.file("extdata", package = "Morvane")
bundled <- c(expression = "expression.bed.gz", genotypes = "genotypes.vcf.gz",
             index = "genotypes.vcf.gz.tbi", covariates = "covariates.txt")
if (!file.exists(file.path(inputs, "made"))) {
  file.copy(file.path(extdata, bundled), inputs, overwrite = TRUE)
  vcf <- file.path(inputs, "genotypes.vcf.gz")
  file.copy(vcf, file.path(inputs, "unindexed.vcf.gz"), overwrite = TRUE)
  run("bcftools", c("view", "-Ob", "-o", file.path(inputs, "genotypes.bcf"), vcf))
  run("bcftools", c("index", file.path(inputs, "genotypes.bcf")))
  run("plink2", c("--vcf", vcf, "--output-chr", "chrM", "--make-bed", "--out",
                  file.path(inputs, "plink1")))
  run("plink2", c("--vcf", vcf, "--output-chr", "chrM", "--make-pgen", "--out",
                  file.path(inputs, "plink2")))
  # plink1.9 puts the minor allele first; --counted-alleles counts ALT again.
  run("plink1.9", c("--vcf", vcf, "--output-chr", "chrM", "--make-bed", "--out",
                    file.path(inputs, "minor")))
  run("bcftools", c("query", "-f", shQuote("%ID\\t%ALT\\n"), "-o",
                    file.path(inputs, "counted.txt"), vcf))
  g <- readVcf(vcf)
  utils::write.table(data.frame(id = rownames(g$genotypes), g$genotypes, check.names = FALSE),
                     file.path(inputs, "genotypes.txt"), sep = "\t", quote = FALSE,
                     row.names = FALSE)
  utils::write.table(g$variants, file.path(inputs, "variants.txt"), sep = "\t",
                     quote = FALSE, row.names = FALSE)
  # Listed pairs: the strongest pairs of a scan, one named by position with
  # its alleles swapped, one that matches nothing.
  fits <- suppressWarnings(cisScan(file.path(inputs, "expression.bed.gz"), vcf,
                                   file.path(inputs, "covariates.txt"),
                                   file.path(tempdir(), "all.tsv"), region = "chr1"))
  all <- utils::read.delim(file.path(tempdir(), "all.tsv"))
  top <- all[order(all$pValue), ][1:40, ]
  listed <- data.frame(gene = top$geneId, variant = top$variantId)
  listed$variant[3] <- sprintf("%s:%d:%s:%s", top$chrom[3], top$pos[3], top$alt[3], top$ref[3])
  listed <- rbind(listed, data.frame(gene = "ENSG_NONE", variant = "chr1_1"))
  utils::write.table(listed, file.path(inputs, "pairs.txt"), sep = "\t", quote = FALSE,
                     row.names = FALSE, col.names = FALSE)
  if (identical(settings$whole, "TRUE")) {
    source(file.path(scriptDir, "..", "bench", "whole-study-files.R"))
    writeWholeStudy(file.path(inputs, "whole"), wholeStudyShape(0L), 20261224L)
  }
  writeLines("", file.path(inputs, "made"))
}
i <- function(name) file.path(inputs, name)

# ---- the cases -----------------------------------------------------------

study <- c("--expression", i("expression.bed.gz"), "--covariates", i("covariates.txt"))
vcfStudy <- c(study, "--genotypes", i("genotypes.vcf.gz"))
whole <- c("--expression", i("whole/expression.bed.gz"), "--covariates",
           i("whole/covariates.txt"))
cases <- list(
  gzip = c(vcfStudy, "--output", "{out}/results.tsv.gz"),
  text = c(vcfStudy, "--output", "{out}/results.tsv"),
  parquet = c(vcfStudy, "--output", "{out}/results.parquet"),
  exact = c(vcfStudy, "--exact", "--output", "{out}/results.tsv.gz"),
  exactText = c(vcfStudy, "--exact", "--output", "{out}/results.tsv"),
  genes = c(vcfStudy, "--output", "{out}/results.tsv.gz", "--genes-output",
            "{out}/genes.tsv.gz"),
  genesExact = c(vcfStudy, "--exact", "--output", "{out}/results.tsv", "--genes-output",
                 "{out}/genes.tsv", "--permutations", "200:2000", "--seed", "7"),
  genesParquet = c(vcfStudy, "--output", "{out}/results.parquet", "--genes-output",
                   "{out}/genes.parquet", "--min-maf", "0.05"),
  pairs = c(vcfStudy, "--pairs", i("pairs.txt"), "--output", "{out}/results.tsv.gz"),
  pairsExact = c(vcfStudy, "--pairs", i("pairs.txt"), "--exact", "--output",
                 "{out}/results.tsv"),
  nominal = c(vcfStudy, "--nominal-p", "0.01", "--output", "{out}/results.tsv.gz"),
  nominalGenes = c(vcfStudy, "--nominal-p", "1e-4", "--output", "{out}/results.parquet",
                   "--genes-output", "{out}/genes.tsv.gz"),
  filters = c(vcfStudy, "--min-maf", "0.1", "--min-mac", "20", "--output",
              "{out}/results.tsv.gz"),
  logBase = c(vcfStudy, "--log-base", "2", "--window", "250000", "--region", "chr2",
              "--output", "{out}/results.tsv.gz"),
  independent = c(vcfStudy, "--output", "{out}/results.tsv.gz", "--genes-output",
                  "{out}/genes.tsv.gz", "--independent-output", "{out}/signals.tsv.gz"),
  plots = c(vcfStudy, "--region", "chr2", "--output", "{out}/results.tsv.gz", "--plots",
            "{out}/plots", "--plots-genes", "3"),
  unindexed = c(study, "--genotypes", i("unindexed.vcf.gz"), "--output",
                "{out}/results.tsv.gz"),
  bcf = c(study, "--genotypes", i("genotypes.bcf"), "--output", "{out}/results.tsv.gz"),
  plink1 = c(study, "--genotypes", i("plink1.bed"), "--output", "{out}/results.tsv.gz",
             "--genes-output", "{out}/genes.tsv.gz", "--permutations", "100:1000"),
  plink1Counted = c(study, "--genotypes", i("minor.bed"), "--counted-alleles",
                    i("counted.txt"), "--output", "{out}/results.tsv"),
  plink2 = c(study, "--genotypes", i("plink2.pgen"), "--output", "{out}/results.tsv.gz"),
  textMatrix = c(study, "--genotypes", i("genotypes.txt"), "--variant-locations",
                 i("variants.txt"), "--output", "{out}/results.tsv.gz")
)
for (k in 1:3) {
  cases[[sprintf("part%d", k)]] <- c(vcfStudy, "--chunk", sprintf("%d/3", k), "--output",
                                     sprintf("{out}/results.part-%d.tsv.gz", k),
                                     "--genes-output", sprintf("{out}/genes.part-%d.tsv", k))
  cases[[sprintf("partParquet%d", k)]] <- c(study, "--genotypes", i("plink1.bed"), "--chunk",
                                            sprintf("%d/3", k), "--output",
                                            sprintf("{out}/results.part-%d.parquet", k))
}
if (identical(settings$whole, "TRUE")) {
  cases$wholeIndexed <- c(whole, "--genotypes", i("whole/genotypes.vcf.gz"),
                          "--output", "{out}/results.tsv.gz")
  cases$wholeUnindexed <- c(whole, "--genotypes", i("whole/unindexed.vcf.gz"),
                            "--output", "{out}/results.tsv.gz")
  cases$wholeExact <- c(whole, "--genotypes", i("whole/genotypes.vcf.gz"), "--exact",
                        "--output", "{out}/results.tsv.gz")
  cases$wholeGenes <- c(whole, "--genotypes", i("whole/genotypes.vcf.gz"),
                        "--output", "{out}/results.parquet", "--genes-output",
                        "{out}/genes.tsv.gz", "--permutations", "100:1000")
}
cases <- cases[grepl(settings$cases, names(cases))]

# One worker (or thread): the option the build knows.
help <- system2(rscript, c(exe, "--help"), stdout = TRUE)
single <- if (any(grepl("--threads", help, fixed = TRUE))) c("--threads", "1") else
  c("--workers", "1")

for (name in names(cases)) {
  where <- file.path(out, name)
  unlink(where, recursive = TRUE)
  dir.create(where, recursive = TRUE)
  argv <- gsub("{out}", where, cases[[name]], fixed = TRUE)
  t0 <- proc.time()[["elapsed"]]
  status <- system2(rscript, c(exe, shQuote(argv), single), stdout = FALSE,
                    stderr = file.path(where, "stderr.txt"))
  cat(sprintf("%-16s status %d, %.1f s\n", name, status, proc.time()[["elapsed"]] - t0))
}

# ---- the R functions -----------------------------------------------------

if (grepl(settings$cases, "api")) {
  where <- file.path(out, "api")
  unlink(where, recursive = TRUE)
  dir.create(where)
  expr <- readExpressionBed(i("expression.bed.gz"))
  geno <- readVcf(i("genotypes.vcf.gz"))
  covariates <- readCovariates(i("covariates.txt"))
  quiet <- function(x) suppressWarnings(suppressMessages(x))
  save <- function(x, name) saveRDS(x, file.path(where, paste0(name, ".rds")), compress = FALSE)
  save(quiet(fitCis(expr$expression, geno$genotypes, covariates, expr$genes,
                    geno$variants)), "fitCis")
  save(quiet(fitCis(expr$expression, geno$genotypes, covariates, expr$genes,
                    geno$variants, fit = "literal", minMaf = 0.05, chunkGenes = 7)),
       "fitCisLiteral")
  save(quiet(fitCis(expr$expression, geno$genotypes, covariates, expr$genes,
                    geno$variants, pThreshold = 0.001, part = "2/3")), "fitCisPart")
  table <- quiet(fitGenes(expr$expression, geno$genotypes, covariates, expr$genes,
                          geno$variants, permutations = c(200, 2000)))
  save(table, "fitGenes")
  save(quiet(fitGenes(expr$expression, geno$genotypes, covariates, expr$genes,
                      geno$variants, permutations = 300, fit = "literal", part = c(1, 2))),
       "fitGenesLiteralPart")
  save(quiet(fitIndependent(expr$expression, geno$genotypes, covariates, expr$genes,
                            geno$variants, table, permutations = c(200, 2000))),
       "fitIndependent")
  save(quiet(fitPairs(expr$expression, geno$genotypes, covariates, genes = expr$genes,
                      variants = geno$variants, window = 2e5)), "fitPairs")
  cat("api written\n")
}
