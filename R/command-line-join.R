# `morvane join`: the results file of a whole scan from those of its K parts,
# as the last step of a cluster array job.

runJoinCommand <- function(args) {
  commandOutcome(joinCommand(args), "no joined file was written")$status
}

joinCommand <- function(args) {
  parser <- optparse::OptionParser(
    usage = "morvane join --output FILE [--genes [--fdr RATE]] PART...",
    description = "Writes the results file of a whole scan from the results files of its K parts (the runs with --chunk 1/K ... K/K), placed by the manifest beside each part (PART.manifest). Writes nothing when a part is missing, damaged, given twice, of another scan or without its manifest, and never changes a part.",
    option_list = list(
      optparse::make_option("--output", metavar = "FILE",
        help = "Joined results file to write (gzip when it ends in .gz). Required."),
      optparse::make_option("--genes", action = "store_true", default = FALSE,
        help = "The parts are gene tables (--genes-output): their q-values and nominal thresholds are computed over all genes."),
      optparse::make_option("--independent", action = "store_true", default = FALSE,
        help = "The parts are tables of independent signals (--independent-output), each made with --gene-table from the whole run."),
      optparse::make_option("--fdr", metavar = "RATE", default = "0.05",
        help = "With --genes: the false discovery rate of the nominal thresholds [default %default]."),
      optparse::make_option("--quiet", action = "store_true", default = FALSE,
        help = "Print nothing but errors.")),
    add_help_option = TRUE)
  usage <- function(message) stopUsage("join: %s (see morvane join --help)", message)
  parsed <- parseCommandLine(parser, args, positional = TRUE, seeHelp = "morvane join --help")
  opts <- parsed$options
  if (isTRUE(opts$help)) {
    optparse::print_help(parser)
    return(invisible(NULL))
  }
  if (is.null(opts$output)) usage("missing --output")
  if (!length(parsed$args)) usage("no parts given")
  fdr <- checkedUsage(checkRate(suppressWarnings(as.numeric(opts$fdr)), "fdr"),
                      usage, "--fdr must be a rate between 0 and 1")
  if (opts$genes && opts$independent) usage("--genes and --independent are different kinds of parts")
  rows <- joinResults(parsed$args, opts$output, opts$genes, fdr, opts$independent)
  if (!opts$quiet)
    message(sprintf("Joined %d parts, %.0f result rows, into %s",
                    length(parsed$args), rows, opts$output))
  invisible(rows)
}
