#!/usr/bin/env bash
# Builds the package a second time with the portable fallback of the batch
# scan's kernels forced (MORVANE_PORTABLE_LANES, compiler vectorisation off),
# checks that this library holds no packed double arithmetic while the normal
# build does, and runs the bit-identity tests of the batch scan against it.
set -euo pipefail
cd "$(dirname "$0")/.."
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

packedOps() {
  objdump -d "$1/Morvane/libs/Morvane.so" | grep -cE '\s(v?(add|sub|mul|div)pd)\s' || true
}

portable="-g -O2 -fno-tree-vectorize -DMORVANE_PORTABLE_LANES"
printf 'CXXFLAGS = %s\nCXX11FLAGS = %s\nCXX14FLAGS = %s\nCXX17FLAGS = %s\n' \
  "$portable" "$portable" "$portable" "$portable" > "$work/Makevars.portable"
: > "$work/Makevars.default"

for kind in default portable; do
  mkdir -p "$work/lib-$kind"
  R_MAKEVARS_USER="$work/Makevars.$kind" R CMD INSTALL --preclean \
    -l "$work/lib-$kind" . > "$work/install-$kind.log" 2>&1 \
    || { cat "$work/install-$kind.log"; exit 1; }
done

normal=$(packedOps "$work/lib-default")
fallback=$(packedOps "$work/lib-portable")
echo "packed double instructions: normal build $normal, portable build $fallback"
[ "$normal" -gt 0 ] && [ "$fallback" -eq 0 ] \
  || { echo "the portable switch did not change the generated code"; exit 1; }

log="$work/tests.log"
R_LIBS="$work/lib-portable" Rscript tools/run-tests.R tests/testthat \
  'fast-path|batch' > "$log" 2>&1 || { cat "$log"; exit 1; }
echo "portable build, batch scan tests: $(tail -1 "$log")"
