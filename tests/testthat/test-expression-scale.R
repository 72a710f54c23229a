# The warning that expression does not look like log normalised counts.

test_that("transformed or centred expression is warned of once, with the reason", {
  set.seed(1)
  logCounts <- matrix(rnorm(40 * 30, 5, 0.5), 40, 30)
  inverseNormal <- t(apply(logCounts, 1, function(v)
    stats::qnorm((rank(v) - 0.5) / length(v))))
  centred <- logCounts - rowMeans(logCounts)
  lowCounts <- log(matrix(rexp(40 * 30, 2), 40, 30))
  cases <- list(
    list(x = inverseNormal, reason = "mean near 0 and sd near 1"),
    list(x = scale(t(logCounts)), dim = 2L, reason = "mean near 0 and sd near 1"),
    list(x = centred, reason = "have mean 0, as after centring"),
    list(x = lowCounts, reason = "of the values are negative"))
  for (case in cases) {
    dim <- if (is.null(case$dim)) 1L else case$dim
    expect_warning(Morvane:::checkExpressionScale(case$x, dim),
                   case$reason, class = "morvaneExpressionScale")
  }
  expect_silent(Morvane:::checkExpressionScale(logCounts))
  expect_silent(Morvane:::checkExpressionScale(t(logCounts), 2L))
  logCounts[1:3, ] <- NA
  expect_silent(Morvane:::checkExpressionScale(logCounts))
  # fitGenes warns once for its whole gene set.
  s <- geneStudy(4, n = 20, V = 3, seed = 3)
  s$expression <- t(scale(t(s$expression)))
  warnings <- character()
  withCallingHandlers(withoutPi0Warning(
    fitGenes(s$expression, s$genotypes, NULL, s$genes, s$variants,
             window = s$window, permutations = 5)),
    warning = function(w) {
      warnings <<- c(warnings, conditionMessage(w))
      invokeRestart("muffleWarning")
    })
  expect_length(grep("does not look like the log of normalised counts", warnings), 1)
})
