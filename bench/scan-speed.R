# Times the batch scan against the straightforward fit -- the literal
# single-pair routine called once per pair -- on the same pairs, in one
# process, alternating the two over several repetitions. Prints, per shape
# and genotype kind, the median speed ratio, pairs per second of each, and
# whether every output bit matched.
#
# Usage: R_LIBS=<library with Morvane> Rscript bench/scan-speed.R [reps] [pairs]

args <- commandArgs(trailingOnly = TRUE)
reps <- if (length(args) >= 1) as.integer(args[[1]]) else 5L
pairs <- if (length(args) >= 2) as.integer(args[[2]]) else 10000L
seed <- 20261222L
library(Morvane)
cat(sprintf("seed %d, %d repetitions, %d pairs per case, single thread\n",
            seed, reps, pairs))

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
  snps <- if (dosage) pmin(pmax(hard + rnorm(n * nsnp, 0, 0.2), 0), 2) else hard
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

batchScan <- function(cs) {
  out <- matrix(0, 10, cs$pairs)
  .Call("effectSizeManyC", cs$gene, cs$snps, cs$from, cs$to, cs$cvrt, out,
        PACKAGE = "Morvane")
  out
}

literalFit <- function(x, y, Q) .Call("effectSizeSingleC", x, y, Q,
                                      PACKAGE = "Morvane")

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

set.seed(seed)
cases <- expand.grid(kind = c("hard calls", "dosages"),
                     shape = c("n=358 m=54", "n=500 m=11"),
                     stringsAsFactors = FALSE)
for (r in seq_len(nrow(cases))) {
  n <- if (cases$shape[r] == "n=358 m=54") 358L else 500L
  m <- if (n == 358L) 54L else 11L
  cs <- makeCase(n, m, cases$kind[r] == "dosages", pairs)
  ratios <- fast <- slow <- numeric(reps)
  same <- TRUE
  for (k in seq_len(reps)) {
    b <- elapsed(batchScan(cs))
    s <- elapsed(straightforward(cs))
    same <- same && identical(b$value, s$value)
    fast[k] <- b$time
    slow[k] <- s$time
    ratios[k] <- s$time / b$time
  }
  loop <- elapsed(straightforward(cs, noFit))$time
  iters <- b$value[5, ]
  cat(sprintf(paste0("%-10s %-11s pairs %d (iterations: mean %.2f)  ",
                     "batch %.0f pairs/s  straightforward %.0f pairs/s ",
                     "(R loop %.1f%% of it)  median ratio %.2f  ",
                     "bits match: %s\n"),
              cases$kind[r], cases$shape[r], cs$pairs, mean(iters),
              cs$pairs / median(fast), cs$pairs / median(slow),
              100 * loop / median(slow), median(ratios), same))
}
