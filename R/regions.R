# Genomic regions "chrom" or "chrom:from-to" (1-based, inclusive), as users
# write them on the command line and as readers query them.

parseRegion <- function(region) {
  if (is.null(region)) return(NULL)
  if (!is.character(region) || length(region) != 1 || is.na(region))
    stopArgument("region", "must be one string such as \"chr1\" or \"chr1:1000000-2000000\"")
  text <- gsub(",", "", trimws(region))
  parts <- regmatches(text, regexec("^([^:[:space:]]+)(:([0-9]+)-([0-9]+))?$", text))[[1]]
  if (!length(parts))
    stopArgument(NULL, "region \"%s\" is not of the form \"chrom\" or \"chrom:from-to\"", region)
  from <- if (nzchar(parts[4])) as.numeric(parts[4]) else 1
  to <- if (nzchar(parts[5])) as.numeric(parts[5]) else Inf
  if (from < 1 || to < from)
    stopArgument(NULL, "region \"%s\" must have 1 <= from <= to", region)
  list(chrom = parts[2], from = from, to = to)
}

# Which of `chrom`/`pos` lie in a parsed region; chromosome names are
# compared without a leading "chr", as everywhere else.
inRegion <- function(region, chrom, pos) {
  if (is.null(region)) return(rep(TRUE, length(chrom)))
  normaliseChrom(chrom) == normaliseChrom(region$chrom) &
    pos >= region$from & pos <= region$to
}

# The region written with the file's own name for the chromosome (as its
# index spells it), for an indexed query; NULL when the file has no such
# chromosome.
regionQuery <- function(region, contigs) {
  hit <- contigs[!is.na(contigs) &
                   normaliseChrom(contigs) == normaliseChrom(region$chrom)]
  if (!length(hit)) return(NULL)
  if (is.infinite(region$to)) return(hit[1])
  sprintf("%s:%.0f-%.0f", hit[1], region$from, region$to)
}
