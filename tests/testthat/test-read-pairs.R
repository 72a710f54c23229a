# Lists of eQTLs in each layout users have, and the matching of their
# variants to the genotype file's by identifier or by position and alleles.

pairsFile <- function(lines, ext = ".txt", gzip = FALSE) {
  path <- tempfile(fileext = ext)
  writeLines(lines, path)
  if (gzip) {
    system2("gzip", c("-f", path))
    path <- paste0(path, ".gz")
  }
  path
}

test_that("every layout of eQTL list gives its pairs", {
  want <- data.frame(geneId = c("ENSG1", "ENSG2"),
                     variantId = c("chr1_1500_A_G_b38", "rs7"),
                     stringsAsFactors = FALSE)
  cases <- list(
    permutation = list(lines = c(
      "phenotype_id\tnum_var\tbeta_shape1\tbeta_shape2\ttrue_df\tpval_true_df\tvariant_id\ttss_distance\tma_samples\tma_count\taf\tpval_nominal\tslope\tslope_se\tpval_perm\tpval_beta",
      "ENSG1\t120\t1.02\t310.5\t95.1\t1e-8\tchr1_1500_A_G_b38\t500\t40\t44\t0.2\t1e-9\t0.3\t0.05\t1e-4\t2e-6",
      "ENSG2\t98\t0.99\t250.1\t96.3\t0.2\trs7\t-1200\t20\t21\t0.1\t0.01\t0.1\t0.05\t0.6\t0.55"),
      gzip = TRUE, layout = "columns"),
    nominal = list(lines = c(
      "phenotype_id variant_id tss_distance af ma_samples ma_count pval_nominal slope slope_se",
      "ENSG1 chr1_1500_A_G_b38 500 0.2 40 44 1e-9 0.3 0.05",
      "ENSG2 rs7 -1200 0.1 20 21 0.01 0.1 0.05",
      "ENSG1 chr1_1500_A_G_b38 500 0.2 40 44 1e-9 0.3 0.05"),
      gzip = FALSE, layout = "columns"),
    qtlList = list(lines = c("pid\tsid\tsid_chr\tsid_pos",
                             "ENSG1\tchr1_1500_A_G_b38\tchr1\t1500",
                             "ENSG2\trs7\t2\t300000")),
    headed = list(lines = c("gene_id\tvariant_id", "ENSG1\tchr1_1500_A_G_b38",
                            "ENSG2\trs7")),
    plain = list(lines = c("ENSG1\tchr1_1500_A_G_b38", "ENSG2\trs7"),
                 gzip = TRUE, layout = "plain"))
  for (name in names(cases)) {
    case <- cases[[name]]
    got <- readPairs(pairsFile(case$lines, gzip = isTRUE(case$gzip)))
    expect_identical(got[c("geneId", "variantId")], want, info = name)
    expect_identical(attr(got, "layout"),
                     if (is.null(case$layout)) "columns" else case$layout,
                     info = name)
  }
  qtl <- readPairs(pairsFile(cases$qtlList$lines))
  expect_identical(qtl$chrom, c("chr1", "2"))
  expect_identical(qtl$pos, c(1500, 3e5))
})

test_that("unreadable lists are one clear error", {
  cases <- list(
    list(lines = c("a\tb\tc", "1\t2\t3"), error = "names no gene column"),
    list(lines = "gene_id\tvariant_id", error = "has a header but no pairs"),
    list(lines = c("pid\tsid\tsid_chr\tsid_pos", "g\tv\t1\tx"),
         error = "must hold whole numbers"),
    list(lines = c("gene_id\tvariant_id", "g\tNA"),
         error = "missing gene or variant identifier on line 2"))
  for (case in cases)
    expect_error(readPairs(pairsFile(case$lines)), case$error, info = case$error)
  expect_error(readPairs(file.path(tempdir(), "no-such-pairs.txt")))
})

test_that("variants match by identifier, or by position and alleles either way", {
  variants <- data.frame(variantId = c("rs1", "rs2", "chr2_300_C_T", "rs4"),
                         chrom = c("chr1", "chr1", "chr2", "chr2"),
                         pos = c(1500, 200000, 300, 300),
                         ref = c("A", "G", "C", "C"), alt = c("G", "T", "T", "A"),
                         stringsAsFactors = FALSE)
  listed <- c("rs2", "chr1_1500_A_G_b38", "1:1500:G:A", "chr2:300:C:A",
              "chr2_300_C_T", "2_300_T_C", "chr1:200000:G:C", "rs9",
              "chr1:2e5:G:T")
  got <- Morvane:::matchPairVariants(listed, variants)
  expect_identical(got$row, c(2L, 1L, 1L, 4L, 3L, 3L, NA, NA, NA))
  expect_identical(got$flipped, c(FALSE, FALSE, TRUE, FALSE, FALSE, TRUE,
                                  FALSE, FALSE, FALSE))
  # Without alleles only identifiers match.
  bare <- Morvane:::matchPairVariants(listed, variants[c("variantId", "chrom", "pos")])
  expect_identical(bare$row, c(2L, NA, NA, NA, 3L, NA, NA, NA, NA))
})
