# Which allele PLINK files count: column 5 of the .bim, which plink1.9 makes
# the minor allele unless told to keep the VCF's order; counted alleles
# named per variant turn those back, through the readers, the scan and the
# command line.

skip_if_not_installed("BEDMatrix")
skip_if_not_installed("vcfppR")

alleleStudy <- function(dir) {
  f <- sortedFixture(fileFixture(nVariants = 16, n = 11, nGenes = 3, seed = 9))
  vcf <- writeVcf(file.path(dir, "g.vcf"), f)
  alts <- file.path(dir, "alts.txt")
  runTool("bcftools", c("query", "-f", shQuote("%ID\\t%ALT\\n"), shQuote(vcf)), stdout = alts)
  list(f = f, vcf = vcf, alts = alts,
       minor = plink19FromVcf(vcf, file.path(dir, "minor")),
       kept = plink19FromVcf(vcf, file.path(dir, "kept"), "--keep-allele-order"))
}

test_that("plink1.9 without --keep-allele-order counts the minor allele; named alleles count the VCF's ALT", {
  skipWithoutTools("plink1.9", "bcftools")
  dir <- withr::local_tempdir()
  s <- alleleStudy(dir)
  vcf <- readVcf(s$vcf)
  expect_identical(readPlink(s$kept), vcf)
  minor <- readPlink(s$minor)
  turned <- minor$variants$alt != vcf$variants$alt
  expect_true(any(turned) && !all(turned))
  # The columns say which allele is counted, and the dosage counts it.
  expect_identical(minor$variants$alt[turned], vcf$variants$ref[turned])
  expect_identical(minor$variants$ref[turned], vcf$variants$alt[turned])
  expect_identical(minor$genotypes[turned, ], 2 - vcf$genotypes[turned, ])
  expect_identical(minor$genotypes[!turned, ], vcf$genotypes[!turned, ])
  # Named from the VCF (file or table), the counted allele is its ALT again.
  table <- utils::read.delim(s$alts, header = FALSE, col.names = c("variantId", "allele"))
  for (counted in list(s$alts, table)) {
    expect_identical(readPlink(s$minor, countedAlleles = counted), vcf)
    expect_identical(readGenotypes(paste0(s$minor, ".bed"), region = "chr2:3000-12000",
                                   samples = s$f$samples[c(5, 2)], countedAlleles = counted),
                     readVcf(s$vcf, region = "chr2:3000-12000", samples = s$f$samples[c(5, 2)]))
  }
})

test_that("a scan of plink1.9 files with --counted-alleles writes the VCF run's file", {
  skipWithoutTools("plink1.9", "bcftools")
  dir <- withr::local_tempdir()
  s <- alleleStudy(dir)
  bed <- writeExpressionBed(file.path(dir, "e.bed"), s$f)
  run <- function(genotypes, ...) {
    out <- tempfile(tmpdir = dir, fileext = ".tsv")
    status <- runCommandLine(c("--expression", bed, "--genotypes", genotypes, "--window", "6000",
                               "--output", out, "--quiet", "--workers", "1", ...))
    expect_identical(status, 0L)
    readLines(out)
  }
  reference <- run(s$vcf)
  expect_identical(run(s$minor, "--counted-alleles", s$alts), reference)
  expect_identical(run(s$kept), reference)
  expect_false(identical(run(s$minor), reference))
})

test_that("counted alleles that miss a variant, name neither allele or go with a VCF are refused", {
  skipWithoutTools("plink1.9", "bcftools")
  dir <- withr::local_tempdir()
  s <- alleleStudy(dir)
  lines <- readLines(s$alts)
  bad <- function(name, content) {
    path <- file.path(dir, name)
    writeLines(content, path)
    path
  }
  cases <- list(
    list(counted = bad("short.txt", lines[!startsWith(lines, "rs3\t")]), says = "does not name the allele to count for 1 variant of .*minor.bim: \"rs3\""),
    list(counted = bad("neither.txt", sub("^rs5\t.*$", "rs5\tTTT", lines)), says = "\"rs5\""),
    list(counted = bad("both.txt", c(lines, sub("\t.*$", "\tA", lines[1]), sub("\t.*$", "\tG", lines[1]))),
         says = "names both alleles as the allele to count for 1 variant"),
    list(counted = bad("one.txt", "rs1"), says = "needs two whitespace-separated columns"),
    list(counted = file.path(dir, "none.txt"), says = "no such counted-allele file"),
    list(counted = s$alts, genotypes = s$vcf, says = "counted alleles can be named for PLINK files only"))
  for (case in cases) {
    genotypes <- if (is.null(case$genotypes)) paste0(s$minor, ".bed") else case$genotypes
    expect_error(readGenotypes(genotypes, countedAlleles = case$counted), case$says,
                 info = case$says)
  }
})
