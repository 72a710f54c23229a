# Simulated cis-scan cases and the two ways of fitting them that the
# benchmarks compare: the batch scan, and the literal single-pair fit called
# once per pair. Sourced by scan-speed.R and scan-scaling.R.

basisOf <- function(n, m) {
  X <- cbind(1, matrix(rnorm(n * (m - 1)), n))
  qr.Q(qr(X))
}

# Genes in the columns of `gene`; each gene's range is `window` variants
# starting `window / 2` after the previous gene's, as in a cis scan.
makeCase <- function(n, m, dosage, pairs, window = 100L) {
  genes <- ceiling(pairs / window)
  nsnp <- (genes + 1L) * window %/% 2L + window
  freq <- runif(nsnp, 0.05, 0.5)
  hard <- vapply(freq, function(f) rbinom(n, 2, f), numeric(n))
  # Dosages: hard calls blurred and folded back into [0, 2], so that almost
  # surely no two values are equal and none is exactly 0 -- every log1p
  # must be computed.
  fold <- function(x) 2 - abs(2 - abs(x))
  snps <- if (dosage) fold(hard + rnorm(n * nsnp, 0, 0.2)) else hard
  snps <- matrix(as.double(snps), n)
  Q <- basisOf(n, m)
  from <- (seq_len(genes) - 1L) * (window %/% 2L)
  to <- from + window - 1L
  to[genes] <- to[genes] - (genes * window - pairs)
  cause <- from + sample.int(window, genes, replace = TRUE) - 1L
  theta <- rnorm(genes, 0.3, 0.4)
  gene <- vapply(seq_len(genes), function(i)
    log(2 * pmax(1 + theta[i] * snps[, cause[i] + 1L], 0.05)) +
      as.vector(Q %*% rnorm(m)) + rnorm(n, 0, 0.3), numeric(n))
  list(gene = gene, snps = snps, from = as.double(from), to = as.double(to),
       cvrt = Q, pairs = sum(to - from + 1))
}

# The compiled routines called as the tests call them.
source(file.path(benchDir, "..", "tests", "testthat", "helper-routines.R"))

scanCase <- function(cs) batchScan(cs$gene, cs$snps, cs$from, cs$to, cs$cvrt)$out

literalFit <- fitSingle

# The literal fit one pair at a time; with `fit = noFit` only the R loop
# around it, whose cost is reported so that the ratio can be read net of it.
straightforward <- function(cs, fit = literalFit) {
  out <- matrix(0, 10, cs$pairs)
  p <- 0L
  for (i in seq_len(ncol(cs$gene))) {
    y <- cs$gene[, i]
    for (s in seq(cs$from[i], cs$to[i])) {
      p <- p + 1L
      out[, p] <- c(i - 1, s, fit(cs$snps[, s + 1], y, cs$cvrt))
    }
  }
  out
}
noFit <- function(x, y, Q) numeric(8)

elapsed <- function(expr) {
  t0 <- proc.time()[["elapsed"]]
  value <- expr
  list(value = value, time = proc.time()[["elapsed"]] - t0)
}
