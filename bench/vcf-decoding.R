# Decoding GT records of a VCF or BCF file into dosages: the former record
# loop (one vcfppR method call per field of each record, looked up through
# `$`) against the current one (the record's text, decoded in compiled code
# a batch at a time), for whole-file reads and for region reads through the
# index, and against reading the same file with DS through vcfppR's table
# reader. Files are made with bgzip, tabix and bcftools. Prints records per
# second and ratios, and checks that both loops give the same dosages.
#
# Usage: R_LIBS=<library with Morvane> Rscript bench/vcf-decoding.R \
#          [records=20000] [samples=100] [repeats=3]

args <- as.integer(commandArgs(trailingOnly = TRUE))
setting <- function(i, default) if (length(args) >= i) args[[i]] else default
nRecords <- setting(1, 20000L)
nSamples <- setting(2, 100L)
repeats <- setting(3, 3L)
suppressPackageStartupMessages(library(Morvane))
ns <- asNamespace("Morvane")
set.seed(20261224)

dir <- tempfile("vcf-decoding-")
dir.create(dir)
samples <- sprintf("s%04d", seq_len(nSamples))
calls <- matrix(sample(c("0|0", "0|1", "1|0", "1|1", "./."), nRecords * nSamples, TRUE,
                       prob = c(0.45, 0.2, 0.2, 0.1, 0.05)), nRecords)
dosage <- matrix(round(runif(nRecords * nSamples, 0, 2), 3), nRecords)
fixed <- paste("chr1", sprintf("%d", seq_len(nRecords) * 100L), sprintf("rs%d", seq_len(nRecords)),
               "A", "G", ".", "PASS", ".", sep = "\t")
header <- function(ds) c("##fileformat=VCFv4.2", "##contig=<ID=chr1,length=10000000>",
  '##FORMAT=<ID=GT,Number=1,Type=String,Description="Genotype">',
  if (ds) '##FORMAT=<ID=DS,Number=1,Type=Float,Description="ALT dosage">',
  paste(c("#CHROM", "POS", "ID", "REF", "ALT", "QUAL", "FILTER", "INFO", "FORMAT", samples),
        collapse = "\t"))
writeVcfText <- function(path, ds) {
  cells <- if (ds) matrix(paste(calls, dosage, sep = ":"), nRecords) else calls
  body <- paste(fixed, if (ds) "GT:DS" else "GT", apply(cells, 1, paste, collapse = "\t"),
                sep = "\t")
  writeLines(c(header(ds), body), path)
  system2("bgzip", c("-f", shQuote(path)))
  system2("tabix", c("-f", "-p", "vcf", shQuote(paste0(path, ".gz"))))
  vcf <- paste0(path, ".gz")
  bcf <- sub("\\.vcf$", ".bcf", path)
  system2("bcftools", c("view", "-Ob", "-o", shQuote(bcf), shQuote(vcf)))
  system2("bcftools", c("index", "-f", shQuote(bcf)))
  c(vcf = vcf, bcf = bcf)
}
gt <- writeVcfText(file.path(dir, "gt.vcf"), FALSE)
ds <- writeVcfText(file.path(dir, "ds.vcf"), TRUE)

# The former loop, as it was before the compiled decoder.
formerRecordLoop <- function(path, query, subset) {
  reader <- methods::new(vcfppR::vcfreader, path, query, subset)
  samples <- reader$samples()
  ns <- length(samples)
  capacity <- 1024L
  dosage <- vector("list", capacity)
  chrom <- pos <- id <- ref <- alt <- vector("list", capacity)
  k <- 0L
  total <- 0L
  while (reader$variant()) {
    total <- total + 1L
    a <- reader$alt()
    if (grepl(",", a, fixed = TRUE) || a %in% c("", ".")) next
    calls <- reader$genotypes(FALSE)
    value <- if (length(calls) == 2 * ns)
      calls[seq(1, 2 * ns, 2)] + calls[seq(2, 2 * ns, 2)]
    else if (length(calls) == ns) calls
    if (length(value) != ns) next
    k <- k + 1L
    if (k > capacity) {
      capacity <- 2L * capacity
      length(dosage) <- length(chrom) <- length(pos) <- length(id) <-
        length(ref) <- length(alt) <- capacity
    }
    dosage[[k]] <- as.double(value)
    chrom[[k]] <- reader$chr()
    pos[[k]] <- reader$pos()
    id[[k]] <- reader$id()
    ref[[k]] <- reader$ref()
    alt[[k]] <- a
  }
  list(dosage = matrix(as.double(unlist(dosage[seq_len(k)], use.names = FALSE)), nrow = ns),
       total = total)
}

region <- sprintf("chr1:%d-%d", 1L, nRecords %/% 4L * 100L)  # a quarter of the records
cases <- expand.grid(file = c("vcf", "bcf"), read = c("whole", "region"), stringsAsFactors = FALSE)
cat(sprintf("%d records x %d samples (GT only; DS for comparison), median of %d runs\n",
            nRecords, nSamples, repeats))
cat(sprintf("%-4s %-7s %13s %13s %7s %15s %6s\n", "file", "read", "former rec/s",
            "current rec/s", "ratio", "DS table rec/s", "same"))
for (i in seq_len(nrow(cases))) {
  path <- gt[[cases$file[i]]]
  query <- if (cases$read[i] == "region") region else ""
  records <- if (cases$read[i] == "region") nRecords %/% 4L else nRecords
  time <- matrix(NA_real_, repeats, 3)
  for (r in seq_len(repeats)) {
    time[r, 1] <- system.time(former <- formerRecordLoop(path, query, "-"))[["elapsed"]]
    time[r, 2] <- system.time(current <- ns$vcfRecordLoop(path, query, "-", FALSE))[["elapsed"]]
    time[r, 3] <- system.time(ns$vcfDosageTable(ds[[cases$file[i]]], query, "-"))[["elapsed"]]
  }
  t <- apply(time, 2, median)
  cat(sprintf("%-4s %-7s %13.0f %13.0f %7.1f %15.0f %6s\n", cases$file[i], cases$read[i],
              records / t[1], records / t[2], t[1] / t[2], records / t[3],
              identical(former$dosage, current$dosage)))
}
unlink(dir, recursive = TRUE)
