# Times the batch scan against the straightforward fit -- the literal
# single-pair routine called once per pair -- and the grouped fit (the
# scans' default) against the batch scan, on the same pairs, in one
# process, alternating the three over several repetitions. Prints, per
# shape and genotype kind, the median speed ratios, pairs per second of
# each, whether every output bit of the batch scan matched, and how many
# pairs the grouped call fitted by groups (dosages have too many distinct
# values and go to the literal fit).
#
# Usage: R_LIBS=<library with Morvane> Rscript bench/scan-speed.R [reps] [pairs]

args <- commandArgs(trailingOnly = TRUE)
reps <- if (length(args) >= 1) as.integer(args[[1]]) else 5L
pairs <- if (length(args) >= 2) as.integer(args[[2]]) else 10000L
seed <- 20261222L
library(Morvane)
cat(sprintf("seed %d, %d repetitions, %d pairs per case, single thread\n",
            seed, reps, pairs))

benchDir <- dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE),
                                              value = TRUE)))
source(file.path(benchDir, "scan-cases.R"))

set.seed(seed)
cases <- expand.grid(kind = c("hard calls", "dosages"),
                     shape = c("n=358 m=54", "n=500 m=11"),
                     stringsAsFactors = FALSE)
for (r in seq_len(nrow(cases))) {
  n <- if (cases$shape[r] == "n=358 m=54") 358L else 500L
  m <- if (n == 358L) 54L else 11L
  cs <- makeCase(n, m, cases$kind[r] == "dosages", pairs)
  ratios <- groupedRatios <- fast <- slow <- groupedTimes <- numeric(reps)
  same <- TRUE
  for (k in seq_len(reps)) {
    b <- elapsed(scanCase(cs))
    s <- elapsed(straightforward(cs))
    g <- elapsed(groupedScan(cs$gene, cs$snps, cs$from, cs$to, cs$cvrt))
    same <- same && identical(b$value, s$value)
    fast[k] <- b$time
    slow[k] <- s$time
    groupedTimes[k] <- g$time
    ratios[k] <- s$time / b$time
    groupedRatios[k] <- b$time / g$time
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
  cat(sprintf("%-10s %-11s grouped %.0f pairs/s against batch %.0f: median ratio %.2f; %d of %d pairs fitted by groups\n",
              cases$kind[r], cases$shape[r], cs$pairs / median(groupedTimes),
              cs$pairs / median(fast), median(groupedRatios),
              sum(g$value[9, ] == 0), cs$pairs))
}
