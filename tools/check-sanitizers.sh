#!/usr/bin/env bash
# Installs the package built with AddressSanitizer and UndefinedBehavior-
# Sanitizer into a private library and runs the whole test suite under them,
# the fuzz test with MORVANE_FUZZ_CALLS calls (30000 unless set). Fails on a
# failed test, a non-zero exit or any sanitizer report in the log.
# MORVANE_SAN_LIB names the library to use (a temporary one by default).
set -uo pipefail
cd "$(dirname "$0")/.."
. tools/package-sources.sh

runtime=$(sanitizerRuntime libasan.so check-sanitizers AddressSanitizer) || { echo "$runtime"; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
lib=${MORVANE_SAN_LIB:-$work/lib}

# --no-test-load: loading the instrumented library into an R without the
# preloaded runtime aborts.
installSpecialBuild "$PWD/tools/Makevars.asan" "$lib" "$work" --no-test-load \
  || { echo "check-sanitizers: install failed"; exit 1; }

# Only the R process under test gets the runtime. R keeps memory until it
# exits, so leak detection would only report R's own. MORVANE_INSTRUMENTED
# tells the tests that an R they start may not load the build.
MORVANE_FUZZ_CALLS=${MORVANE_FUZZ_CALLS:-30000} MORVANE_INSTRUMENTED=1 \
  LD_PRELOAD="$runtime" \
  ASAN_OPTIONS=detect_leaks=0 \
  UBSAN_OPTIONS=print_stacktrace=1 \
  R_LIBS="$lib${R_LIBS:+:$R_LIBS}" \
  Rscript tools/run-tests.R tests/testthat >"$work/test.log" 2>&1
status=$?

reports=$(grep -cE 'ERROR: AddressSanitizer|runtime error:|caught segfault' \
  "$work/test.log")
grep -E '^fuzz seed|^[0-9]+ passed, [0-9]+ failed(, [0-9]+ skipped)?$' "$work/test.log"
echo "sanitizer reports: $reports"
if [ "$status" -ne 0 ] || [ "$reports" -ne 0 ]; then
  cat "$work/test.log"
  echo "check-sanitizers: failed (exit status $status, $reports reports)"
  exit 1
fi
