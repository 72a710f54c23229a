#!/usr/bin/env bash
# Installs an unoptimised build into a private library and runs the tests of
# the compiled routines under valgrind memcheck; any memory error or leak in
# the library fails the run. valgrind is slow (about 50 times), so the fuzz
# test runs with MORVANE_FUZZ_CALLS calls (1000 unless set). MORVANE_VG_LIB
# names the library to use (a temporary one by default).
set -uo pipefail
cd "$(dirname "$0")/.."
. tools/package-sources.sh

if ! command -v valgrind >/dev/null; then
  echo "check-valgrind: valgrind is not installed (tools/install-deps.sh)"
  exit 1
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
lib=${MORVANE_VG_LIB:-$work/lib}

installSpecialBuild "$PWD/tools/Makevars.valgrind" "$lib" "$work" \
  || { echo "check-valgrind: install failed"; exit 1; }

tests='^(projection|effect-size-single|effect-size-many|fast-fit|fuzz|protection|permutation-scores|results-blocks|vcf-text-record|joint-fit-entry)$'
MORVANE_FUZZ_CALLS=${MORVANE_FUZZ_CALLS:-1000} \
  R_LIBS="$lib${R_LIBS:+:$R_LIBS}" \
  R -d "valgrind --tool=memcheck --leak-check=full --errors-for-leak-kinds=definite --track-origins=yes --error-exitcode=42" \
  --vanilla -f tools/run-tests.R --args tests/testthat "$tests" \
  >"$work/test.log" 2>&1
status=$?

grep -E '^fuzz seed|^[0-9]+ passed, [0-9]+ failed(, [0-9]+ skipped)?$|ERROR SUMMARY|definitely lost' \
  "$work/test.log"
if [ "$status" -ne 0 ]; then
  cat "$work/test.log"
  echo "check-valgrind: failed (exit status $status)"
  exit 1
fi
