# Agreement of the grouped fit with the literal one, on every study the
# benchmarks make and on the bundled one: every cis pair fitted by both
# (fit-inputs.R), and per study
#   - how the grouped call fitted the pairs (grouped, or literally and why);
#   - over the grouped pairs, the largest disagreement in units of the
#     bounds: theta against max(1e-9 |theta|, 1e-6 SE), ratioSe, rss and the
#     p-value against 1e-9 relative (a value of at most 1 is within them);
#     rssNull, convergence and pairs out of bounds; the p-value of pairs
#     with F < 1e-7 apart, in absolute terms (there p is 1 - O(sqrt(F)) and
#     the literal fit's own F carries the rounding of rssNull - rss);
#   - the pairs whose pass counts differ, each with the margin of the
#     convergence test at the pass where the two searches part (from the
#     literal search's trace, search-trace.cpp): |conv - tol| / tol with
#     conv = |rss / rssBest - 1| and tol = 1e-12 n. A margin below 1e-3 is
#     a decision within the rounding of the two fits' RSS (about 1e-13
#     relative, against a tolerance of 3.6e-10 at n = 358).
#
# Usage: R_LIBS=<library with Morvane> Rscript bench/grouped-agreement.R
#          [whole=DIR] [extreme=DIR]
# whole= and extreme= are directories of bench/whole-study.R's study (run it
# with dir=DIR, and with extreme=88 for the second); without them those two
# studies are left out.

benchDir <- dirname(sub("^--file=", "", grep("^--file=", commandArgs(), value = TRUE)[1]))
source(file.path(benchDir, "bench-settings.R"))
settings <- benchSettings(list(whole = "", extreme = ""))
seed <- 20261226L
suppressPackageStartupMessages(library(Morvane))
source(file.path(benchDir, "scan-cases.R"))
source(file.path(benchDir, "capped-study.R"))
source(file.path(benchDir, "fit-inputs.R"))

source(file.path(benchDir, "search-tracer.R"))
tracer <- loadTracer()

compare <- function(name, f) {
  literal <- literalFitAlone(f)$out
  grouped <- groupedFitAlone(f)$out
  n <- nrow(f$X)
  m <- length(f$Q) %/% n
  df <- n - m - 1
  how <- table(factor(grouped[9, ], seq_along(Morvane:::groupedOutcomes) - 1,
                     Morvane:::groupedOutcomes))
  fallen <- grouped[9, ] != 0
  same <- vapply(which(fallen), function(p)
    identical(grouped[1:8, p], literal[, p], single.NA = FALSE), TRUE)
  g <- which(!fallen)
  G <- grouped[1:8, g, drop = FALSE]
  L <- literal[, g, drop = FALSE]
  pOf <- function(f) stats::pf(f, 1, df, lower.tail = FALSE)
  rel <- function(a, b) ifelse(a == b, 0, abs(a - b) / abs(b))
  theta <- abs(G[7, ] - L[7, ]) / pmax(1e-9 * abs(L[7, ]), 1e-6 * L[8, ])
  # Where F is tiny the p-value is 1 - O(sqrt(F)) and its relative change is
  # the absolute error of rssNull - rss, a difference of two nearly equal
  # sums in the literal fit: counted apart.
  tiny <- L[6, ] < 1e-7
  pAbs <- abs(pOf(G[6, ]) - pOf(L[6, ]))
  units <- cbind(theta = theta, ratioSe = rel(G[8, ], L[8, ]) / 1e-9,
                 rss = rel(G[4, ], L[4, ]) / 1e-9,
                 pValue = ifelse(tiny, 0, rel(pOf(G[6, ]), pOf(L[6, ])) / 1e-9))
  converged <- function(v) v[3, ] < Morvane:::maxPasses & colSums(!is.finite(v)) == 0
  differ <- which(G[3, ] != L[3, ])
  margins <- vapply(differ, function(k) {
    p <- g[k]
    gene <- rep(f$genes, f$to - f$from + 1)[p] + 1
    variant <- unlist(Map(seq, f$from, f$to))[p] + 1
    tr <- tracer(f$X[, variant], f$Y[, gene], f$Q)$trace
    j <- min(G[3, k], L[3, k]) + 1
    conv <- abs(tr$rss[j] / tr$rssBest[j] - 1)
    abs(conv - 1e-12 * n) / (1e-12 * n)
  }, 0)
  out <- rowSums(units > 1) > 0
  cat(sprintf("%s: %s pairs (n=%d, m=%d); %s\n", name,
              format(f$pairs, big.mark = ","), n, m,
              paste(sprintf("%s %s", names(how), format(as.vector(how), big.mark = ",")),
                    collapse = ", ")))
  cat(sprintf("  literal bits where fallen back: %s; rssNull identical: %s; converged identical: %s\n",
              all(same), identical(G[5, ], L[5, ]),
              identical(converged(grouped[1:8, , drop = FALSE]), converged(literal))))
  cat(sprintf("  largest disagreement in units of the bounds: theta %.2e, ratioSe %.2e, rss %.2e, pValue %.2e; pairs out of bounds: %d (%d of them with differing passes)\n",
              max(c(0, units[, 1])), max(c(0, units[, 2])), max(c(0, units[, 3])),
              max(c(0, units[, 4])), sum(out), sum(out[differ])))
  cat(sprintf("  pairs with F < 1e-7 (p > 0.9997): %d; their largest p-value difference %.2e absolute, %.2e relative, F's %.2e absolute\n",
              sum(tiny), max(c(0, pAbs[tiny])), max(c(0, pAbs[tiny] / pOf(L[6, tiny]))),
              max(c(0, abs(G[6, tiny] - L[6, tiny])))))
  cat(sprintf("  pass counts differ for %d pairs; margins of their deciding test: %s\n",
              length(differ),
              if (length(differ)) paste(sprintf("%.1e", sort(margins)), collapse = ", ") else "none"))
  for (k in head(which(out & !(seq_along(out) %in% differ)), 5))
    cat(sprintf("  out of bounds with equal passes: pair %d, F %.3g, theta %.3g (SE %.3g), units %s\n",
                g[k], L[6, k], L[7, k], L[8, k],
                paste(sprintf("%.2g", units[k, ]), collapse = " ")))
  invisible(NULL)
}

