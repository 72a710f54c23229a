# fitPairs() on a list of eQTLs: from a file of any layout, variants matched
# by identifier or by position and alleles (fitted on the listed allele when
# the alleles are the other way round), and pairs that match nothing kept
# with their reason.

listedFixture <- function() {
  f <- apiFixture(nGenes = 3, nVariants = 6, n = 30, nCov = 2, seed = 4)
  f$variants$ref <- c("A", "C", "G", "T", "A", "C")
  f$variants$alt <- c("G", "T", "A", "C", "T", "G")
  f$variants$chrom <- "chr1"
  f
}

test_that("a list read from its file is fitted as the same pairs given by identifier", {
  f <- listedFixture()
  path <- tempfile(fileext = ".txt.gz")
  lines <- c("phenotype_id\tnum_var\tvariant_id\tpval_beta",
             "g1\t6\tv2\t0.01", "g3\t6\tv5\t0.2", "g2\t6\tv9\t0.5",
             "gX\t6\tv1\t0.9")
  con <- gzfile(path, "w")
  writeLines(lines, con)
  close(con)
  expect_warning(got <- fitPairs(f$expression, f$genotypes, f$covariates,
                                 pairs = path),
                 "2 of 4 listed pairs match nothing .*\"g2 v9\", \"gX v1\"")
  ref <- fitPairs(f$expression, f$genotypes, f$covariates,
                  pairs = data.frame(geneId = c("g1", "g3"),
                                     variantId = c("v2", "v5")))
  expect_identical(got[1:2, ], ref)
  expect_identical(got$skipReason[3:4], c("variant not in `genotypes`",
                                          "gene not in `expression`"))
  expect_true(all(is.na(got$ratio[3:4])) && !any(got$converged[3:4]))
  # A data frame of unknown identifiers is still an error.
  expect_error(fitPairs(f$expression, f$genotypes, f$covariates,
                        pairs = data.frame(geneId = "g1", variantId = "v9")),
               "variant identifier not in `genotypes`")
})

test_that("variants match by position and alleles, flipped ones on the listed allele", {
  f <- listedFixture()
  pos <- f$variants$pos
  pairs <- data.frame(
    geneId = c("g1", "g2", "g3", "g1"),
    variantId = c("v1", sprintf("chr1_%.0f_C_T_b38", pos[2]),
                  sprintf("1:%.0f:A:G", pos[3]), sprintf("chr1:%.0f:A:C", pos[4])),
    stringsAsFactors = FALSE)
  expect_message(expect_warning(
    got <- fitPairs(f$expression, f$genotypes, f$covariates, pairs = pairs,
                    variants = f$variants), "1 of 4 listed pairs"),
    "1 listed pair matched with the alleles the other way round")
  expect_identical(got$allelesFlipped, c(FALSE, FALSE, TRUE, FALSE))
  ref <- fitPairs(f$expression, f$genotypes, f$covariates,
                  pairs = data.frame(geneId = c("g1", "g2"), variantId = c("v1", "v2")))
  cols <- setdiff(names(ref), "variantId")
  expect_identical(got[1:2, cols], ref[cols])
  flipped <- fitPair(f$expression["g3", ], 2 - f$genotypes["v3", ], f$covariates)
  expect_identical(got[3, names(flipped)], flipped, ignore_attr = TRUE)
  expect_identical(got$skipReason[4], "variant not in `genotypes`")
  expect_error(fitPairs(f$expression, f$genotypes, pairs = pairs,
                        variants = f$variants, minMaf = 0.1),
               "`minMaf` and `minMac` filter the variants of cis windows")
})

