# Each .Call routine under gctorture(TRUE), where every allocation collects
# garbage: a value the routine forgot to protect is freed while still in use,
# so its results change (or, in the sanitizer and valgrind passes, the read
# of freed memory is reported). Every argument needs converting, so each
# routine allocates several times, and every vector is longer than R's
# small-vector limit, so a freed one goes back to malloc.

tortured <- function(f) {
  gctorture(TRUE)
  on.exit(gctorture(FALSE))
  f()
}

test_that("every routine gives the same results under gctorture", {
  seed <- 4242
  set.seed(seed)
  n <- 23
  m <- 3
  Q <- makeBasis(n, m)
  x <- sample(0:2, n, replace = TRUE)
  y <- as.integer(round(100 * exp(rnorm(n))))
  genes <- matrix(as.integer(round(100 * exp(rnorm(n * 3)))), n, 3)
  snps <- matrix(sample(0:2, n * 5, replace = TRUE), n, 5)
  calls <- list(
    vecmatProductC = function()
      .Call("vecmatProductC", x, as.list(Q), PACKAGE = "Morvane"),
    orthogonolizeVectorC = function()
      .Call("orthogonolizeVectorC", y, as.list(Q), PACKAGE = "Morvane"),
    effectSizeSingleC = function()
      .Call("effectSizeSingleC", x, y, as.list(Q), PACKAGE = "Morvane"),
    effectSizeManyC = function() {
      out <- matrix(0, 10, 7)
      dim <- .Call("effectSizeManyC", genes, snps, c(0L, 4L, 2L),
                   c(3L, 4L, 3L), as.list(Q), out, PACKAGE = "Morvane")
      list(dim, out)
    },
    permutationWindowC = function()
      .Call(Morvane:::support$permutationWindowC, y, snps, as.list(Q), 0L),
    permutedBestC = function() {
      w <- .Call(Morvane:::support$permutationWindowC, y, snps, Q, 0L)
      .Call(Morvane:::support$permutedBestC, as.list(w$e), as.list(w$xr),
            as.list(w$xx), as.list(Q), 3L, "g", 0, 30L, 0L)
    },
    groupedFitC = function() {
      out <- matrix(0, 9, 7)
      done <- .Call(Morvane:::support$groupedFitC, genes, snps, c(0L, 1L, 2L),
                    c(0L, 4L, 2L), c(3L, 4L, 3L), as.list(Q), out, 0L, 1e9)
      list(done, out)
    },
    imputeDosageC = function()
      .Call(Morvane:::support$imputeDosageC, replace(snps * 1, c(3, 40), NA)),
    singleValuedC = function() .Call(Morvane:::support$singleValuedC, snps),
    formatTsvBlocksC = function()
      .Call(Morvane:::support$formatTsvBlocksC,
            list(sprintf("g%d", 1:40), seq(0.1, 4, by = 0.1), 1:40),
            c(10L, 10L, 40L), 1L, "libdeflate"))
  for (routine in names(calls)) {
    plain <- calls[[routine]]()
    expect_identical(tortured(calls[[routine]]), plain,
                     info = sprintf("%s, seed %d", routine, seed))
  }
})
