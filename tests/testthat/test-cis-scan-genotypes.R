# The scan on genotype files as the usual tools write them: DS dosages,
# chromosomes the genotypes lack, index and header that disagree, split
# multi-allelic sites, PLINK chunks without variants.

skip_if_not_installed("vcfppR")

# A study on two chromosomes whose genes all have variants in reach.
scanStudy <- function(dir, nVariants = 30, n = 20, nGenes = 4, seed = 5) {
  studyFiles(dir, sortedFixture(fileFixture(nVariants = nVariants, n = n, nGenes = nGenes,
                                            seed = seed)),
             expression = "e.bed", genotypes = NULL)
}

dsCells <- function(dosage) {
  cells <- gtCalls(dosage)
  cells[] <- paste(cells, ifelse(is.na(dosage), ".", dosage), sep = ":")
  cells
}

test_that("an indexed VCF with DS is scanned on workers without warnings", {
  skipWithoutTools("bgzip", "tabix")
  dir <- withr::local_tempdir()
  s <- scanStudy(dir)
  vcf <- indexedVcf(writeVcf(file.path(dir, "g.vcf"), s$f, dsCells(s$f$dosage),
                             format = "GT:DS", ds = TRUE))
  # Fresh worker sessions, as a user's are: no random number state yet.
  localPlan(future::multisession, workers = 2)
  out <- file.path(dir, "out.tsv")
  expect_warning(rows <- cisScan(s$expression, vcf, s$covariates, out, window = 5000,
                                 chunkGenes = 1), NA)
  expect_gt(rows, 0)
  # The same rows as the whole file read in this session.
  plain <- file.path(dir, "plain.tsv")
  cisScan(s$expression, sub("\\.gz$", "", vcf), s$covariates, plain, window = 5000)
  expect_identical(readLines(out), readLines(plain))
})

test_that("a split multi-allelic site is scanned as two variants, named alike in every chunk", {
  skipWithoutTools("bgzip", "tabix", "bcftools")
  dir <- withr::local_tempdir()
  s <- scanStudy(dir, nGenes = 4)
  plain <- writeVcf(file.path(dir, "g.vcf"), s$f)
  lines <- readLines(plain)
  calls <- rep(c("0/1", "1/2", "2/2", "0/0", "0/2"), length.out = ncol(s$f$dosage))
  site <- paste(c("chr1", "4500", "rs99", "A", "G,T", ".", "PASS", ".", "GT", calls),
                collapse = "\t")
  writeLines(append(lines, site, after = which(grepl("^chr1\t3007\t", lines))), plain)
  split <- file.path(dir, "split.vcf")
  runTool("bcftools", c("norm", "-m-any", "-Ov", "-o", shQuote(split), shQuote(plain)))
  outs <- c(whole = file.path(dir, "whole.tsv"), indexed = file.path(dir, "indexed.tsv"))
  expect_message(cisScan(s$expression, split, s$covariates, outs[["whole"]], window = 3000),
                 "2 records share their ID")
  # Genes 1 and 3 both reach the site, from chunks of their own.
  expect_message(cisScan(s$expression, indexedVcf(split), s$covariates, outs[["indexed"]],
                         window = 3000, chunkGenes = 1),
                 "2 records share their ID")
  expect_identical(readLines(outs[["indexed"]]), readLines(outs[["whole"]]))
  res <- utils::read.delim(outs[["whole"]])
  site <- res[res$pos == 4500, ]
  expect_setequal(site$variantId, c("chr1:4500:A:G", "chr1:4500:A:T"))
  expect_identical(sort(unique(site$geneId)), c("gene1", "gene3"))
  expect_false(anyDuplicated(res[c("geneId", "variantId")]) > 0)
})

test_that("a PLINK chunk whose region holds no variant is a chunk without pairs", {
  skip_if_not_installed("BEDMatrix")
  dir <- withr::local_tempdir()
  s <- scanStudy(dir)
  # A gene far from every variant, in a chunk of its own.
  s$f$genes$tss[2] <- 5e6
  bed <- writeExpressionBed(file.path(dir, "far.bed"), s$f)
  prefix <- writePlink(file.path(dir, "g"), s$f)
  outs <- file.path(dir, c("vcf.tsv", "plink.tsv"))
  cisScan(bed, writeVcf(file.path(dir, "g.vcf"), s$f), s$covariates, outs[1], window = 3000)
  cisScan(bed, prefix, s$covariates, outs[2], window = 3000, chunkGenes = 1)
  expect_identical(readLines(outs[2]), readLines(outs[1]))
  expect_false(s$f$genes$geneId[2] %in% utils::read.delim(outs[2])$geneId)
})

test_that("a stale index or a repeated variant stops the command line: one line, status 1, no file", {
  skipWithoutTools("bgzip", "tabix", "plink2")
  skip_if_not_installed("BEDMatrix")
  skip_if_not_installed("pgenlibr")
  dir <- withr::local_tempdir()
  s <- scanStudy(dir)
  plain <- writeVcf(file.path(dir, "g.vcf"), s$f)
  stale <- indexedVcf(plain)
  lines <- readLines(plain)
  # Rewritten with one record fewer after its index was made.
  writeLines(lines[-8], plain)
  runTool("bgzip", c("-c", shQuote(plain)), stdout = stale)
  twice <- file.path(dir, "twice.vcf")
  writeLines(append(lines, lines[7], after = 7), twice)
  prefix <- writePlink(file.path(dir, "p"), s$f)
  bim <- readLines(paste0(prefix, ".bim"))
  writeLines(c(bim[1], bim[1], bim[-(1:2)]), paste0(prefix, ".bim"))
  pgen <- plink2FromVcf(writeVcf(file.path(dir, "v.vcf"), s$f), file.path(dir, "v"))
  writeLines(readLines(paste0(pgen, ".psam"))[-3], paste0(pgen, ".psam"))
  cases <- list(list(genotypes = stale, says = "the index does not match"),
                list(genotypes = indexedVcf(twice), says = "records that repeat a variant"),
                list(genotypes = twice, says = "records that repeat a variant"),
                list(genotypes = prefix, says = "records that repeat a variant"),
                list(genotypes = pgen, says = "the files do not belong together"))
  out <- file.path(dir, "out.tsv")
  for (case in cases) {
    before <- dirSnapshot(dir)
    info <- case$genotypes
    expectCommandFailure(runQuietly(c("--expression", s$expression, "--genotypes", case$genotypes,
                                      "--output", out, "--workers", "1")),
                         1L, paste0("^morvane: .*", case$says), info)
    expect_false(file.exists(out))
    expect_identical(dirSnapshot(dir), before, info = info)
  }
})
