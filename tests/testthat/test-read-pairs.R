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
                 gzip = TRUE, layout = "plain"),
    # A linear mapper's outputs without a header: the permutation pass
    # (with a gene that had no variant in cis) and the nominal pass.
    headerlessPermutation = list(lines = c(
      "ENSG1 chr1 999 1000 + 120 500 chr1_1500_A_G_b38 chr1 1500 1500 95.1 0 1.02 310.5 1e-09 0.3 0.0001 2e-06",
      "ENSG3 chr2 4999 5000 - 0 NA NA NA NA NA NA NA NA NA NA NA NA NA",
      "ENSG2 chr2 301199 301200 - 98 -1200 rs7 2 300000 300000 96.3 0 0.99 250.1 0.01 0.1 0.6 0.55"),
      gzip = TRUE, layout = "permutation"),
    headerlessNominal = list(lines = gsub(" ", "\t", c(
      "ENSG1 chr1 999 1000 + 120 500 chr1_1500_A_G_b38 chr1 1500 1500 1e-09 0.3 1",
      "ENSG2 chr2 301199 301200 - 98 -1200 rs7 2 300000 300000 0.01 0.1 1")),
      layout = "nominal"))
  for (name in names(cases)) {
    case <- cases[[name]]
    got <- suppressMessages(readPairs(pairsFile(case$lines, gzip = isTRUE(case$gzip))))
    expect_identical(got[c("geneId", "variantId")], want, info = name)
    expect_identical(attr(got, "layout"),
                     if (is.null(case$layout)) "columns" else case$layout,
                     info = name)
  }
  qtl <- readPairs(pairsFile(cases$qtlList$lines))
  expect_identical(qtl$chrom, c("chr1", "2"))
  expect_identical(qtl$pos, c(1500, 3e5))
  expect_message(mapped <- readPairs(pairsFile(cases$headerlessPermutation$lines)),
                 "Left out 1 gene of .* listed without a variant")
  expect_identical(mapped[c("chrom", "pos")], qtl[c("chrom", "pos")])
})

test_that("unreadable lists are one clear error", {
  permutation <- "ENSG1 chr1 999 1000 + 120 500 rs1 chr1 1500 1500 95.1 0 1.02 310.5 1e-09 0.3 0.0001 2e-06"
  nominal <- "ENSG1 chr1 999 1000 + 120 500 rs1 chr1 1500 1500 1e-09 0.3 1"
  accepted <- "pairs are read from a header naming a gene column"
  cases <- list(
    list(lines = c("a\tb\tc", "1\t2\t3"),
         error = "names no gene or variant column in its header and has 3 columns: pairs are read from"),
    # A table with a mapper's column count but other contents is refused.
    list(lines = c(permutation, sub(" 1e-09 ", " 3.5 ", permutation)),
         error = "has the 19 columns of a linear mapper's permutation pass without a header, but column 16 holds \"3.5\" on line 2, not a p-value"),
    list(lines = sub(" 1500 1500 ", " 1500 x ", permutation),
         error = "column 11 holds \"x\" on line 1, not a whole number"),
    list(lines = sub(" 1$", " 2", nominal),
         error = "nominal pass without a header, but column 14 holds \"2\" on line 1, not 0 or 1"),
    list(lines = sub("0.3 1$", "slope 1", nominal), error = "column 13 holds \"slope\""),
    list(lines = paste(letters[1:14], collapse = " "), error = accepted),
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
