# Gene-permutations per core-second of the gene-level pass's compiled
# statistic, on windows shaped like bench/whole-study.R's study: 358
# samples, 53 covariates (a basis of 54 columns), windows of 4,450 mostly
# rare GT variants (its 2.7 million cis pairs over 608 genes), 0.1% of calls
# missing and imputed. Each gene runs a fixed number of permutations in
# calls of 1000, as permutationPass() does. The contenders alternate in one
# process, repetition after repetition:
#   - `before`: an earlier build's permutationRoundC (given with before=LIB,
#     a library holding that build), called as its pass called it: the
#     window projected again in every call;
#   - `lanes N`: this build's permutationPass() with tiles of N lanes, for
#     every width this CPU runs (the widest is what the pass uses).
# Prints per contender the median CPU seconds (user + system of this one
# process) and gene-permutations per core-second, their ratio to `before`
# (else to the narrowest lanes), and whether every contender gave the same
# bits (observed statistic, its column and every permuted statistic).
#
# Usage: R_LIBS=<library with Morvane> Rscript bench/permutation-speed.R
#   [before=LIB] [reps=5] [genes=4] [variants=4450] [permutations=10000]

benchDir <- dirname(sub("^--file=", "", grep("^--file=", commandArgs(), value = TRUE)[1]))
source(file.path(benchDir, "bench-settings.R"))
settings <- benchSettings(list(before = "", reps = "5", genes = "4", variants = "4450",
                               permutations = "10000"))
suppressPackageStartupMessages(library(Morvane))
reps <- as.integer(settings$reps)
nGenes <- as.integer(settings$genes)
V <- as.integer(settings$variants)
B <- as.integer(settings$permutations)
n <- 358L
k <- 53L
seed <- 20261224L
set.seed(seed)

# ---- the windows ------------------------------------------------------

covariates <- matrix(stats::rnorm(n * k), n, k)
basis <- covariateBasis(covariates)
windows <- lapply(seq_len(nGenes), function(g) {
  freq <- pmin(0.5, 0.002 + stats::rbeta(V, 0.45, 2))
  X <- matrix(stats::rbinom(n * V, 2, rep(freq, each = n)), n)
  storage.mode(X) <- "double"
  X[stats::runif(length(X)) < 0.001] <- NA
  X <- Morvane:::imputeGenotypes(X)$genotypes
  # A third null, the others driven by one of their variants.
  theta <- if (g %% 3 == 1) 0 else stats::runif(1, 0.1, 0.5)
  y <- log(1 + theta * X[, V %/% 2]) + drop(covariates %*% stats::rnorm(k, sd = 0.05)) +
    stats::rnorm(n, sd = 0.3)
  list(X = X, y = y, id = sprintf("gene%04d", g))
})

# ---- the contenders ---------------------------------------------------

call <- Morvane:::permutationCall
passes <- list()
if (nzchar(settings$before)) {
  # The earlier support library under a name of its own, so that it loads
  # beside this one; without its initialisation its routines are found by
  # name.
  copy <- file.path(tempdir(), "MorvaneSupportBefore.so")
  file.copy(file.path(settings$before, "Morvane", "libs", "MorvaneSupport.so"),
            copy, overwrite = TRUE)
  dyn.load(copy)
  roundBefore <- getNativeSymbolInfo("permutationRoundC", "MorvaneSupportBefore")
  passes$before <- function(w) {
    permuted <- list()
    for (done in seq(0L, B - 1L, by = call)) {
      r <- .Call(roundBefore, w$y, w$X, basis, 1L, ncol(w$X), 1L, w$id, done,
                 min(call, B - done))
      permuted[[length(permuted) + 1L]] <- r[-(1:2)]
    }
    c(r[1:2], unlist(permuted))
  }
}
for (lanes in .Call(Morvane:::support$permutationLanesC)) local({
  width <- lanes
  passes[[sprintf("lanes %d", width)]] <<- function(w) {
    p <- Morvane:::permutationPass(w$y, w$X, basis, w$id, 1L, c(B, B), width)
    permuted <- p$permuted
    permuted[is.na(permuted)] <- -1
    c(p$observed, p$column, permuted)
  }
})

cat(sprintf("seed %d: %d genes of %d variants, %d samples, %d covariates (basis of %d), %d permutations each in calls of %d; %d repetitions, one process\n",
            seed, nGenes, V, n, k, ncol(basis), B, call, reps))

cpu <- function() {
  t <- proc.time()
  t[["user.self"]] + t[["sys.self"]]
}
seconds <- matrix(NA_real_, reps, length(passes), dimnames = list(NULL, names(passes)))
values <- list()
for (r in seq_len(reps)) for (name in names(passes)) {
  started <- cpu()
  out <- lapply(windows, passes[[name]])
  seconds[r, name] <- cpu() - started
  if (r == 1) values[[name]] <- out
}
print(round(seconds, 3))
reference <- if (!is.null(passes$before)) "before" else names(passes)[length(passes)]
perGeneSecond <- nGenes * B / apply(seconds, 2, stats::median)
for (name in names(passes))
  cat(sprintf("%-8s: %6.0f gene-permutations per core-second, median ratio to %s %.2f\n",
              name, perGeneSecond[[name]], reference,
              stats::median(seconds[, reference] / seconds[, name])))
cat(sprintf("same bits in every contender: %s\n",
            all(vapply(values, identical, TRUE, values[[1]]))))
