# How the cost of a pair grows with the sample count n and the basis width
# m: microseconds per pair of the batch scan and of the straightforward fit
# (the literal single-pair routine), median of alternated repetitions, on
# the simulated cis scan of bench/scan-cases.R.
#
# Usage: R_LIBS=<library with Morvane> Rscript bench/scan-scaling.R [pairs]

args <- commandArgs(trailingOnly = TRUE)
pairs <- if (length(args) >= 1) as.integer(args[[1]]) else 1000L
reps <- 3L
seed <- 20261223L
library(Morvane)
benchDir <- dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE),
                                              value = TRUE)))
source(file.path(benchDir, "scan-cases.R"))


set.seed(seed)
cat(sprintf("seed %d, %d pairs per cell, %d repetitions, single thread\n",
            seed, pairs, reps))
cat(sprintf("%-10s %5s %4s %6s %12s %12s %7s\n", "genotype", "n", "m",
            "iter", "batch us", "literal us", "ratio"))
for (dosage in c(FALSE, TRUE)) for (n in c(100L, 250L, 500L, 1000L))
  for (m in c(1L, 11L, 54L, 101L)) {
    if (m >= n / 2) next
    cs <- makeCase(n, m, dosage, pairs)
    # The batch scan is repeated within a timing until the clock's
    # millisecond resolution no longer matters.
    times <- max(1, ceiling(0.2 / max(elapsed(scanCase(cs))$time, 1e-3)))
    fast <- slow <- numeric(reps)
    for (k in seq_len(reps)) {
      fast[k] <- elapsed(for (t in seq_len(times)) scanCase(cs))$time / times
      slow[k] <- elapsed(straightforward(cs))$time
    }
    it <- mean(scanCase(cs)[5, ])
    cat(sprintf("%-10s %5d %4d %6.2f %12.1f %12.1f %7.2f\n",
                if (dosage) "dosages" else "hard calls", n, m, it,
                1e6 * median(fast) / cs$pairs, 1e6 * median(slow) / cs$pairs,
                median(slow) / median(fast)))
  }
