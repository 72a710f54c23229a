# The command line: options parsed with optparse and handed to cisScan();
# every failure becomes one line on standard error and a non-zero status.

commandLineOptions <- function() {
  list(
    optparse::make_option("--expression", metavar = "FILE",
      help = "Expression BED file (#chr start end gene_id, then samples), plain or gzip/bgzip. Required."),
    optparse::make_option("--genotypes", metavar = "FILE",
      help = "Genotypes: VCF/BCF (plain or bgzipped, indexed or not), PLINK .bed or PLINK 2 .pgen (or their prefix), or a variants x samples text matrix with --variant-locations. Required."),
    optparse::make_option("--covariates", metavar = "FILE",
      help = "Covariates x samples text table (first column the names, header the sample IDs). Default: the intercept alone."),
    optparse::make_option("--output", metavar = "FILE",
      help = "Results file to write (tab-separated; gzip when it ends in .gz; Parquet when it ends in .parquet). Written only when the scan succeeds, and never over an input, a link or a device. Required."),
    optparse::make_option("--log-offset", dest = "logOffset", metavar = "C",
      help = "Fit ln(value + C) of the expression values: for counts or expression on its natural scale (TPM, normalised counts), since the model's log is natural (C = 1 is usual for counts; every value + C must be positive). The file is left as it is."),
    optparse::make_option("--log-base", dest = "logBase", metavar = "B",
      help = "The expression values are on a log2 or log10 scale (B = 2 or 10): fitted as ln = value * ln(B), since theta depends on the base of the log."),
    optparse::make_option("--window", type = "double", default = 1e6, metavar = "BASES",
      help = "Largest distance between variant and TSS, in bases, not kb (1 Mb is 1000000) [default %default]."),
    optparse::make_option("--region", metavar = "REGION",
      help = "Scan only the genes whose TSS lies in REGION: chrom or chrom:from-to."),
    optparse::make_option("--gene-locations", dest = "geneLocations", metavar = "FILE",
      help = "With a genes x samples text matrix as --expression: its gene locations (geneId, chrom, tss)."),
    optparse::make_option("--variant-locations", dest = "variantLocations", metavar = "FILE",
      help = "With a variants x samples text matrix as --genotypes: its variant locations (variantId, chrom, pos, ref, alt)."),
    optparse::make_option("--pairs", metavar = "FILE",
      help = "Fit only the gene-variant pairs listed in FILE (a linear mapper's permutation or nominal output, with its header or without one: 19 or 14 columns, gene in column 1 and variant in column 8; an effect-size tool's QTL list; or two columns: gene, variant), matching variants by ID or by chrom:pos:ref:alt in either allele order."),
    optparse::make_option("--nominal-p", dest = "nominalP", metavar = "P",
      help = "Write only the pairs with pValue <= P, the nominal threshold of linear mappers' nominal pass (pairs not fitted are left out too) [default: every pair]. --genes-output still tests every pair; its table is the per-gene top pair."),
    optparse::make_option("--genes-output", dest = "genesOutput", metavar = "FILE",
      help = "Also write one row per gene (top variant, theta, log2 allelic fold change, permutation-adjusted p-value, q-value, nominal threshold) to FILE, from the same pass. Written only when the scan succeeds."),
    optparse::make_option("--independent-output", dest = "independentOutput", metavar = "FILE",
      help = "Also write one row per independent signal of each eGene (forward-backward conditional mapping, then the signals' theta fitted jointly) to FILE; needs --genes-output. Written only when the scan succeeds."),
    optparse::make_option("--max-signals", dest = "maxSignals", metavar = "N", default = "10",
      help = "Most signals per gene for --independent-output [default %default]."),
    optparse::make_option("--gene-table", dest = "geneTable", metavar = "FILE",
      help = "With --independent-output and --chunk: the gene table of the whole run (the parts' --genes-output joined by morvane join --genes), from which the eGenes and the threshold are taken."),
    optparse::make_option("--permutations", metavar = "N|MIN:MAX", default = "1000:10000",
      help = "Permutations per gene for --genes-output. MIN:MAX runs rounds of MIN permutations: a gene stops once 10 permuted statistics have reached its own (it is clearly null), else it runs to MAX. N runs N for every gene. Each permutation scores every variant of the gene's window, so genes with an eQTL, which run to MAX, cost MAX/MIN times a null gene. With the default, --genes-output added 1.2 to 1.6 times the pairs scan's time (three runs) on a study of 358 samples, 53 covariates and 608 genes of 4,400 variants each (188 genes ran to 10000; bench/gene-pass-cost.R), with 1000 it added 0.4 times [default %default]."),
    optparse::make_option("--seed", metavar = "N", default = "1",
      help = "Seed of the permutations (with the gene's identifier, it fixes each gene's permutations) [default %default]."),
    optparse::make_option("--fdr", metavar = "RATE", default = "0.05",
      help = "False discovery rate of the genes' nominal p-value thresholds [default %default]."),
    optparse::make_option("--min-maf", dest = "minMaf", metavar = "FREQ", default = "0",
      help = "Leave out variants whose minor-allele frequency is below FREQ [default %default: none]."),
    optparse::make_option("--min-mac", dest = "minMac", metavar = "COUNT", default = "0",
      help = "Leave out variants whose minor-allele count is below COUNT [default %default: none]."),
    optparse::make_option("--counted-alleles", dest = "countedAlleles", metavar = "FILE",
      help = "With PLINK genotypes: the allele to count for each variant, two columns (variant ID, allele) without a header, e.g. from bcftools query -f '%ID\\t%ALT\\n' on the VCF the files came from. plink1.9 without --keep-allele-order makes the minor allele the counted one (.bim column 5); this counts the VCF's ALT again."),
    optparse::make_option("--plots", metavar = "DIR",
      help = "Also write plots of the genes with the smallest p-values into DIR (created if needed): each gene's cis window, coloured by LD r2 with its lead variant, and the fit of the lead, genotype classes labelled by their alleles."),
    optparse::make_option("--plots-format", dest = "plotsFormat", metavar = "FORMAT", default = "png",
      help = "File format of the --plots files: png, pdf or svg [default %default]."),
    optparse::make_option("--plots-size", dest = "plotsSize", metavar = "SIZE", default = "7x4.5",
      help = "SIZE is WxH: width and height of each plot in inches, at most 50 each [default %default]."),
    optparse::make_option("--plots-dpi", dest = "plotsDpi", metavar = "N", default = "100",
      help = "Resolution of PNG plots in dots per inch [default %default]."),
    optparse::make_option("--plots-genes", dest = "plotsGenes", metavar = "N", default = "10",
      help = "Number of genes plotted [default %default]."),
    optparse::make_option("--exact", action = "store_true", default = FALSE,
      help = "Fit every pair with the literal fit: the bits of the reference fit, the files earlier versions wrote. By default the grouped fit, the same search from sums over the samples that share a genotype value, agrees with it to about 1e-12 at a fraction of the cost, and the file records it."),
    optparse::make_option("--report", metavar = "FILE",
      help = "Also write a study report to FILE: one self-contained HTML page (no network, figures embedded) with the run's inputs, settings (the fit among them), versions and seed, the samples, genes and pairs kept and left out by reason, the QQ plot of the nominal p-values, with --genes-output the adjusted p-values with pi1, eGenes by FDR level and the eGenes' fold changes, and the top genes' plots. Written once the results are in place."),
    optparse::make_option("--threads", metavar = "N",
      help = "Threads of the scan in this process: each reads, fits, formats and compresses its runs of genes, and the file is the same for every N [default: the cores available to this job, as allotted by a cluster scheduler]. To spread a scan over machines, run its parts (--chunk) as jobs of their own."),
    optparse::make_option("--workers", metavar = "N",
      help = "Worker processes running chunks of genes side by side for --pairs, --genes-output and Parquet output, which do not run on threads [default: the cores available to this job, as allotted by a cluster scheduler]."),
    # optparse writes a metavar in capitals, which would make k/K read K/K.
    optparse::make_option("--chunk", metavar = "PART",
      help = "PART is k/K: scan only the k-th of K near-equal parts of the genes, for K independent jobs each writing its own --output; the K files in order hold the whole scan."),
    optparse::make_option("--progress", action = "store_true", default = FALSE,
      help = "Report progress even when standard error is not a terminal (on a terminal it is shown unless --quiet)."),
    optparse::make_option("--quiet", action = "store_true", default = FALSE,
      help = "Print nothing but errors.")
  )
}