test_that("cisScan(pairs =) and --pairs fit the listed pairs from files", {
  skip_if_not_installed("vcfppR")
  bed <- exampleFile("expression.bed.gz")
  vcf <- exampleFile("genotypes.vcf.gz")
  cov <- exampleFile("covariates.txt")
  geno <- readVcf(vcf)
  v <- geno$variants[match(c("chr1_589039", "chr1_1203314", "chr2_505937"),
                           geno$variants$variantId), ]
  listed <- data.frame(geneId = c("ENSG00000000030", "ENSG00000000003",
                                  "ENSG00000000009", "ENSG00000000009"),
                       variantId = c("chr2_505937", "chr1_589039",
                                     sprintf("chr1:%.0f:%s:%s", v$pos[2], v$alt[2], v$ref[2]),
                                     "chr1_1"),
                       stringsAsFactors = FALSE)
  dir <- withr::local_tempdir()
  path <- file.path(dir, "list.txt")
  utils::write.table(listed, path, sep = "\t", quote = FALSE, row.names = FALSE,
                     col.names = c("gene_id", "variant_id"))
  out <- file.path(dir, "pairs.tsv")
  expect_message(expect_warning(
    cisScan(bed, vcf, cov, out, pairs = path),
    "1 of 4 listed pairs match nothing .*\"ENSG00000000009 chr1_1\""),
    "1 listed pair matched with the alleles the other way round")
  rows <- read.delim(out, stringsAsFactors = FALSE)
  # Chromosome by chromosome, genes in file order.
  expect_identical(rows$geneId, listed$geneId[c(2, 3, 1)])
  expect_identical(rows$variantId, listed$variantId[c(2, 3, 1)])
  expect_identical(rows[2, c("ref", "alt")], data.frame(ref = v$alt[2], alt = v$ref[2]),
                   ignore_attr = TRUE)
  expr <- readExpressionBed(bed)
  inMemory <- suppressWarnings(suppressMessages(
    fitPairs(expr$expression, geno$genotypes, readCovariates(cov),
             pairs = listed[c(2, 3, 1), ], variants = geno$variants)))
  expect_identical(rows$ratio, inMemory$ratio)
  expect_identical(rows$pValue, inMemory$pValue)
  expect_equal(rows$af[2], 1 - mean(geno$genotypes[v$variantId[2], ], na.rm = TRUE) / 2)

  out2 <- file.path(dir, "cli.tsv")
  r <- suppressWarnings(runQuietly(c("--expression", bed, "--genotypes", vcf,
                                     "--covariates", cov, "--pairs", path,
                                     "--output", out2, "--workers", "1", "--quiet")))
  expect_identical(r$status, 0L)
  expect_identical(readBin(out2, "raw", 1e6), readBin(out, "raw", 1e6))
  expect_error(cisScan(bed, vcf, cov, file.path(dir, "x.tsv"), pairs = path,
                       genesOutput = file.path(dir, "g.tsv")),
               "not a list of `pairs`")
  expect_error(cisScan(bed, vcf, cov, path, pairs = path), "is the pairs file")
  # A linear mapper's permutation output without a header, space-separated.
  permuted <- file.path(dir, "permute.txt")
  writeLines(c("ENSG00000000003 chr1 588999 589000 + 120 39 chr1_589039 chr1 589039 589039 95.1 0 1.02 310.5 1e-09 0.3 0.0001 2e-06",
               "ENSG00000000030 chr2 505899 505900 - 98 37 chr2_505937 chr2 505937 505937 96.3 0 0.99 250.1 0.01 0.1 0.6 0.55"),
             permuted)
  plain <- file.path(dir, "plain.txt")
  writeLines(c("ENSG00000000003\tchr1_589039", "ENSG00000000030\tchr2_505937"), plain)
  outs <- file.path(dir, c("permuted.tsv", "plain.tsv"))
  for (k in 1:2)
    expect_identical(runQuietly(c("--expression", bed, "--genotypes", vcf, "--covariates", cov,
                                  "--pairs", c(permuted, plain)[k], "--output", outs[k],
                                  "--workers", "1", "--quiet"))$status, 0L)
  expect_identical(fileBytes(outs[1]), fileBytes(outs[2]))
  expect_identical(nrow(read.delim(outs[1])), 2L)
  # A list none of whose genes the expression file has is named as such.
  absent <- file.path(dir, "absent.txt")
  writeLines(c("gX\tchr1_589039", "gY\tchr2_505937"), absent)
  r <- runQuietly(c("--expression", bed, "--genotypes", vcf, "--pairs", absent,
                    "--output", file.path(dir, "none.tsv"), "--workers", "1"))
  expectCommandFailure(r, 1L, sprintf("none of the genes of the pairs file %s is in the expression file %s (it lists \"gX\", \"gY\")",
                                      absent, bed), "absent genes", fixed = TRUE)
  expect_error(cisScan(bed, vcf, cov, file.path(dir, "none.tsv"),
                       pairs = data.frame(geneId = "gX", variantId = "v")),
               "none of the genes of `pairs` is in the expression file")
})
