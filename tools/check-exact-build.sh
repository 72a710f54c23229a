#!/usr/bin/env bash
# Builds the package twice -- with R's default flags and with aggressive
# ones (-O3 -march=native, plus -mfma where the CPU has it) -- and checks
# that both give bit-identical fits, single and batch, and permutation
# statistics, and that no fused multiply-add instruction made it into the
# aggressive libraries.
set -euo pipefail
cd "$(dirname "$0")/.."
. tools/package-sources.sh
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

flags="-O3 -march=native -funroll-loops"
grep -qw fma /proc/cpuinfo 2>/dev/null && flags="$flags -mfma"
writeFlagsMakevars "$work/Makevars.aggressive" "$flags"
: > "$work/Makevars.default"

for kind in default aggressive; do
  installSpecialBuild "$work/Makevars.$kind" "$work/lib-$kind" "$work/build-$kind" \
    --no-test-load
  R_LIBS="$work/lib-$kind" Rscript -e '
    library(Morvane)
    set.seed(20261222)
    fits <- list()
    for (r in 1:200) {
      n <- sample(c(5, 37, 358), 1); m <- sample(0:min(12, n - 1), 1)
      x <- if (r %% 2) sample(0:2, n, TRUE) else runif(n, 0, 2)
      Q <- if (m) qr.Q(qr(cbind(1, matrix(rnorm(n * (m - 1)), n)))) else numeric(0)
      y <- log(1 + rnorm(1, 0.3, 0.5) * x + 2) + rnorm(n, 0, 0.2)
      fits[[r]] <- .Call("effectSizeSingleC", x, y, Q, PACKAGE = "Morvane")
    }
    for (shape in list(c(358, 54), c(501, 11), c(37, 0))) {
      n <- shape[1]; m <- shape[2]
      Q <- if (m) qr.Q(qr(cbind(1, matrix(rnorm(n * (m - 1)), n)))) else numeric(0)
      snps <- cbind(matrix(sample(0:2, n * 20, TRUE), n), matrix(runif(n * 20, 0, 2), n))
      gene <- log(2 + snps[, c(3, 30)] * 0.4) + rnorm(2 * n, 0, 0.2)
      out <- matrix(0, 10, 80)
      .Call("effectSizeManyC", gene, snps, c(0, 0), c(39, 39), Q, out, PACKAGE = "Morvane")
      fits[[length(fits) + 1]] <- out
    }
    # The permutation statistic of the gene-level pass, in every tile width.
    n <- 358
    Q <- qr.Q(qr(cbind(1, matrix(rnorm(n * 53), n))))
    X <- matrix(sample(0:2, n * 31, TRUE), n)
    y <- rnorm(n)
    for (lanes in .Call(Morvane:::support$permutationLanesC)) {
      w <- .Call(Morvane:::support$permutationWindowC, y, X, Q, lanes)
      fits[[length(fits) + 1]] <- c(w$observed, .Call(Morvane:::support$permutedBestC,
        w$e, w$xr, w$xx, Q, 1L, "g", 0, 200, lanes))
    }
    saveRDS(fits, commandArgs(TRUE)[1])' "$work/fits-$kind.rds"
done

# Both libraries: the support library's statistics are exact too.
fma=$(for so in "$work"/lib-aggressive/Morvane/libs/*.so; do objdump -d "$so"; done \
  | grep -ciE 'vf(n)?m(add|sub)[0-9]' || true)
echo "aggressive flags: $flags"
echo "fused multiply-add instructions in the aggressive build: $fma"
Rscript -e 'a <- readRDS(commandArgs(TRUE)[1]); b <- readRDS(commandArgs(TRUE)[2])
  same <- identical(a, b); cat("fits bit-identical across builds:", same, "\n")
  quit(status = if (same) 0 else 1)' "$work/fits-default.rds" "$work/fits-aggressive.rds"
[ "$fma" -eq 0 ]
