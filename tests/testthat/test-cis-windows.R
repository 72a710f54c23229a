# Cis windows: inclusive bounds, TSS by strand, chromosome naming, empty
# windows, unsorted input, and agreement with a brute-force search.

windowIds <- function(w, variants, gene) {
  k <- match(gene, w$windows$geneId)
  if (w$windows$nVariants[k] == 0) return(character(0))
  variants$variantId[w$order[w$windows$from[k]:w$windows$to[k]]]
}

test_that("windows hold the variants within the distance, bounds included", {
  variants <- data.frame(variantId = c("a", "b", "c", "d", "e", "f", "g"),
                         chrom = c("1", "1", "chr1", "1", "2", "1", "1"),
                         pos = c(1101, 900, 1100, 899, 1000, 1000, 1000))
  cases <- list(
    list(genes = data.frame(geneId = "x", chrom = "1", tss = 1000),
         window = 100, ids = c("b", "f", "g", "c")),
    list(genes = data.frame(geneId = "x", chrom = "CHR1", tss = 1000),
         window = 0, ids = c("f", "g")),
    list(genes = data.frame(geneId = "x", chrom = "chr1", tss = 1000),
         window = 101, ids = c("d", "b", "f", "g", "c", "a")),
    list(genes = data.frame(geneId = "x", chrom = "1", tss = 5000),
         window = 100, ids = character(0)),
    list(genes = data.frame(geneId = "x", chrom = "X", tss = 1000),
         window = 1e6, ids = character(0)),
    list(genes = data.frame(geneId = "x", chrom = "2", tss = 1),
         window = Inf, ids = "e"),
    # Minus strand: the TSS is the end; plus strand: the 0-based start + 1.
    list(genes = data.frame(geneId = "x", chrom = "1", start = 0, end = 1200,
                            strand = "-"), window = 100, ids = c("c", "a")),
    list(genes = data.frame(geneId = "x", chrom = "1", start = 1000, end = 5000,
                            strand = "+"), window = 100, ids = c("f", "g", "c", "a")),
    list(genes = data.frame(geneId = "x", chrom = "1", start = 1000, end = 5000),
         window = 100, ids = c("f", "g", "c", "a"))
  )
  for (k in seq_along(cases)) {
    cs <- cases[[k]]
    w <- cisWindows(cs$genes, variants, cs$window)
    expect_identical(windowIds(w, variants, "x"), cs$ids, info = k)
    expect_identical(w$windows$nVariants, length(cs$ids), info = k)
    expect_identical(w$windows$to - w$windows$from + 1L, length(cs$ids),
                     info = k)
  }
})

test_that("windows agree with a brute-force search on shuffled input", {
  seed <- 42; set.seed(seed)
  variants <- data.frame(variantId = paste0("v", 1:400),
                         chrom = sample(c("1", "chr2", "3"), 400, TRUE),
                         pos = sample(1e5, 400, replace = TRUE))
  genes <- data.frame(geneId = paste0("g", 1:60),
                      chrom = sample(c("chr1", "2", "3", "4"), 60, TRUE),
                      tss = sample(1e5, 60, replace = TRUE))
  w <- cisWindows(genes, variants, window = 5000)
  sortedChrom <- sub("^chr", "", variants$chrom[w$order])
  expect_false(is.unsorted(order(sortedChrom, variants$pos[w$order])))
  expect_identical(w$windows$geneId, genes$geneId)
  for (i in seq_len(nrow(genes))) {
    near <- sub("^chr", "", variants$chrom) == sub("^chr", "", genes$chrom[i]) &
      abs(variants$pos - genes$tss[i]) <= 5000
    expect_setequal(windowIds(w, variants, genes$geneId[i]),
                    variants$variantId[near])
  }
  expect_identical(sum(w$windows$nVariants),
                   sum(vapply(seq_len(nrow(genes)), function(i)
                     length(windowIds(w, variants, genes$geneId[i])), 0L)),
                   info = sprintf("seed %d", seed))
})

test_that("bad positions are refused with the argument named", {
  genes <- data.frame(geneId = "g", chrom = "1", tss = 10)
  variants <- data.frame(variantId = "v", chrom = "1", pos = 10)
  cases <- list(
    list(window = -1, msg = "`window` must be one non-negative number of bases, not -1"),
    list(window = NA_real_, msg = "`window` must be one non-negative number"),
    list(window = c(1, 2), msg = "`window` must be one non-negative number"),
    list(window = "1e6", msg = "`window` must be one non-negative number"),
    list(genes = genes[, -3], msg = "`genes` needs a `tss` column, or `start` and `end`"),
    list(genes = genes[, -2], msg = "`genes` lacks the column \"chrom\""),
    list(genes = rbind(genes, genes), msg = "`genes` has duplicated values in column `geneId`: \"g\""),
    list(genes = transform(genes, tss = 10.5), msg = "`genes` column `tss` must hold finite whole-number positions"),
    list(genes = data.frame(geneId = "g", chrom = "1", start = 1, end = 5,
                            strand = "?"), msg = "`genes` column `strand` must hold"),
    list(genes = as.matrix(genes), msg = "`genes` must be a data frame"),
    list(variants = transform(variants, pos = NA), msg = "`variants` column `pos` must hold finite"),
    list(variants = transform(variants, chrom = ""), msg = "`variants` has missing or empty values in column `chrom`"),
    list(variants = variants[, 1:2], msg = "`variants` lacks the column \"pos\""),
    list(variants = rbind(variants, variants), msg = "`variants` has duplicated values in column `variantId`")
  )
  for (cs in cases)
    expect_error(cisWindows(if (is.null(cs$genes)) genes else cs$genes,
                            if (is.null(cs$variants)) variants else cs$variants,
                            if (is.null(cs$window)) 1e6 else cs$window),
                 cs$msg, fixed = TRUE)
})
