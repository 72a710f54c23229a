# PLINK 2 reader: the same dosages and variants as the VCF reader on the
# file plink2 converted (hard calls and dosages, plain or Zstandard .pvar),
# only the variants of a region decoded, the counted allele named, the scan
# on .pgen files writing the VCF run's file, and damaged sets refused.

skip_if_not_installed("pgenlibr")
skip_if_not_installed("vcfppR")

# A sorted study with an unnamed record, a multi-allelic one and one
# without ALT among its records.
pgenStudy <- function(dir, n = 9) {
  f <- sortedFixture(fileFixture(nVariants = 14, n = n, nGenes = 3, seed = 21))
  f$variants$variantId[4] <- "."
  plain <- writeVcf(file.path(dir, "g.vcf"), f)
  lines <- readLines(plain)
  calls <- rep(c("0/1", "1/2", "0/0"), length.out = n)
  odd <- c(paste(c("chr1", "3500", "multi", "A", "G,T", ".", "PASS", ".", "GT", calls), collapse = "\t"),
           paste(c("chr1", "3600", "none", "A", ".", ".", "PASS", ".", "GT", rep("0/0", n)), collapse = "\t"))
  writeLines(append(lines, odd, after = which(grepl("^chr1\t3007\t", lines))), plain)
  list(f = f, vcf = plain)
}

test_that("plink2's .pgen of a VCF reads as the VCF does, hard calls or dosages", {
  skipWithoutTools("plink2")
  dir <- withr::local_tempdir()
  s <- pgenStudy(dir)
  vcf <- suppressMessages(readVcf(s$vcf))
  plain <- plink2FromVcf(s$vcf, file.path(dir, "gt"))
  zstd <- plink2FromVcf(s$vcf, file.path(dir, "zst"), make = c("--make-pgen", "vzs"))
  expect_true(file.exists(paste0(zstd, ".pvar.zst")))
  for (path in c(plain, paste0(plain, ".pgen"), zstd)) {
    expect_message(g <- readPgen(path), "Skipped 2 records .* not biallelic", info = path)
    expect_identical(g, vcf, info = path)
  }
  expect_identical(suppressMessages(readGenotypes(plain, region = "chr2:3000-10000",
                                                  samples = s$f$samples[c(6, 1, 3)])),
                   suppressMessages(readVcf(s$vcf, region = "chr2:3000-10000",
                                            samples = s$f$samples[c(6, 1, 3)])))
  # Dosages, as PLINK 2 keeps them (steps of 1/16384), read back exactly.
  f <- s$f
  f$dosage[] <- sample(c(0, 0.125, 0.25, 0.5, 1, 1.5, 1.75, 2, NA), length(f$dosage), TRUE)
  cells <- gtCalls(round(f$dosage))
  cells[] <- paste(cells, ifelse(is.na(f$dosage), ".", f$dosage), sep = ":")
  ds <- writeVcf(file.path(dir, "ds.vcf"), f, cells, format = "GT:DS", ds = TRUE)
  expect_identical(readPgen(plink2FromVcf(ds, file.path(dir, "ds"), dosage = "DS")),
                   readVcf(ds))
})

test_that("a region decodes only its variants", {
  skipWithoutTools("plink2")
  dir <- withr::local_tempdir()
  s <- pgenStudy(dir)
  prefix <- plink2FromVcf(s$vcf, file.path(dir, "g"))
  seen <- new.env()
  suppressMessages(trace(pgenlibr::ReadList, print = FALSE, where = asNamespace("Morvane"),
                         tracer = substitute(assign("rows", c(get0("rows", envir = seen),
                                                               variant_subset), envir = seen),
                                             list(seen = seen))))
  on.exit(suppressMessages(untrace(pgenlibr::ReadList, where = asNamespace("Morvane"))))
  g <- suppressMessages(readPgen(prefix, region = "chr1:2000-6000"))
  expect_identical(rownames(g$genotypes), c("rs3", "rs5"))
  expect_length(seen$rows, 2)
})

