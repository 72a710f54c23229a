#!/usr/bin/env bash
# Installs what building, checking and testing Morvane needs on a fresh
# Debian machine: Debian's packages, then from CRAN the few it does not
# carry. Installs only what is missing, and finds nothing missing in well
# under a second, so it is safe (and cheap) to run before every test run.
set -euo pipefail

packages=(
  r-base-dev        # headers and toolchain for the compiled core
  r-cran-testthat   # test runner
  r-cran-withr      # scoped options and seeds in tests
  r-cran-future     # chunks of a scan on the workers of the user's plan
  r-cran-parallelly # the cores a job may use (honours cluster allocations)
  r-cran-progressr  # progress signalled by the scan, shown by the caller's handler
  r-cran-progress   # the command line's progress bar with rate and time left
  r-cran-ps         # tests: the workers of an interrupted command-line run
  r-cran-data.table # reading and writing delimited text files
  r-cran-optparse   # the command line's options and --help
  r-cran-rcpp       # built against by vcfppR and BEDMatrix (CRAN, below)
  zlib1g-dev libbz2-dev liblzma-dev libcurl4-openssl-dev  # htslib inside vcfppR
  libdeflate-dev    # gzip results blocks of the grouped fit (zlib, above, for --exact's)
  tabix             # bgzip and tabix for the example data and index tests
  r-cran-ggplot2    # the fit and cis-window plots
  r-cran-base64enc  # the study report's figures embedded in its page
  chromium          # tests: the study report loaded in a headless browser
  r-cran-knitr r-cran-rmarkdown pandoc  # building the vignette
  valgrind          # memory checks of the compiled routines (tools/check-valgrind.sh)
  bcftools plink1.9 plink2  # tests: fixtures made with the tools users' files come from
  r-bioc-qvalue     # Storey q-values across genes (Imports: every gene table has them)
  r-bioc-rhtslib    # htslib for the compiled scan engine's VCF/BCF reader (configure; libhts-dev conflicts with libcurl4-openssl-dev)
  r-cran-roxygen2   # developers: man/ and NAMESPACE from the roxygen comments
  r-cran-future.batchtools r-cran-batchtools slurm-wlm munge  # cluster runs and their tests
)

# One query for all of them; a package dpkg has never heard of is missing too.
installed=$(dpkg-query -W -f='${Package} ${Status}\n' "${packages[@]}" 2>/dev/null \
  | awk '$NF == "installed" && $(NF-1) == "ok" { print $1 }' || true)
missing=()
for p in "${packages[@]}"; do
  grep -qxF "$p" <<<"$installed" || missing+=("$p")
done
if [ "${#missing[@]}" -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# Packages Debian does not carry, from CRAN through R's configured
# repositories: vcfppR (VCF/BCF through htslib, region queries), BEDMatrix
# (PLINK 1 .bed, mapped, read on demand), pgenlibr (PLINK 2 .pgen, read on
# demand) and nanoparquet (Parquet results files, exact doubles).
# Found by their directories, without loading them.
Rscript -e 'cran <- c("vcfppR", "BEDMatrix", "pgenlibr", "nanoparquet")' \
  -e 'absent <- cran[!nzchar(vapply(cran, function(p) system.file(package = p), ""))]' \
  -e 'if (length(absent)) install.packages(absent)' \
  -e 'for (p in absent) if (!requireNamespace(p, quietly = TRUE)) stop("could not install ", p)'
