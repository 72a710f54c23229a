# The command line's --plots-* options: the format, size, resolution and
# number of genes of the --plots files, checked before anything is read.

# list(format, size = c(width, height) in inches, dpi, genes); bad values,
# or --plots-* without --plots, are usage errors.
checkPlotOptions <- function(opts, args) {
  usage <- function(...) stopUsage("%s (see morvane --help)", sprintf(...))
  given <- unique(sub("=.*$", "", grep("^--plots-", args, value = TRUE)))
  if (is.null(opts$plots) && length(given))
    usage("%s needs --plots DIR", given[1])
  format <- opts$plotsFormat
  if (!format %in% plotFormats)
    usage("--plots-format must be one of %s, not \"%s\"",
          paste(plotFormats, collapse = ", "), format)
  size <- suppressWarnings(as.numeric(strsplit(opts$plotsSize, "x", fixed = TRUE)[[1]]))
  if (length(size) != 2 || anyNA(size) || any(size <= 0) || any(size > 50))
    usage("--plots-size must be WxH, width and height in inches from 0 to 50 (e.g. 7x4.5), not \"%s\"",
          opts$plotsSize)
  dpi <- suppressWarnings(as.numeric(opts$plotsDpi))
  if (length(dpi) != 1 || is.na(dpi) || dpi != round(dpi) || dpi < 10 || dpi > 2400)
    usage("--plots-dpi must be a whole number from 10 to 2400, not \"%s\"", opts$plotsDpi)
  genes <- suppressWarnings(as.numeric(opts$plotsGenes))
  if (length(genes) != 1 || is.na(genes) || genes != round(genes) || genes < 1 ||
      genes > 1e6)
    usage("--plots-genes must be a whole number of genes from 1, not \"%s\"",
          opts$plotsGenes)
  if (!is.null(opts$plots)) checkPlotFormat(format)
  list(format = format, size = size, dpi = dpi, genes = genes)
}
