# What a scan from files tells the user about the reach of its windows:
# a window too small to be meant in bases, the genes left without a
# variant in reach, and why nothing at all was in reach.

# A window under 10 kb and under a tenth of the typical distance between
# neighbouring genes (the median of at least ten) is most likely a length
# in kb or Mb typed as bases.
warnSmallWindow <- function(genes, window) {
  if (window >= 1e4) return(invisible())
  gaps <- unlist(lapply(split(genes$tss, normaliseChrom(genes$chrom)),
                        function(tss) diff(sort(tss))))
  if (length(gaps) < 10) return(invisible())
  typical <- stats::median(gaps)
  if (window < typical / 10)
    warnMorvane("a cis window of %.0f bases is unusually small, under a tenth of the typical distance between neighbouring genes (%.0f bases): the window is in bases (cis scans usually take 1 Mb, window = 1e6 or --window 1000000)",
                window, typical, kind = "small_window")
  invisible()
}

# The message counting the genes, on chromosomes the genotypes hold, with
# no variant within the window (they have no rows in the results file).
reportEmptyWindows <- function(genes, nVariants, held, window) {
  onHeld <- normaliseChrom(genes$chrom) %in% normaliseChrom(held)
  empty <- sum(onHeld & nVariants == 0)
  if (empty && empty < nrow(genes))
    message(sprintf("%d of the %d genes have no variant within %.0f bases of their TSS, so they have no pairs",
                    empty, nrow(genes), window))
  invisible()
}

# The error of a scan without a single pair in reach: the chromosome names
# when no gene lies on a chromosome of the genotypes, else the window.
stopNothingInReach <- function(genes, held, window) {
  if (!any(normaliseChrom(genes$chrom) %in% normaliseChrom(held)))
    stopFile(NULL, "no gene has a variant within its cis window: check that the files use the same chromosome names and coordinates")
  stopFile(NULL, "no gene has a variant within %.0f bases of its TSS: %s", window,
            if (window < 1e4) "the window is in bases (1 Mb is window = 1e6, --window 1000000)"
            else "check that the files use the same coordinates (genome build)")
}
