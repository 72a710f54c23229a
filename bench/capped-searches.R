# The searches that run to the pass cap, on a simulated study that has them
# at the share seen on real data (capped-study.R). Prints:
#   * the study: pairs, passes per pair as the fits report them, the share
#     of capped pairs and of all passes they take, how they cluster;
#   * the batch scan's speed (pairs per second, median of `reps` runs) and
#     whether its rows equal the literal single-pair fit bit for bit (every
#     capped pair and a sample of the others);
#   * what the capped searches do, from a debug build of the literal search
#     that logs its state pass by pass (search-trace.cpp): the patterns and
#     their shares, and the pass from which each search repeats itself;
#   * passes evaluated per pair by the literal search and by a search that
#     stops once a pass repeats itself exactly (as the batch scan's does);
#   * the heaviest chunk's share of the work, and its ratio to the mean, for
#     runs of equal numbers of consecutive genes at 2 and 4 workers (how
#     the scan cuts by default, and how evenly, is chunk-balance.R's part).
#
# Usage: R_LIBS=<library with Morvane> Rscript bench/capped-searches.R \
#          [reps=3] [genes=200] [window=800]

args <- as.integer(commandArgs(trailingOnly = TRUE))
setting <- function(i, default) if (length(args) >= i) args[[i]] else default
reps <- setting(1, 3L)
genes <- setting(2, 200L)
window <- setting(3, 800L)
suppressPackageStartupMessages(library(Morvane))

benchDir <- dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE),
                                              value = TRUE)))
source(file.path(benchDir, "scan-cases.R"))
source(file.path(benchDir, "capped-study.R"))

source(file.path(benchDir, "search-tracer.R"))

# What a search that reached the cap did. `repeatsFrom` is the number of
# passes evaluated before one left the state exactly as it found it (NA if
# none did): the batch scan stops there.
classifyCapped <- function(t) {
  tr <- t$trace
  st <- as.matrix(tr[, c("base", "step", "thetaAcc", "rssBest")])
  P <- nrow(st)
  accepted <- tr$accepted == 1
  trialPoint <- tr$base + tr$step
  clamped <- !is.na(tr$theta) & !is.na(trialPoint) & tr$theta != trialPoint
  onBound <- !is.na(tr$theta) & (tr$theta == t$lower | tr$theta == t$upper)
  repeatsFrom <- NA
  for (i in 2:P) if (identical(st[i, ], st[i - 1, ], single.NA = FALSE)) {
    repeatsFrom <- i - 1
    break
  }
  period <- NA
  if (is.na(repeatsFrom)) for (p in 2:20) {
    hit <- which(vapply((p + 1):P, function(i)
      identical(st[i, ], st[i - p, ], single.NA = FALSE), TRUE))
    if (length(hit)) { period <- p; break }
  }
  allNaN <- apply(is.nan(st), 1, all)
  kind <- if (any(allNaN)) {
    first <- which(allNaN)[1]
    if (any(onBound[seq_len(first - 1)])) "theta lands on a bound, then NaN" else
      "NaN step or RSS, then NaN"
  } else if (!is.na(repeatsFrom)) {
    last <- tr[repeatsFrom, ]
    if (accepted[repeatsFrom]) "accepted with a zero step" else
      if (identical(last$theta, last$thetaAcc)) "rejected at the accepted point" else
        "rejected midpoint rounds back to itself"
  } else if (!is.na(period)) sprintf("cycle of period %d", period) else {
    tail <- (P - 49):P
    if (mean(clamped[tail]) > 0.5) "still moving: clamped toward a bound" else
      if (all(accepted[tail])) "still moving: accepted steps" else
        "still moving: accepted and rejected"
  }
  before <- seq_len(if (is.na(repeatsFrom)) P else repeatsFrom)
  list(kind = kind, repeatsFrom = repeatsFrom,
       clamped = mean(clamped[before]), rejected = mean(!accepted[before]),
       fallsThroughout = all(diff(tr$rssBest[before][-1]) <= 0, na.rm = TRUE))
}

st <- simulateStudy(genes = genes, window = window)
cat(sprintf(paste0("study: %d samples, %d basis columns, %d genes (%d extreme), ",
                   "%d variants, %s pairs\n"), nrow(st$snps), ncol(st$cvrt),
            ncol(st$gene), length(st$bound), ncol(st$snps),
            format(st$pairs, big.mark = ",")))

