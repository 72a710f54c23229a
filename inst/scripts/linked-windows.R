# Genotypes of simulated cis windows in linkage, for the calibration
# scripts beside this one (which source it): haplotypes along each window
# as a Markov chain, each variant copying the one before with probability
# `ld`, two haplotypes to a sample.

ldHaplotypes <- function(count, freq, ld) {
  H <- matrix(0L, count, length(freq))
  H[, 1] <- stats::rbinom(count, 1, freq[1])
  for (v in seq_along(freq)[-1]) {
    copy <- stats::runif(count) < ld
    H[, v] <- ifelse(copy, H[, v - 1], stats::rbinom(count, 1, freq[v]))
  }
  H
}

# n samples x (windows x V) dosages: each window with its own allele
# frequencies (uniform in `freq`) and linkage (uniform in `ld`).
ldWindowGenotypes <- function(n, V, windows, freq, ld) {
  do.call(cbind, lapply(seq_len(windows), function(g) {
    f <- stats::runif(V, freq[1], freq[2])
    copy <- stats::runif(1, ld[1], ld[2])
    ldHaplotypes(n, f, copy) + ldHaplotypes(n, f, copy)
  }))
}
