# Chunks of genes: cuts at chromosome changes and at the chunk size, regions
# that hold every cis variant of their genes, and the k-th of K parts.

test_that("chunks cut at chromosome changes and every chunkGenes genes", {
  genes <- data.frame(geneId = paste0("g", 1:9),
                      chrom = c("chr1", "1", "1", "2", "chr2", "1", "X", "X", "X"),
                      tss = c(500, 100, 3000, 10, 20, 50, 7, 8, 9))
  cases <- list(
    list(size = 2, first = c(1L, 3L, 4L, 6L, 7L, 9L), last = c(2L, 3L, 5L, 6L, 8L, 9L)),
    list(size = 3, first = c(1L, 4L, 6L, 7L), last = c(3L, 5L, 6L, 9L)),
    list(size = 1, first = 1:9, last = 1:9))
  for (cs in cases) {
    chunks <- geneChunks(genes, window = 100, chunkGenes = cs$size)
    expect_identical(chunks$first, cs$first, info = cs$size)
    expect_identical(chunks$last, cs$last, info = cs$size)
    expect_identical(chunks$chrom, genes$chrom[cs$first], info = cs$size)
  }
  chunks <- geneChunks(genes, window = 100, chunkGenes = 3)
  # Region bounds: smallest TSS minus the window (not below 1), largest plus.
  expect_identical(chunks$from, c(1, 1, 1, 1))
  expect_identical(chunks$to, c(3100, 120, 150, 109))
  expect_identical(geneChunks(genes, window = Inf, chunkGenes = 9)$to[1], Inf)
})

test_that("each chunk's region holds all its genes' cis variants", {
  seed <- 20261222
  set.seed(seed)
  genes <- data.frame(geneId = paste0("g", 1:60),
                      chrom = sample(c("1", "2"), 60, replace = TRUE),
                      tss = sample(1e6, 60))
  variants <- data.frame(variantId = paste0("v", 1:500),
                         chrom = sample(c("chr1", "chr2", "3"), 500, replace = TRUE),
                         pos = sample(1e6, 500))
  w <- cisWindows(genes, variants, window = 5e4)
  chunks <- geneChunks(genes, window = 5e4, chunkGenes = 4)
  for (i in seq_len(nrow(chunks))) {
    for (g in chunks$first[i]:chunks$last[i]) {
      if (w$windows$nVariants[g] == 0) next
      v <- variants[w$order[w$windows$from[g]:w$windows$to[g]], ]
      expect_true(all(v$pos >= chunks$from[i] & v$pos <= chunks$to[i] &
                        sub("chr", "", v$chrom) == chunks$chrom[i]),
                  info = sprintf("seed %d, gene %d", seed, g))
    }
  }
  expect_identical(sequence(chunks$last - chunks$first + 1L, chunks$first), 1:60)
})

test_that("the K parts cover the genes once, in order, in near-equal runs", {
  genes <- data.frame(geneId = paste0("g", 1:23), chrom = "1", tss = 1:23)
  for (K in c(1, 2, 5, 23, 30)) {
    rows <- lapply(seq_len(K), function(k) {
      chunks <- geneChunks(genes, 10, chunkGenes = 4, part = c(k, K))
      expect_true(all(chunks$last - chunks$first < 4))
      sequence(chunks$last - chunks$first + 1L, chunks$first)
    })
    expect_identical(unlist(rows), 1:23, info = K)
    sizes <- lengths(rows)
    expect_lte(max(sizes) - min(sizes), 1)
  }
  expect_identical(geneChunks(genes, 10, part = "2/5"),
                   geneChunks(genes, 10, part = c(2, 5)))
})

test_that("bad chunk options are clear errors", {
  genes <- data.frame(geneId = "g", chrom = "1", tss = 1)
  cases <- list(
    list(args = list(part = c(0, 3)), error = "`part` must be c\\(k, K\\)"),
    list(args = list(part = c(4, 3)), error = "1 <= k <= K"),
    list(args = list(part = "2 of 3"), error = "must be \"k/K\""),
    list(args = list(part = c(1.5, 3)), error = "whole numbers"),
    list(args = list(part = 1), error = "`part`"),
    list(args = list(chunkGenes = 0), error = "`chunkGenes` must be one whole number"),
    list(args = list(chunkGenes = c(1, 2)), error = "`chunkGenes`"),
    list(args = list(window = -1), error = "`window`"))
  for (cs in cases)
    expect_error(do.call(geneChunks, c(list(genes), cs$args)), cs$error,
                 info = deparse(cs$args))
})

