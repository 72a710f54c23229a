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

# The window projected once, and permutations first .. first+count-1
# against it, with tiles of `lanes` lanes (0: the widest).
permutationWindow <- function(y, X, Q, lanes) {
  .Call(Morvane:::support$permutationWindowC, y, X, Q, lanes)
}

permutedBest <- function(window, Q, seed, gene, first, count, lanes) {
  .Call(Morvane:::support$permutedBestC, window$e, window$xr, window$xx, Q,
        seed, gene, first, count, lanes)
}

# The lane widths this CPU runs the permutation tiles with.
permutationLanes <- function() .Call(Morvane:::support$permutationLanesC)

seededPermutations <- function(seed, gene, n, first, count) {
  .Call(Morvane:::support$seededPermutationsC, seed, gene, n, first, count)
}

# The grouped fit of gene i (column i of `gene`) with the variant columns
# from[i]..to[i] (from 0), in calls of at most `budget` work each: 9 rows
# per pair, the eight values and how they were obtained (0: grouped).
groupedScan <- function(gene, snps, from, to, cvrt, budget = 2^40,
                        runGene = seq_along(from) - 1) {
  out <- matrix(0, 9, batchPairs(from, to))
  done <- 0L
  while (done < ncol(out))
    done <- .Call(Morvane:::support$groupedFitC, gene, snps, runGene, from,
                  to, cvrt, out, done, budget)
  out
}
