# PLINK reader: decoding of the two-bit calls, the counted allele agreeing
# with the VCF reader's ALT, regions, samples and damaged files.

skip_if_not_installed("BEDMatrix")

test_that("PLINK dosages count allele 1 and match the VCF reader on the same data", {
  f <- fileFixture(nVariants = 13, n = 11)  # odd sizes leave padding bits
  dir <- withr::local_tempdir()
  prefix <- writePlink(file.path(dir, "study"), f)
  g <- readPlink(prefix)
  expect_identical(g$genotypes, f$dosage * 1.0)
  expect_identical(g$variants$alt, f$variants$alt)
  expect_identical(g$variants$ref, f$variants$ref)
  expect_identical(readGenotypes(paste0(prefix, ".bed")), g)

  skip_if_not_installed("vcfppR")
  vcf <- readVcf(writeVcf(file.path(dir, "study.vcf"), f))
  expect_identical(g$genotypes, vcf$genotypes)
  expect_identical(g$variants, vcf$variants)
  expect_identical(readPlink(prefix, region = "chr2:3000-9000", samples = f$samples[c(4, 2)]),
                   readVcf(file.path(dir, "study.vcf"), region = "chr2:3000-9000",
                           samples = f$samples[c(4, 2)]))
})

test_that("damaged PLINK files are refused with the reason", {
  f <- fileFixture(nVariants = 5, n = 6)
  dir <- withr::local_tempdir()
  prefix <- writePlink(file.path(dir, "s"), f)
  bed <- paste0(prefix, ".bed")
  truncatedCopy(bed, bed, 1)
  expect_error(readPlink(prefix), "does not match its .fam and .bim files, or is truncated")
  writePlink(prefix, f)
  bytes <- readBin(bed, "raw", file.size(bed))
  bytes[3] <- as.raw(0)
  writeBin(bytes, bed)
  expect_error(readPlink(prefix), "sample-major")
  writePlink(prefix, f)
  bim <- readLines(paste0(prefix, ".bim"))
  # The same variant twice is ambiguous; a shared ID alone is not (it is
  # named apart, see test-plink-alleles.R).
  writeLines(c(bim[1], bim[1], bim[3:5]), paste0(prefix, ".bim"))
  expect_error(suppressMessages(readPlink(prefix)), "records that repeat a variant")
  writeLines(sub("\t[0-9]+\tG", "\t12x\tG", bim), paste0(prefix, ".bim"))
  expect_error(readPlink(prefix), "whole numbers")
  unlink(paste0(prefix, ".fam"))
  expect_error(readPlink(prefix), "no such PLINK file")
})