invisible(scanGenes(st)) # warm up
runs <- lapply(seq_len(reps), function(k) elapsed(scanGenes(st)))
out <- runs[[1]]$value
time <- median(vapply(runs, `[[`, 1, "time"))
iters <- out[5, ]
cap <- Morvane:::maxPasses  # the pass at which a search gives up
capped <- which(iters == cap)
geneOf <- out[1, ] + 1
cat(sprintf(paste0("passes per pair as reported: %.2f (%.2f without the capped ",
                   "pairs); capped: %d pairs (%.2f%%), %.1f%% of all passes\n"),
            mean(iters), mean(iters[-capped]), length(capped),
            100 * length(capped) / length(iters),
            100 * sum(iters[capped]) / sum(iters)))
perGene <- sort(tabulate(geneOf[capped], ncol(st$gene)), decreasing = TRUE)
cat(sprintf(paste0("capped pairs by gene: %d genes have any; the top gene holds ",
                   "%d (%.0f%% of them), the top five %d\n"),
            sum(perGene > 0), perGene[1], 100 * perGene[1] / length(capped),
            sum(perGene[1:5])))
strongest <- vapply(st$bound, function(i) {
  rows <- which(geneOf == i & iters < cap)
  out[9, rows[which.max(out[8, rows])]]
}, 1)
cat(sprintf("theta of each extreme gene's strongest converged variant: %s\n",
            paste(signif(sort(strongest), 4), collapse = " ")))
cat(sprintf("batch scan: %.2f s, %.0f pairs/s (median of %d)\n", time,
            st$pairs / time, reps))

set.seed(1)
checked <- sort(c(capped, sample(setdiff(seq_along(iters), capped), 500)))
same <- all(vapply(checked, function(p) identical(
  out[3:10, p],
  .Call("effectSizeSingleC", st$snps[, out[2, p] + 1], st$gene[, geneOf[p]],
        st$cvrt, PACKAGE = "Morvane"), single.NA = FALSE), TRUE))
cat(sprintf("rows equal to the literal fit, NaN payloads included: %s (%d pairs)\n",
            same, length(checked)))

trace <- loadTracer()
traced <- lapply(capped, function(p) {
  t <- trace(st$snps[, out[2, p] + 1], st$gene[, geneOf[p]], st$cvrt)
  stopifnot(identical(c(t$passes, t$theta, t$rss), out[c(5, 9, 6), p],
                      single.NA = FALSE))
  classifyCapped(t)
})
kinds <- vapply(traced, `[[`, "", "kind")
from <- vapply(traced, `[[`, 1, "repeatsFrom")
cat("patterns of the capped searches (every one traced):\n")
shares <- sort(table(kinds), decreasing = TRUE)
for (k in names(shares))
  cat(sprintf("  %-42s %5.1f%%  repeats from pass %s\n", k,
              100 * shares[[k]] / length(kinds),
              paste(range(from[kinds == k]), collapse = " to ")))
cat(sprintf(paste0("  before repeating: %.0f%% of passes clamped at a bound, ",
                   "%.0f%% rejected; best RSS falls throughout in %.0f%%\n"),
            100 * mean(vapply(traced, `[[`, 1, "clamped")),
            100 * mean(vapply(traced, `[[`, 1, "rejected")),
            100 * mean(vapply(traced, `[[`, TRUE, "fallsThroughout"))))

# Passes evaluated: a converged search evaluates one more than it reports.
literal <- iters + (iters < cap)
skipping <- literal
skipping[capped] <- ifelse(is.na(from), cap, from)
cat(sprintf(paste0("passes evaluated per pair: literal %.2f, stopping at the ",
                   "first repeated pass %.2f (capped pairs: %.0f each on average)\n"),
            mean(literal), mean(skipping), mean(skipping[capped])))

# Runs of consecutive genes, at most 20, fewer so that each worker gets
# about eight (defaultChunkGenes).
for (workers in c(2, 4)) {
  size <- as.integer(min(20, max(4, ceiling(ncol(st$gene) / (8 * workers)))))
  chunk <- (seq_len(ncol(st$gene)) - 1L) %/% size + 1L
  times <- vapply(split(seq_len(ncol(st$gene)), chunk), function(g)
    median(vapply(seq_len(reps), function(k)
      elapsed(scanGenes(st, g))$time, 1)), 1)
  workOf <- function(passes) tapply(passes, chunk[geneOf], sum)
  shareLine <- function(w) sprintf("%.1f%% (%.1f x mean)", 100 * max(w) / sum(w),
                                   max(w) / mean(w))
  cat(sprintf(paste0("%d workers, %d chunks of %d genes: heaviest chunk by ",
                     "literal passes %s, by passes up to a repeat %s, by time %s\n"),
              workers, max(chunk), size, shareLine(workOf(literal)),
              shareLine(workOf(skipping)), shareLine(times)))
}
