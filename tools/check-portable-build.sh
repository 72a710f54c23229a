#!/usr/bin/env bash
# Builds the package twice more with the batch scan's fallback kernels
# forced -- the baseline lanes (MORVANE_BASELINE_LANES: no AVX2 code at all)
# and the portable ones (MORVANE_PORTABLE_LANES with compiler vectorisation
# off: no packed arithmetic at all) -- checks from the disassembly that each
# switch took effect, and runs the bit-identity tests of the batch scan
# the grouped fit and the permutation statistic against both libraries.
# The normal build is tested by the main suite.
set -euo pipefail
cd "$(dirname "$0")/.."
. tools/package-sources.sh
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

count() { # pattern, library
  objdump -d "$2/Morvane/libs/Morvane.so" | grep -cE "$1" || true
}
packed='\s(v?(add|sub|mul|div)pd)\s'

: > "$work/Makevars.default"
writeFlagsMakevars "$work/Makevars.baseline" "-g -O2 -DMORVANE_BASELINE_LANES"
writeFlagsMakevars "$work/Makevars.portable" \
  "-g -O2 -fno-tree-vectorize -DMORVANE_PORTABLE_LANES"

for kind in default baseline portable; do
  installSpecialBuild "$work/Makevars.$kind" "$work/lib-$kind" "$work/build-$kind"
done

wide=$(count '%ymm' "$work/lib-default")
baselineWide=$(count '%ymm' "$work/lib-baseline")
baselinePacked=$(count "$packed" "$work/lib-baseline")
portablePacked=$(count "$packed" "$work/lib-portable")
echo "AVX2 instructions: normal build $wide, baseline build $baselineWide"
echo "packed double arithmetic: baseline build $baselinePacked, portable build $portablePacked"
if [ "$(uname -m)" = x86_64 ] && [ "$wide" -eq 0 ]; then
  echo "the normal build has no wide lanes"; exit 1
fi
[ "$baselineWide" -eq 0 ] && [ "$baselinePacked" -gt 0 ] && [ "$portablePacked" -eq 0 ] \
  || { echo "a fallback switch did not change the generated code"; exit 1; }

# The same fits, bit for bit, from every build (tools/exact-fits.R).
for kind in default baseline portable; do
  R_LIBS="$work/lib-$kind" Rscript tools/exact-fits.R "$work/fits-$kind.rds"
done
Rscript -e 'a <- readRDS(commandArgs(TRUE)[1])
  same <- vapply(commandArgs(TRUE)[-1], function(f) identical(readRDS(f), a), TRUE)
  cat("fits bit-identical across the default, baseline and portable builds:", all(same), "\n")
  quit(status = if (all(same)) 0 else 1)' "$work"/fits-{default,baseline,portable}.rds

for kind in baseline portable; do
  log="$work/tests-$kind.log"
  R_LIBS="$work/lib-$kind" Rscript tools/run-tests.R tests/testthat \
    'fast-fit|effect-size-many|grouped-fit|permutation-scores' > "$log" 2>&1 || { cat "$log"; exit 1; }
  echo "$kind build, batch scan, grouped fit and permutation tests: $(tail -1 "$log")"
done
