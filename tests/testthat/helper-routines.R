# The compiled routines as the tests call them, each wrapped once: the
# single-pair fit, the batch scan, the projection kernels and the
# permutation statistic of the support library.

fitSingle <- function(x, y, Q) .Call("effectSizeSingleC", x, y, Q,
                                     PACKAGE = "Morvane")

# The pairs that ranges from..to ask the batch scan for.
batchPairs <- function(from, to) sum(pmax(floor(to) - trunc(from) + 1, 0))

# The batch scan with its arguments passed on as given: `out` as it filled
# it (10 rows per pair) and `dim`, what the routine returned.
batchScan <- function(gene, snps, from, to, cvrt,
                      out = matrix(0, 10, batchPairs(from, to))) {
  dim <- .Call("effectSizeManyC", gene, snps, from, to, cvrt, out,
               PACKAGE = "Morvane")
  list(out = out, dim = dim)
}

vecmat <- function(v, M) .Call("vecmatProductC", v, M, PACKAGE = "Morvane")

project <- function(v, M) .Call("orthogonolizeVectorC", v, M,
                                 PACKAGE = "Morvane")

# Permutations first..first+count-1 of the variants from..to (columns,
# from 1) of X.
permutationRound <- function(y, X, Q, seed, gene, first, count, from = 1L,
                             to = ncol(X)) {
  .Call(Morvane:::support$permutationRoundC, y, X, Q, from, to, seed,
        gene, first, count)
}

seededPermutations <- function(seed, gene, n, first, count) {
  .Call(Morvane:::support$seededPermutationsC, seed, gene, n, first, count)
}