#' Run the command line
#'
#' The function behind the `morvane` executable installed with the package
#' (in `system.file("exec", "morvane", package = "Morvane")`): parses the
#' arguments, runs [cisScan()] and returns the exit status. `morvane --help`
#' lists the options. Errors are reported as one line on standard error
#' with status 1; bad usage gives status 2; an interrupt (Ctrl-C) stops the
#' scan at the next compiled call, removes the unfinished results file and
#' gives status 130. SIGTERM (sent by `scancel`, a scheduler's time limit or
#' `kill`) does the same with status 143.
#'
#' The scan runs on `--workers` local processes (by default the cores that
#' [parallelly::availableCores()] allots this job) and restores the caller's
#' future plan when it ends. Progress is shown on standard error when it is
#' a terminal, or always with `--progress`, never with `--quiet`.
#'
#' @param args Character vector of command-line arguments.
#' @return The exit status, 0 on success.
#' @examples
#' runCommandLine("--help")
#'
#' # The scan of one region of the bundled study, with plots.
#' files <- system.file("extdata", package = "Morvane")
#' if (requireNamespace("vcfppR", quietly = TRUE)) {
#'   out <- tempfile(fileext = ".tsv.gz")
#'   plots <- tempfile("plots")
#'   runCommandLine(c("--expression", file.path(files, "expression.bed.gz"),
#'                    "--genotypes", file.path(files, "genotypes.vcf.gz"),
#'                    "--covariates", file.path(files, "covariates.txt"),
#'                    "--region", "chr2:1-300000", "--output", out,
#'                    "--plots", plots))
#'   dir(plots)
#' }
#' @export
runCommandLine <- function(args = commandArgs(trailingOnly = TRUE)) {
  args <- as.character(args)
  if (length(args) && args[1] == "join") return(runJoinCommand(args[-1]))
  commandOutcome(scanCommand(args), "no results file was written")$status
}

