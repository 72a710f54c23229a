# The rule behind the warning that expression looks like counts or values
# on their natural scale, on simulated studies shaped like real ones:
# negative binomial counts at realistic library sizes (20 million reads,
# varying 30% between samples), gene levels and lengths, dispersions with a
# trend on the mean and biological variation between samples, the usual
# expression filter (TPM > 0.1 and 6 reads in 20% of samples), and their
# TPM. For each shape (samples, biological variation) it prints the share of
# genes the rule flags on each scale: counts and TPM (natural; the warning
# comes above 50%) and log(counts + 1), log2(TPM + 1), ln(TPM + 1),
# log10(TPM + 1), log2(CPM + 1) and log2(TPM + 1) with heavy-tailed noise
# (t, 3 degrees of freedom; log forms, silent), and the low genes alone
# (mean TPM under 10) on both scales.
#
# Usage: R_LIBS=<library with Morvane> Rscript inst/scripts/expression-scale-simulation.R [genes]

args <- as.integer(commandArgs(trailingOnly = TRUE))
nGenes <- if (length(args)) args[[1]] else 2000L
share <- function(x) {
  x <- t(x)
  ok <- apply(x, 2, stats::sd) > 0
  Morvane:::naturalScaleShare(x, ok)$share
}

simulate <- function(n, variation, seed) {
  set.seed(seed)
  library <- 2e7 * exp(stats::rnorm(n, 0, 0.3))
  level <- 10^stats::rnorm(nGenes, 0.7, 1)
  length <- exp(stats::rnorm(nGenes, log(2000), 0.6))
  fraction <- level * length / sum(level * length)
  mu <- outer(fraction, library) *
    exp(matrix(stats::rnorm(nGenes * n, 0, variation), nGenes, n))
  dispersion <- 0.02 + 0.5 / (1 + rowMeans(mu) / 50)
  counts <- matrix(stats::rnbinom(nGenes * n, size = 1 / dispersion, mu = mu), nGenes, n)
  rate <- counts / length
  tpm <- t(t(rate) / colSums(rate)) * 1e6
  kept <- rowMeans(tpm > 0.1) >= 0.2 & rowMeans(counts >= 6) >= 0.2
  list(counts = counts[kept, ], tpm = tpm[kept, ])
}

shapes <- expand.grid(variation = c(0.1, 0.15, 0.35), n = c(60, 400, 1000))
rows <- lapply(seq_len(nrow(shapes)), function(i) {
  s <- simulate(shapes$n[i], shapes$variation[i], seed = i)
  low <- rowMeans(s$tpm) < 10
  noisy <- log2(s$tpm + 1) + matrix(stats::rt(length(s$tpm), 3) * 0.2, nrow(s$tpm))
  scales <- list(counts = s$counts, tpm = s$tpm, logCounts = log(s$counts + 1),
                 log2Tpm = log2(s$tpm + 1), lnTpm = log(s$tpm + 1),
                 log10Tpm = log10(s$tpm + 1),
                 log2Cpm = log2(t(t(s$counts) / colSums(s$counts)) * 1e6 + 1),
                 log2TpmNoisy = pmax(noisy, 0), lowTpm = s$tpm[low, ],
                 lowLog2Tpm = log2(s$tpm[low, ] + 1))
  c(n = shapes$n[i], variation = shapes$variation[i], genes = nrow(s$tpm),
    round(vapply(scales, share, 0), 3))
})
print(do.call(rbind, rows))
