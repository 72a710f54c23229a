#!/usr/bin/env bash
# Installs whatever dependency is missing (tools/install-deps.sh: on a fresh
# machine all of them, otherwise nothing, in a fraction of a second) and the
# package, then runs the whole test suite.
# Set MORVANE_LIB to install into (and test from) a private library.
# Extra arguments go to tools/run-tests.R (test directory, filter).
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/install-deps.sh
log=$(mktemp)
if [ -n "${MORVANE_LIB:-}" ]; then
  mkdir -p "$MORVANE_LIB"
  export R_LIBS="$MORVANE_LIB${R_LIBS:+:$R_LIBS}"
  R CMD INSTALL --preclean -l "$MORVANE_LIB" . >"$log" 2>&1 || { cat "$log"; exit 1; }
else
  R CMD INSTALL --preclean . >"$log" 2>&1 || { cat "$log"; exit 1; }
fi
rm -f "$log"
Rscript tools/run-tests.R "$@"
