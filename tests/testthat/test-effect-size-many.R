# The batch scan: row layout, range handling and rejected input.

# Room for more pairs than a call asks for, marked so that the columns it
# leaves alone show.
untouched <- function() matrix(-1, 10, 64)

scanFixture <- function(n = 20, genes = 3, snps = 8, m = 2, seed = 9) {
  set.seed(seed)
  list(gene = matrix(rnorm(n * genes, 5), n, genes),
       snps = matrix(sample(0:2, n * snps, TRUE), n, snps),
       cvrt = makeBasis(n, m))
}

test_that("ranges give the documented rows in order", {
  f <- scanFixture()
  g1 <- f$gene[, 1]
  cases <- list(
    list(gene = g1, from = 0, to = 2, pairs = cbind(0, 0:2), dim = NULL),
    list(gene = f$gene[, 0, drop = FALSE], from = numeric(0), to = numeric(0),
         pairs = matrix(0, 0, 2), dim = c(20L, 0L)),
    list(gene = array(f$gene, c(20, 3, 1)), from = c(0, 5, 2), to = c(1, 4, 2),
         pairs = rbind(c(0, 0), c(0, 1), c(2, 2)), dim = c(20L, 3L, 1L)),
    list(gene = f$gene, from = c(2.9, -0.5, 3), to = c(3, 0, 4.5),
         pairs = rbind(c(0, 2), c(0, 3), c(1, 0), c(2, 3), c(2, 4)),
         dim = c(20L, 3L)),
    list(gene = f$gene, from = c(0, 0, 7), to = c(NaN, -1, 7),
         pairs = rbind(c(2, 7)), dim = c(20L, 3L))
  )
  for (k in seq_along(cases)) {
    cs <- cases[[k]]
    r <- batchScan(cs$gene, f$snps, cs$from, cs$to, f$cvrt, untouched())
    P <- nrow(cs$pairs)
    expect_identical(r$dim, cs$dim, info = k)
    expect_identical(unname(t(r$out[1:2, seq_len(P), drop = FALSE])),
                     unname(cs$pairs * 1), info = k)
    expect_true(all(r$out[, -seq_len(P)] == -1), info = k)
  }
})

test_that("every row equals the single-pair fit and the reference", {
  seed <- 77; set.seed(seed)
  for (m in c(0, 1, 5)) {
    f <- scanFixture(n = 60, genes = 4, snps = 12, m = m, seed = seed + m)
    f$snps[, 3] <- runif(60, 0, 2)
    from <- c(0, 4, 11, 2)
    to <- c(3, 3, 11, 9)
    r <- batchScan(f$gene, f$snps, from, to, f$cvrt)
    for (p in seq_len(13)) {
      g <- r$out[1, p] + 1
      s <- r$out[2, p] + 1
      single <- fitSingle(f$snps[, s], f$gene[, g], f$cvrt)
      info <- sprintf("seed %d, m %d, row %d", seed, m, p)
      expect_identical(r$out[3:10, p], single, info = info)
      if (p %% 4 == 1)
        expect_identical(single, refFit(f$snps[, s], f$gene[, g], f$cvrt),
                         info = info)
    }
  }
})

test_that("input that would reach outside an array is rejected", {
  f <- scanFixture()
  out <- matrix(0, 10, 64)
  cases <- list(
    list(to = c(8, 0, 0), msg = "`snpTo\\[1\\]` is 8: .* beyond the 8 columns"),
    list(to = c(Inf, 0, 0), msg = "`snpTo\\[1\\]` is inf"),
    list(from = c(0, -1, 0), msg = "`snpFrom\\[2\\]` is -1: .* starts before"),
    list(from = c(NaN, 0, 0), msg = "`snpFrom\\[1\\]` is nan"),
    list(from = c(0, -Inf, 0), msg = "`snpFrom\\[2\\]` is -inf"),
    list(from = c(0, 0, 3e9), msg = "`snpFrom\\[3\\]` is 3e\\+09"),
    list(from = c(0, 0), msg = "`snpFrom` has 2 values for 3 genes"),
    list(to = 1, msg = "`snpTo` has 1 values for 3 genes"),
    list(to = c(7, 7, 7), out = matrix(0, 10, 23),
         msg = "`out` holds 230 values; 24 pairs need 240"),
    list(out = matrix(0L, 10, 64), msg = "`out` must be a double matrix"),
    list(out = matrix(FALSE, 10, 64), msg = "not of type logical"),
    list(gene = structure(f$gene[, 1], dim = 20L),
         msg = "dimension attribute of length 1"),
    list(gene = numeric(0), msg = "`gene` is empty"),
    list(gene = matrix(0, 0, 3), msg = "`gene` has 0 rows")
  )
  for (cs in cases) {
    args <- list(gene = f$gene, snps = f$snps, from = c(0, 0, 0),
                 to = c(1, 1, 1), cvrt = f$cvrt, out = out)
    args[names(cs)[names(cs) != "msg"]] <- cs[names(cs) != "msg"]
    expect_error(do.call(batchScan, args), cs$msg, info = cs$msg)
  }
})

test_that("a NaN or empty range still needs a valid start but reads nothing", {
  f <- scanFixture()
  r <- batchScan(f$gene, f$snps, c(-3, 100, 0), c(-4, NaN, 0), f$cvrt, untouched())
  expect_identical(r$out[1:2, 1], c(2, 0))
  expect_true(all(r$out[, -1] == -1))
})
