#!/usr/bin/env bash
# Builds the package twice -- with R's default flags and with aggressive
# ones (-O3 -march=native, plus -mfma where the CPU has it) -- and checks
# that both give bit-identical fits, single, batch and grouped, and
# permutation statistics (tools/exact-fits.R), and that no fused
# multiply-add instruction made it into the aggressive libraries.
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
  R_LIBS="$work/lib-$kind" Rscript tools/exact-fits.R "$work/fits-$kind.rds"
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
