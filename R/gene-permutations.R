# The permutation pass of one gene: rounds of seeded permutations of its
# covariate-projected expression, each scored by the best linear statistic
# over its cis window, until the adaptive stopping rule or the cap.

# Permuted statistics beyond the observed one after which a round ends the
# pass: the empirical p-value is then known to be above about hits / count.
permutationStopHits <- 10L

# Most permutations in one compiled call.
permutationCall <- 1000L

# y: the gene's expression over the samples used; X: samples x variants of
# its window (imputed, any unusable column all zero); basis: orthonormal
# over those samples. Runs rounds of permutations[1] permutations until
# permutationStopHits permuted statistics reach the observed one, or
# permutations[2] have run. Returns the observed best squared correlation
# and its column (NA, 0 when no variant is usable), the permuted bests and
# the count of those at least as large as the observed. `lanes`: the width
# of the compiled tiles, 0 for the widest this CPU runs (every width gives
# the same bits).
permutationPass <- function(y, X, basis, geneId, seed, permutations,
                            lanes = 0L) {
  # The window is projected once for all rounds.
  window <- permutationScoresWindow(y, X, basis, lanes)
  observed <- window$observed[1]
  if (!(observed >= 0))
    return(list(observed = NA_real_, column = 0L, permuted = numeric(),
                hits = 0L))
  done <- 0L
  permuted <- list()
  hits <- 0L
  repeat {
    roundEnd <- min(done + permutations[1], permutations[2])
    # A round in calls of at most permutationCall permutations, so that an
    # interrupt is taken between them; each permutation has its own stream,
    # so the split changes nothing.
    while (done < roundEnd) {
      count <- min(permutationCall, roundEnd - done)
      best <- permutedBestScores(window, basis, seed, geneId, done, count,
                                 lanes)
      best[best < 0] <- NA
      permuted[[length(permuted) + 1L]] <- best
      hits <- hits + sum(best >= observed, na.rm = TRUE)
      done <- done + count
    }
    if (done >= permutations[2] || hits >= permutationStopHits) break
  }
  list(observed = observed, column = as.integer(window$observed[2]),
       permuted = unlist(permuted), hits = hits)
}

# The nominal p-value of the linear statistic for a squared correlation r2
# with df residual degrees of freedom: the upper tail of Beta(1/2, df/2),
# the F test of a slope with 1 and df degrees of freedom.
scoreP <- function(r2, df) {
  stats::pbeta(r2, 0.5, df / 2, lower.tail = FALSE)
}

# The permutation outputs of one gene from its pass: the Beta fitted to the
# permuted minimal p-values, the adjusted p-value of the observed one and
# the empirical p-value.
permutationSummary <- function(pass, df) {
  none <- list(pValueScore = NA_real_, nPermutations = 0L,
               betaShape1 = NA_real_, betaShape2 = NA_real_,
               pEmpirical = NA_real_, pAdjusted = NA_real_)
  if (is.na(pass$observed)) return(none)
  observed <- scoreP(pass$observed, df)
  minima <- scoreP(pass$permuted[!is.na(pass$permuted)], df)
  shapes <- fitBetaShapes(minima)
  list(pValueScore = observed, nPermutations = length(pass$permuted),
       betaShape1 = shapes[1], betaShape2 = shapes[2],
       pEmpirical = (pass$hits + 1) / (length(pass$permuted) + 1),
       pAdjusted = stats::pbeta(observed, shapes[1], shapes[2]))
}