set.seed(seed)
cat(sprintf("seed %d\n", seed))

files <- system.file("extdata", package = "Morvane")
compare("bundled example", fileInputs(file.path(files, "expression.bed.gz"),
                                      file.path(files, "genotypes.vcf.gz"),
                                      file.path(files, "covariates.txt"), 1e6))

for (kind in c("hard calls", "dosages")) for (shape in list(c(358, 54), c(500, 11))) {
  cs <- makeCase(shape[1], shape[2], kind == "dosages", 10000L)
  compare(sprintf("scan-speed, %s, n=%d m=%d", kind, shape[1], shape[2]),
          list(Y = cs$gene, X = cs$snps, Q = cs$cvrt, genes = seq_len(ncol(cs$gene)) - 1,
               from = cs$from, to = cs$to, pairs = cs$pairs))
}

st <- simulateStudy()
compare("capped-study", list(Y = st$gene, X = st$snps, Q = st$cvrt,
                             genes = seq_len(ncol(st$gene)) - 1, from = st$from,
                             to = st$to, pairs = sum(st$to - st$from + 1)))

# throughput.R's study, with 200 of its 1000 genes.
local({
  n <- 400; nCov <- 50; nGenes <- 200; perWindow <- 3000; window <- 1e6
  spacing <- 2 * window / perWindow
  span <- (nGenes - 1) * 2e4 + 2 * window
  nVariants <- floor(span / spacing) + 1
  variants <- data.frame(variantId = sprintf("v%06d", seq_len(nVariants)),
                         chrom = "1", pos = round(seq_len(nVariants) * spacing))
  genes <- data.frame(geneId = sprintf("g%04d", seq_len(nGenes)), chrom = "1",
                      tss = round(window + spacing + (seq_len(nGenes) - 1) * 2e4))
  freq <- runif(nVariants, 0.05, 0.5)
  X <- matrix(as.double(rbinom(nVariants * n, 2, rep(freq, n))), n, nVariants)
  C <- matrix(rnorm(n * nCov), n, nCov)
  causal <- sample(nVariants, nGenes, replace = TRUE)
  Y <- log(5 * (1 + 0.2 * X[, causal])) + C %*% matrix(rnorm(nCov * nGenes, sd = 0.05), nCov) +
    matrix(rnorm(n * nGenes, sd = 0.3), n)
  compare("throughput (200 genes)", cisInputs(Y, X, covariateBasis(C), genes, variants, window))
})

# gene-level.R's study.
local({
  n <- 400; nGenes <- 40; V <- 2000; nCov <- 15
  freq <- stats::runif(V * nGenes, 0.02, 0.5)
  X <- matrix(as.double(stats::rbinom(n * V * nGenes, 2, rep(freq, each = n))), n)
  C <- matrix(stats::rnorm(n * nCov), n, nCov)
  Y <- matrix(stats::rnorm(n * nGenes, 5, 0.4), n, nGenes)
  for (g in seq(1, nGenes, by = 10))
    Y[, g] <- log(exp(5) * (1 + 0.5 * X[, (g - 1) * V + 7])) + stats::rnorm(n, 0, 0.4)
  compare("gene-level", list(Y = Y, X = X, Q = covariateBasis(C),
                             genes = seq_len(nGenes) - 1, from = (seq_len(nGenes) - 1) * V,
                             to = seq_len(nGenes) * V - 1, pairs = V * nGenes))
})

for (which in c("whole", "extreme")) {
  dir <- settings[[which]]
  if (!nzchar(dir)) next
  compare(sprintf("whole study%s (%s)", if (which == "extreme") ", extreme genes" else "", dir),
          fileInputs(file.path(dir, "expression.bed.gz"), file.path(dir, "genotypes.vcf.gz"),
                     file.path(dir, "covariates.txt"), 1e6))
}
