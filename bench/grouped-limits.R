# The measurements behind the grouped fit's two limits (src/fit/grouped_fit.h
# and grouped_fit.cpp), on builds of the fit with other limits compiled here
# from the package's sources:
#   - levels: genotypes with K = 1 ... 64 distinct nonzero values, each
#     shared by 32 genes, fitted by the grouped fit (a build that groups up
#     to 64) and by the literal batch fit, alternated in one process: the
#     median ratio of their times per K, for n = 358, m = 54 and for n = 100,
#     m = 5 (the bundled example's shape), one thread;
#   - precision: pairs whose RSS is an ever smaller part of |P y|^2 + |A|^2
#     (A = log1p(theta x)), fitted by a build without the precision guards
#     and by the literal fit: the largest disagreement of rss, theta (in
#     units of its standard error) and the p-value, by decade of that ratio;
#     and what the shipped build does with the same pairs.
#
# Usage: R_LIBS=<library with Morvane> Rscript bench/grouped-limits.R [reps=3]

args <- as.integer(commandArgs(trailingOnly = TRUE))
reps <- if (length(args) >= 1) args[[1]] else 3L
seed <- 20261226L
suppressPackageStartupMessages(library(Morvane))
benchDir <- dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE),
                                              value = TRUE)))
source(file.path(benchDir, "scan-cases.R"))

# The grouped call of a build with `levels` and `share` as its limits.
buildGrouped <- function(levels, share) {
  dir <- tempfile("grouped")
  dir.create(dir)
  src <- file.path(benchDir, "..", "src")
  file.copy(file.path(src, c("exact_math.h", "fit", "kernels", "bindings")), dir,
            recursive = TRUE)
  unlink(list.files(dir, "\\.(o|so)$", recursive = TRUE, full.names = TRUE))
  old <- setwd(dir)
  on.exit(setwd(old))
  Sys.setenv(PKG_CPPFLAGS = sprintf(
    "-I. -DMORVANE_GROUPED_MAX_LEVELS=%d -DMORVANE_GROUPED_TRUSTED_SHARE=%s",
    levels, share))
  sources <- c("bindings/entry_grouped_fit.cpp", "bindings/convert.cpp",
               "fit/grouped_fit.cpp", "fit/fast_fit.cpp", "kernels/projection.cpp",
               "kernels/projection_blocked.cpp", "kernels/cpu_features.cpp")
  log <- system2(file.path(R.home("bin"), "R"),
                 c("CMD", "SHLIB", "-o", "grouped.so", sources),
                 stdout = TRUE, stderr = TRUE)
  if (!file.exists("grouped.so")) stop(paste(log, collapse = "\n"))
  Sys.unsetenv("PKG_CPPFLAGS")
  dll <- dyn.load(file.path(dir, "grouped.so"))
  getNativeSymbolInfo("groupedFitC", dll)$address
}

grouped <- function(routine, cs) {
  out <- matrix(0, 9, cs$pairs)
  .Call(routine, cs$gene, cs$snps, seq_len(ncol(cs$gene)) - 1, cs$from, cs$to,
        cs$cvrt, out, 0, Inf)
  out
}

# ---- levels ---------------------------------------------------------------

set.seed(seed)
wide <- buildGrouped(64L, "2.44140625e-04")
# Every one of 32 genes against each of 150 variants with K levels (half
# the samples at 0): each variant's groups serve 32 genes, as on the
# whole-study benchmark, where a variant lies in some 32 windows.
levelCase <- function(n, m, K, genes = 32L, variants = 150L) {
  values <- c(0, seq_len(K) * 2 / K)
  snps <- matrix(sample(values, n * variants, TRUE, prob = c(K, rep(1, K))), n)
  snps[seq_len(K + 1), ] <- values
  Q <- basisOf(n, m)
  gene <- vapply(seq_len(genes), function(i)
    log(2 * (1 + 0.3 * snps[, i])) + as.vector(Q %*% rnorm(m)) + rnorm(n, 0, 0.3),
    numeric(n))
  list(gene = gene, snps = snps, from = rep(0, genes), to = rep(variants - 1, genes),
       cvrt = Q, pairs = genes * variants)
}
cat(sprintf("seed %d, %d repetitions; levels: grouped (a build grouping up to 64) against the literal batch fit\n",
            seed, reps))
