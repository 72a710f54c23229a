# Maximum-likelihood fit of a Beta distribution to a gene's permuted minimal
# p-values, whose upper tail then extends the permutations to adjusted
# p-values far below one over their count.

# The shapes c(shape1, shape2) maximising the Beta log-likelihood of p, or
# NA when p has fewer than two distinct values. Newton's method on the
# shapes from the moment estimates, halving any step that would leave the
# positive quadrant or lower the likelihood; the likelihood is concave in
# the shapes, so this converges to the one maximum. Sums are taken in
# index order in double precision, so the shapes are the same bits on every
# platform for the same p (up to the platform's log).
fitBetaShapes <- function(p) {
  p <- p[!is.na(p)]
  if (length(p) < 2 || all(p == p[1])) return(c(NA_real_, NA_real_))
  # Values of exactly 0 or 1 would make the likelihood infinite.
  p <- pmin(pmax(p, .Machine$double.xmin), 1 - .Machine$double.eps / 2)
  B <- length(p)
  meanLog <- orderedSum(log(p)) / B
  meanLog1m <- orderedSum(log1p(-p)) / B
  mu <- orderedSum(p) / B
  v <- orderedSum((p - mu)^2) / B
  common <- mu * (1 - mu) / v - 1
  shapes <- if (is.finite(common) && common > 0)
    c(mu * common, (1 - mu) * common) else c(1, 1)
  loglik <- function(s) (s[1] - 1) * meanLog + (s[2] - 1) * meanLog1m -
    lbeta(s[1], s[2])
  current <- loglik(shapes)
  for (iteration in 1:200) {
    total <- digamma(shapes[1] + shapes[2])
    gradient <- c(meanLog - digamma(shapes[1]) + total,
                  meanLog1m - digamma(shapes[2]) + total)
    t12 <- trigamma(shapes[1] + shapes[2])
    h11 <- t12 - trigamma(shapes[1])
    h22 <- t12 - trigamma(shapes[2])
    det <- h11 * h22 - t12 * t12
    step <- -c(h22 * gradient[1] - t12 * gradient[2],
               h11 * gradient[2] - t12 * gradient[1]) / det
    scale <- 1
    repeat {
      trial <- shapes + scale * step
      if (all(trial > 0)) {
        value <- loglik(trial)
        if (is.finite(value) && value >= current) break
      }
      scale <- scale / 2
      if (scale < 2^-40) break
    }
    if (scale < 2^-40) break
    moved <- max(abs(trial - shapes) / shapes)
    shapes <- trial
    current <- value
    if (moved < 1e-12) break
  }
  shapes
}
