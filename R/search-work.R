# How much search work a gene's pairs will take, estimated cheaply from its
# expression alone, so that a scan can balance its chunks before it reads
# any genotype.
#
# A pair's search is long when the samples holding the variant's extreme
# genotype value lie far below the gene's fitted level: the fit then drives
# 1 + theta x toward 0, and theta is clamped halfway toward its bound pass
# after pass -- about one pass per 0.7 log units of the gap, up to some 57
# passes when the gap is beyond a double's resolution and theta lands on the
# bound. Which variants those samples carry is not known yet, but the share
# of samples far below the fit (null residual below -20, a gap that takes
# some 30 halvings) is the chance that a rare variant is carried only by
# them. On the simulated study of bench/capped-searches.R the estimate below
# follows the passes per pair of every gene (correlation 0.998).

searchBasePasses <- 5
searchExtraPasses <- 50
searchLowResidual <- -20

# Expected passes per pair for each gene (column) of `expression`, samples x
# genes, with `basis` the orthonormal covariate basis of those samples. The
# residual is the fit's own first pass (exact kernels, no BLAS) and missing
# values count as the gene's lower median, so the estimate -- and any plan cut by
# it -- is the same on every machine of a cluster job.
expectedPassesPerPair <- function(expression, basis) {
  Y <- as.matrix(expression)
  vapply(seq_len(ncol(Y)), function(g) {
    y <- as.double(Y[, g])
    missing <- is.na(y)
    if (all(missing)) return(searchBasePasses)
    if (any(missing)) {
      seen <- sort(y[!missing])
      y[missing] <- seen[ceiling(length(seen) / 2)]
    }
    low <- sum(project(y, basis) < searchLowResidual, na.rm = TRUE)
    searchBasePasses + searchExtraPasses * low / length(y)
  }, 1)
}