for (shape in list(c(358, 54), c(100, 5))) {
  for (K in c(1, 2, 3, 4, 6, 8, 12, 16, 24, 32, 48, 64)) {
    cs <- levelCase(shape[1], shape[2], K)
    ratio <- numeric(reps)
    for (r in seq_len(reps)) {
      tl <- elapsed(scanCase(cs))$time
      tg <- elapsed(grouped(wide, cs))$time
      ratio[r] <- tl / tg
    }
    cat(sprintf("n=%d m=%-3d K=%-3d grouped %6.1f times as fast (%s)\n", shape[1],
                shape[2], K, stats::median(ratio),
                paste(sprintf("%.1f", ratio), collapse = " ")))
  }
}

# ---- precision ------------------------------------------------------------

# Pairs (gene i, variant i) with the noise of gene i from 0.3 down to 1e-9
# of the signal, so that RSS / (|P y|^2 + |A|^2) spans 1 to about 1e-18.
precisionCase <- function(n, m, pairs) {
  Q <- basisOf(n, m)
  snps <- matrix(as.double(rbinom(n * pairs, 2, 0.3)), n)
  sd <- 10^stats::runif(pairs, -9, log10(0.3))
  theta <- stats::runif(pairs, -0.3, 0.8)
  gene <- vapply(seq_len(pairs), function(i)
    log(2 * (1 + theta[i] * snps[, i])) + as.vector(Q %*% rnorm(m)) +
      rnorm(n, 0, sd[i]), numeric(n))
  list(gene = gene, snps = snps, from = seq_len(pairs) - 1,
       to = seq_len(pairs) - 1, cvrt = Q, pairs = pairs)
}
unguarded <- buildGrouped(16L, "0.0")
shipped <- Morvane:::support$groupedFitC
cs <- precisionCase(358, 54, 4000L)
literal <- scanCase(cs)[3:10, ]
open <- grouped(unguarded, cs)
guarded <- grouped(shipped, cs)
df <- 358 - 54 - 1
scale <- vapply(seq_len(cs$pairs), function(p) {
  a <- log1p(literal[7, p] * cs$snps[, p])
  s <- 0
  for (k in seq_along(a)) s <- s + a[k] * a[k]
  literal[5, p] + s
}, 0)
ratio <- scale / literal[4, ]
decade <- floor(log10(ratio))
pOf <- function(f) stats::pf(f, 1, df, lower.tail = FALSE)
relRss <- abs(open[4, ] / literal[4, ] - 1)
thetaSe <- abs(open[7, ] - literal[7, ]) / literal[8, ]
pl <- pOf(literal[6, ])
pg <- pOf(open[6, ])
relP <- ifelse(pl == 0, ifelse(pg == 0, 0, Inf), abs(pg / pl - 1))
cat("\nprecision: a build without the precision guards against the literal fit (n=358 m=54, hard calls)\n")
cat("ratio (|Py|^2+|A|^2)/RSS   pairs   max rel rss   max dtheta/SE   max rel p   iterations differ   shipped build: literal fit\n")
for (d in sort(unique(decade))) {
  at <- decade == d & open[9, ] == 0
  if (!any(at)) next
  cat(sprintf("  1e%-2d .. 1e%-2d            %5d   %11.2e   %13.2e   %9.2e   %17d   %d of %d\n",
              d, d + 1, sum(at), max(relRss[at]), max(thetaSe[at]), max(relP[at]),
              sum(open[3, at] != literal[3, at]), sum(guarded[9, decade == d] != 0),
              sum(decade == d)))
}