test_that("chunks cut by count, chromosome and expected work", {
  genes <- data.frame(geneId = paste0("g", 1:8), chrom = rep(c("1", "2"), c(6, 2)),
                      tss = c(1:6, 1:2) * 1e4)
  chunks <- chunkRows(genes, 1:8, window = 1000, chunkGenes = 20,
                      work = c(1, 1, 1, 1, 10, 1, 1, 1), chunkWork = 3)
  expect_identical(chunks$first, c(1L, 4L, 5L, 6L, 7L))
  expect_identical(chunks$last, c(3L, 4L, 5L, 6L, 8L))
  expect_identical(chunks$done, c(3L, 1L, 1L, 1L, 2L))
  expect_identical(chunkRows(genes, 1:8, 1000, 4)[c("first", "last")],
                   data.frame(first = c(1L, 5L, 7L), last = c(4L, 6L, 8L)))
})

test_that("slabs tile the reached positions with even work, and chunks of them hold the genes they meet", {
  seed <- 20261224
  set.seed(seed)
  genes <- data.frame(geneId = paste0("g", 1:30), chrom = rep(c("chr1", "2"), c(20, 10)),
                      tss = c(sort(sample(2e5, 20)), sort(sample(1e5, 10))))
  positions <- list(chrom = sample(c("1", "chr2", "3"), 3000, replace = TRUE),
                    pos = sample(3e5, 3000, replace = TRUE))
  window <- 2e4
  weight <- sample(20:60, 30, replace = TRUE)
  # The work at each position, counted window by window.
  covering <- function(chrom, pos) {
    on <- normaliseChrom(genes$chrom) == normaliseChrom(chrom) &
      abs(genes$tss - pos) <= window
    sum(weight[on])
  }
  work <- mapply(covering, positions$chrom, positions$pos)
  slabs <- studySlabs(genes, positions, window, weight, minPairs = 20)
  expect_identical(unique(slabs$chrom), c("1", "2"))
  for (chrom in unique(slabs$chrom)) {
    s <- slabs[slabs$chrom == chrom, ]
    expect_identical(s$from, c(1, s$to[-nrow(s)] + 1), info = chrom)
    on <- normaliseChrom(positions$chrom) == chrom & work > 0
    expect_identical(max(s$to), max(positions$pos[on]), info = chrom)
    expect_identical(s$work, vapply(seq_len(nrow(s)), function(k)
      sum(work[on & positions$pos >= s$from[k] & positions$pos <= s$to[k]]), 0),
      info = chrom)
  }
  share <- ceiling(20 * mean(weight))
  lastOfChrom <- c(slabs$chrom[-1] != slabs$chrom[-nrow(slabs)], TRUE)
  expect_true(all(slabs$work[!lastOfChrom] >= share - max(work)))
  expect_true(all(slabs$work <= share + max(work)))

  for (chunkWork in c(0, 3 * share)) {
    chunks <- slabChunks(genes, 3:28, window, slabs, chunkWork, maxSlabs = 4)
    expect_identical(sum(chunks$done), 26L)
    for (i in seq_len(nrow(chunks))) {
      meet <- which(normaliseChrom(genes$chrom) == normaliseChrom(chunks$chrom[i]) &
                      genes$tss + window >= chunks$from[i] &
                      genes$tss - window <= chunks$to[i])
      meet <- meet[meet >= 3 & meet <= 28]
      expect_identical(chunks$first[i]:chunks$last[i], meet,
                       info = sprintf("seed %d, chunk %d", seed, i))
    }
  }
  # Pieces come back gene by gene, each gene's in chunk order.
  got <- character()
  add <- geneOrder(chunks, 3:28, function(piece) got <<- c(got, piece))
  for (i in seq_len(nrow(chunks))) {
    held <- chunks$first[i]:chunks$last[i]
    add(i, rev(held), as.list(sprintf("%02d.%02d", rev(held), i)))
  }
  expect_identical(got, sort(got))
  expect_identical(unique(substr(got, 1, 2)), sprintf("%02d", 3:28))
})
