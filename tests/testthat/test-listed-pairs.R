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
