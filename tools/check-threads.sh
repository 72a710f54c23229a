#!/usr/bin/env bash
# Installs the package built with ThreadSanitizer into a private library and
# runs the tests of the compiled scan engine's threads (and of the VCF site
# reader's) under it. Fails on a failed test, a non-zero exit or any
# ThreadSanitizer report in the log.
# MORVANE_TSAN_LIB names the library to use (a temporary one by default).
set -uo pipefail
cd "$(dirname "$0")/.."
. tools/package-sources.sh

runtime=$(sanitizerRuntime libtsan.so check-threads ThreadSanitizer) || { echo "$runtime"; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
lib=${MORVANE_TSAN_LIB:-$work/lib}

installSpecialBuild "$PWD/tools/Makevars.tsan" "$lib" "$work" --no-test-load \
  || { echo "check-threads: install failed"; exit 1; }

# Only the R process under test gets the runtime, through R CMD env so that
# R's own start-up script runs without it, and the test process drops it at
# once (a profile), so that the tools it starts (bgzip, tabix) run plain.
# R's own code is not instrumented: only the engine's threads are watched.
# gcc 12's ThreadSanitizer needs address-space randomisation off here
# (setarch -R): with it, the instrumented process crashes at start.
# MORVANE_INSTRUMENTED tells the tests that an R they start cannot load the build.
profile="$work/profile.R"
echo 'Sys.unsetenv("LD_PRELOAD")' > "$profile"
setarch "$(uname -m)" -R R CMD env LD_PRELOAD="$runtime" R_PROFILE_USER="$profile" \
  TSAN_OPTIONS="report_signal_unsafe=0" MORVANE_INSTRUMENTED=1 R_LIBS="$lib${R_LIBS:+:$R_LIBS}" \
  "$(R RHOME)/bin/exec/R" --no-save --no-restore --no-site-file --no-environ --slave \
  -f tools/run-tests.R --args tests/testthat 'threaded-scan|vcf-sites' >"$work/test.log" 2>&1
status=$?

reports=$(grep -c 'WARNING: ThreadSanitizer' "$work/test.log")
grep -E '^[0-9]+ passed, [0-9]+ failed(, [0-9]+ skipped)?$' "$work/test.log"
echo "thread sanitizer reports: $reports"
if [ "$status" -ne 0 ] || [ "$reports" -ne 0 ]; then
  cat "$work/test.log"
  echo "check-threads: failed (exit status $status, $reports reports)"
  exit 1
fi