# The scan the arguments ask for, with its closing messages. Bad usage is an
# error of class morvane_error_usage, raised before anything is read.
scanCommand <- function(args) {
  parser <- optparse::OptionParser(
    usage = "morvane --expression FILE --genotypes FILE [--covariates FILE] --output FILE [options]\n       morvane join --output FILE PART... (see morvane join --help)",
    description = "Fits theta = b1/b0 of y = log(b0 + b1 x) + covariates for every gene-variant pair within the cis window and writes one row per pair.",
    option_list = commandLineOptions(), add_help_option = TRUE)
  usage <- function(message) stopUsage("%s (see morvane --help)", message)
  asUsage <- function(value, message) checkedUsage(value, usage, message)
  opts <- parseCommandLine(parser, args, seeHelp = "morvane --help")
  if (isTRUE(opts$help)) {
    # A reader that stops early (morvane --help | head) closes the pipe: the
    # rest of the help is not wanted, and that is no error.
    tryCatch(optparse::print_help(parser), error = function(e) NULL)
    return(invisible(NULL))
  }
  # optparse hands back the text when it cannot convert it.
  window <- opts$window
  opts$window <- asUsage(checkWindow(suppressWarnings(as.numeric(window))),
    sprintf("--window must be a non-negative number of bases, not \"%s\"",
            paste(window, collapse = " ")))
  missing <- setdiff(c("expression", "genotypes", "output"), names(opts))
  if (length(missing))
    usage(sprintf("missing --%s", paste(missing, collapse = ", --")))
  workers <- if (is.null(opts$workers)) availableWorkers() else
    suppressWarnings(as.numeric(opts$workers))
  asUsage(checkWhole(workers, 1, 1024, "workers", "from 1 to 1024"),
          "--workers must be a whole number from 1 to 1024")
  part <- asUsage(parseChunkPart(opts$chunk),
                  "--chunk must be k/K with whole numbers 1 <= k <= K")
  threads <- if (is.null(opts$threads)) availableWorkers() else
    suppressWarnings(as.numeric(opts$threads))
  asUsage(checkThreads(threads), "--threads must be a whole number from 1 to 1024")
  # Before anything is read: where this run writes must hold no input.
  inputs <- scanInputs(opts$expression, opts$genotypes, opts$covariates,
                       opts$geneLocations, opts$variantLocations,
                       opts$countedAlleles)
  if (!is.null(opts$pairs)) inputs <- c(inputs, "pairs file" = opts$pairs)
  checkOutputPath(opts$output, inputs)
  plotSettings <- checkPlotOptions(opts, args)
  if (!is.null(opts$plots)) checkPlotDir(opts$plots, opts$output, inputs)
  if (!is.null(opts$genesOutput))
    checkOutputPath(opts$genesOutput, c(inputs, "results file" = opts$output),
                    what = "genes file")
  independent <- independentUsage(opts, part, inputs, usage)
  if (!is.null(opts$report)) {
    checkOutputPath(opts$report, c(inputs, "results file" = opts$output,
                                   "genes file" = opts$genesOutput,
                                   "independent signals file" = opts$independentOutput,
                                   "gene table" = opts$geneTable),
                    what = "report")
    if (!is.null(opts$plots) && resolvedPath(opts$plots) == resolvedPath(opts$report))
      usage("--report and --plots name the same path")
  }
  terminal <- isatty(stderr())
  permutations <- suppressWarnings(as.numeric(strsplit(opts$permutations, ":", fixed = TRUE)[[1]]))
  asUsage(checkPermutations(permutations),
          "--permutations must be N or MIN:MAX, whole numbers with 1 <= MIN <= MAX <= 1048576")
  numbers <- suppressWarnings(as.numeric(c(seed = opts$seed, fdr = opts$fdr,
                                           minMaf = opts$minMaf, minMac = opts$minMac)))
  asUsage(checkSeed(numbers[1]), "--seed must be a whole number")
  asUsage(checkRate(numbers[2], "fdr"), "--fdr must be a rate between 0 and 1")
  asUsage(checkAlleleFilters(numbers[3], numbers[4]),
          c(minMaf = "--min-maf must be a frequency from 0 to 0.5",
            minMac = "--min-mac must be a non-negative count"))
  logOffset <- if (!is.null(opts$logOffset)) suppressWarnings(as.numeric(opts$logOffset))
  asUsage(expressionTransform(logOffset = logOffset),
          "--log-offset must be a non-negative number")
  logBase <- if (!is.null(opts$logBase)) suppressWarnings(as.numeric(opts$logBase))
  asUsage(expressionTransform(logBase = logBase), "--log-base must be 2 or 10")
  nominalP <- if (!is.null(opts$nominalP)) suppressWarnings(as.numeric(opts$nominalP))
  asUsage(checkPThreshold(nominalP),
          "--nominal-p must be a p-value threshold above 0 and at most 1")
  asUsage(expressionTransform(logOffset, logBase),
          "give --log-offset for values on their natural scale or --log-base for values on a log scale, not both")
  scan <- function() cisScan(opts$expression, opts$genotypes, opts$covariates,
                             opts$output, window = opts$window, region = opts$region,
                             geneLocations = opts$geneLocations,
                             variantLocations = opts$variantLocations,
                             countedAlleles = opts$countedAlleles,
                             part = part, genesOutput = opts$genesOutput,
                             pairs = opts$pairs,
                             permutations = permutations, seed = numbers[1],
                             fdr = numbers[2], minMaf = numbers[3],
                             minMac = numbers[4], logOffset = logOffset,
                             logBase = logBase, pThreshold = nominalP, fit = fit,
                             independentOutput = opts$independentOutput,
                             maxSignals = independent, geneTable = opts$geneTable,
                             report = opts$report, threads = threads)
  fit <- if (opts$exact) "literal" else "grouped"
  used <- workers
  # The scan alone runs on threads: no workers are set up for it.
  threaded <- scanRunsOnEngine(opts$pairs, opts$genesOutput, opts$output, opts$report,
                               plan = future::sequential)
  commandRun$args <- args
  on.exit(commandRun$args <- NULL)
  run <- function() {
    if (!is.null(opts$plots)) preparePlotDir(opts$plots)
    rows <- withLocalWorkers(if (threaded) 1 else workers, {
      used <<- future::nbrOfWorkers()
      if (!opts$quiet && (terminal || opts$progress))
        withProgressShown(terminal, scan()) else scan()
    })
    if (!is.null(opts$plots)) {
      plots <- plotTopGenes(opts$output, opts$plots, opts$expression,
                            opts$genotypes, opts$covariates, opts$geneLocations,
                            opts$variantLocations, top = plotSettings$genes,
                            countedAlleles = opts$countedAlleles,
                            transform = expressionTransform(logOffset, logBase),
                            format = plotSettings$format,
                            size = plotSettings$size, dpi = plotSettings$dpi)
      message(sprintf("Wrote %d plots to %s", length(plots), opts$plots))
    }
    rows
  }
  rows <- if (opts$quiet) suppressMessages(run()) else run()
  if (!opts$quiet)
    message(sprintf("Wrote %.0f result rows to %s with %d %s%s (%s fit)",
                    rows, opts$output, if (threaded) threads else used,
                    if (threaded) "thread" else "worker",
                    if ((if (threaded) threads else used) == 1) "" else "s", fit))
  if (!opts$quiet && !is.null(opts$genesOutput))
    message(sprintf("Wrote the gene-level results to %s", opts$genesOutput))
  if (!opts$quiet && !is.null(opts$independentOutput))
    message(sprintf("Wrote the independent signals to %s", opts$independentOutput))
  if (!opts$quiet && !is.null(opts$report))
    message(sprintf("Wrote the study report to %s", opts$report))
  invisible(rows)
}

# One line on standard error; the status to exit with.
failCommand <- function(status, message) {
  cat(sprintf("morvane: %s\n", oneLine(message)), file = stderr())
  status
}

# The parsed options; what optparse could not parse is bad usage, with a
# pointer to `seeHelp`.
parseCommandLine <- function(parser, args, positional = FALSE, seeHelp) {
  tryCatch(
    suppressWarnings(optparse::parse_args(parser, args = args,
                                          positional_arguments = positional,
                                          print_help_and_exit = FALSE)),
    error = function(e) stopUsage("%s (see %s)", sub("^.*getopt\\([^)]*\\) *: *", "",
                                                    conditionMessage(e)), seeHelp))
}