test_that("plink2 files whose REF is not the VCF's count the named allele", {
  skipWithoutTools("plink2", "bcftools")
  dir <- withr::local_tempdir()
  s <- pgenStudy(dir)
  vcf <- suppressMessages(readVcf(s$vcf))
  # plink2 turns biallelic records only.
  major <- plink2FromVcf(s$vcf, file.path(dir, "major"),
                         options = c("--max-alleles", "2", "--maj-ref"))
  g <- suppressMessages(readPgen(major))
  turned <- g$variants$alt != vcf$variants$alt
  expect_true(any(turned))
  expect_identical(g$genotypes[turned, ], 2 - vcf$genotypes[turned, ])
  alts <- file.path(dir, "alts.txt")
  runTool("bcftools", c("query", "-f", shQuote("%ID\\t%ALT\\n"), shQuote(s$vcf)), stdout = alts)
  expect_identical(suppressMessages(readPgen(major, countedAlleles = alts)), vcf)
})

test_that("a scan of .pgen files writes the VCF run's results file", {
  skipWithoutTools("plink2")
  dir <- withr::local_tempdir()
  s <- pgenStudy(dir)
  bed <- writeExpressionBed(file.path(dir, "e.bed"), s$f)
  prefix <- plink2FromVcf(s$vcf, file.path(dir, "g"))
  outs <- file.path(dir, c("vcf.tsv", "pgen.tsv"))
  suppressMessages(cisScan(bed, s$vcf, NULL, outs[1], window = 4000))
  expect_message(cisScan(bed, prefix, NULL, outs[2], window = 4000, chunkGenes = 1),
                 "Skipped 2 records")
  expect_identical(readLines(outs[2]), readLines(outs[1]))
  expect_gt(length(readLines(outs[1])), 5)
  # pgenlibr's calls leave the random-number state as found: a fresh
  # worker gets none, so the futures of a scan on workers warn of nothing.
  withr::local_preserve_seed()
  rm(".Random.seed", envir = globalenv())
  suppressMessages(readPgen(prefix, region = "chr1:2000-6000"))
  expect_false(exists(".Random.seed", envir = globalenv()))
  localPlan()
  do.call(future::plan, workerPlans()[[length(workerPlans())]])
  expect_no_warning(suppressMessages(
    cisScan(bed, prefix, NULL, outs[2], window = 4000, chunkGenes = 1)))
  expect_identical(readLines(outs[2]), readLines(outs[1]))
})

test_that("damaged or mismatched PLINK 2 sets are refused with the reason", {
  skipWithoutTools("plink2")
  dir <- withr::local_tempdir()
  s <- pgenStudy(dir)
  prefix <- plink2FromVcf(s$vcf, file.path(dir, "g"))
  other <- plink2FromVcf(s$vcf, file.path(dir, "other"), options = c("--thin-count", "5"))
  copy <- function(name, from = prefix) {
    to <- file.path(dir, name)
    for (ext in c(".pgen", ".pvar", ".psam")) file.copy(paste0(from, ext), paste0(to, ext))
    to
  }
  cases <- list(
    list(make = function(p) file.copy(paste0(other, ".pvar"), paste0(p, ".pvar"), overwrite = TRUE),
         says = "the files do not belong together"),
    list(make = function(p) writeLines(readLines(paste0(p, ".psam"))[-2], paste0(p, ".psam")),
         says = "the files do not belong together"),
    list(make = function(p) unlink(paste0(p, ".psam")), says = "no such PLINK 2 file"),
    list(make = function(p) truncatedCopy(paste0(prefix, ".pgen"), paste0(p, ".pgen"), 10),
         says = ".pgen"),
    list(make = function(p) writeLines(c("#IID\tSEX", "a\tNA", "a\tNA", rep("b\tNA", 7)),
                                       paste0(p, ".psam")),
         says = "duplicated sample IDs (IID)"),
    list(make = function(p) writeLines(sub("^(chr1\t)1007\t", "\\1x7\t", readLines(paste0(p, ".pvar"))),
                                       paste0(p, ".pvar")),
         says = "column \"POS\" must hold whole numbers, not \"x7\""))
  for (k in seq_along(cases)) {
    p <- copy(sprintf("bad%d", k))
    cases[[k]]$make(p)
    err <- tryCatch(suppressMessages(readPgen(p)), error = conditionMessage)
    expect_match(err, cases[[k]]$says, fixed = TRUE, info = cases[[k]]$says)
    expect_match(err, sprintf("bad%d", k), fixed = TRUE)
  }
})
