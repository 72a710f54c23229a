#!/usr/bin/env bash
# Installs the dependencies and the package, then runs the whole test suite.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/install-deps.sh
R CMD INSTALL --preclean . >/tmp/morvane-install.log 2>&1 \
  || { cat /tmp/morvane-install.log; exit 1; }
Rscript tools/run-tests.R "$@"
