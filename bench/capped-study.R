# A simulated cis study in which some searches run to the pass cap at about
# the share seen on real data (0.8% of pairs), clustered as there: in a few
# genes whose strongest variant has theta so close to -0.5 that 1 + 2 theta
# is below the resolution of a double, with zero-inflated expression (zeros
# logged with a tiny offset, far below every other value) and a genotype
# spectrum rich in rare variants, in blocks of linkage disequilibrium.
# Sourced by capped-searches.R, after scan-cases.R (basisOf, elapsed).

# Hard calls, samples x variants, in blocks that share a few founder
# haplotypes (so neighbours are in LD); a variant is carried by a random set
# of founders, so rare founders give rare variants, and a share `private`
# carried by one to three samples only (as in sequenced studies without an
# allele-count filter). Monomorphic variants are dropped.
simulateGenotypes <- function(n, variants, block = 25L, founders = 8L,
                              private = 0.35) {
  blocks <- ceiling(variants / block)
  cols <- vector("list", blocks)
  for (b in seq_len(blocks)) {
    p <- rgamma(founders, 0.4); p <- p / sum(p)
    h1 <- sample.int(founders, n, TRUE, p)
    h2 <- sample.int(founders, n, TRUE, p)
    carry <- matrix(runif(founders * block) < 0.3, founders, block)
    g <- carry[h1, , drop = FALSE] + carry[h2, , drop = FALSE]
    for (v in which(runif(block) < private)) {
      g[, v] <- 0
      g[sample.int(n, sample(1:3, 1)), v] <- sample(1:2, 1, prob = c(0.8, 0.2))
    }
    cols[[b]] <- g
  }
  g <- do.call(cbind, cols)
  storage.mode(g) <- "double"
  g[, apply(g, 2, function(x) any(x != x[1])), drop = FALSE]
}

# Genes spaced along the variants, each with a window of `window` variants.
# The genes numbered in `bound` are the extreme ones, most of them
# neighbours (as in a gene family), with dropout shares `dropout` (recycled);
# the rest follow the model with theta around 0.3 and a little dropout to a
# nearby floor.
simulateStudy <- function(n = 358L, m = 54L, genes = 200L, window = 800L,
                          bound = c(41:48, 120:122, 160:161, 190:192),
                          dropout = c(0.5, 0.45, 0.55, 0.4),
                          seed = 20261222L) {
  set.seed(seed)
  spacing <- 60L
  variants <- (genes - 1L) * spacing + window
  snps <- simulateGenotypes(n, ceiling(variants * 1.15))
  snps <- snps[, seq_len(min(ncol(snps), variants))]
  V <- ncol(snps)
  Q <- basisOf(n, m)
  from <- pmin((seq_len(genes) - 1L) * spacing, V - window)
  to <- from + window - 1L
  maf <- colMeans(snps) / 2
  bound <- bound[bound <= genes]
  dropout <- rep_len(dropout, length(bound))
  gene <- matrix(0, n, genes)
  cause <- integer(genes)
  for (i in seq_len(genes)) {
    inWindow <- (from[i] + 1L):(to[i] + 1L)
    covariates <- as.vector(Q %*% rnorm(m, 0, 0.3))
    if (i %in% bound) {
      # The strongest variant: common, with homozygotes whose expected
      # expression is 0 (theta = -0.5 to double precision).
      pool <- inWindow[maf[inWindow] > 0.2 & maf[inWindow] < 0.5]
      cause[i] <- if (length(pool)) pool[sample.int(length(pool), 1)] else inWindow[1]
      x <- snps[, cause[i]]
      expressed <- 5 * (1 - 0.5 * x) * exp(covariates + rnorm(n, 0, 0.3))
      expressed[runif(n) < dropout[match(i, bound)]] <- 0
      gene[, i] <- log(expressed + 5e-40)
    } else {
      cause[i] <- inWindow[sample.int(length(inWindow), 1)]
      x <- snps[, cause[i]]
      theta <- max(-0.45, rnorm(1, 0.3, 0.4))
      y <- log(5 * (1 + theta * x)) + covariates + rnorm(n, 0, 0.4)
      y[runif(n) < 0.05] <- log(0.5)
      gene[, i] <- y
    }
  }
  list(gene = gene, snps = snps, from = as.double(from), to = as.double(to),
       cvrt = Q, bound = bound, cause = cause,
       pairs = sum(to - from + 1))
}

# The batch scan of the study's genes `genes`.
scanGenes <- function(st, genes = seq_len(ncol(st$gene))) {
  from <- st$from[genes]; to <- st$to[genes]
  out <- matrix(0, 10, sum(to - from + 1))
  .Call("effectSizeManyC", st$gene[, genes, drop = FALSE], st$snps, from, to,
        st$cvrt, out, PACKAGE = "Morvane")
  out
}
