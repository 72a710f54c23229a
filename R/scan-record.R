# What a scan's report says of the run besides its tables: the inputs as
# they were read, the settings and the command, the versions of R and of
# the packages that did the work, and, gathered chunk by chunk, the
# samples, genes and pairs kept and left out, with the nominal p-values.

# The command line being run, if any, for the record of the scan it starts
# (set by scanCommand()).
commandRun <- new.env(parent = emptyenv())

# The record of a scan, started before anything is read: add(value) takes
# each chunk's value in turn (see scanChunk()), tag() marks its blocks with
# their gene and best p-value and keep() sees each block as it is written,
# keeping those of the `top` genes with the smallest p-value; finish(study,
# inPart, pairs) adds the study's samples and genes at the end, result() is
# the whole record, with `topRows` those genes' rows as the file has them.
scanRecorder <- function(inputs, settings, format, top = reportTopGenes) {
  record <- list(started = Sys.time(), inputs = inputFacts(inputs),
                 settings = settings, command = commandRun$args,
                 workers = future::nbrOfWorkers(), versions = packageVersions())
  pValues <- list()
  skipped <- integer()
  notConverged <- 0
  kept <- list()
  current <- NULL
  tag <- function(blocks, genes, best) {
    for (k in seq_along(blocks)) {
      blocks[[k]]$gene <- genes[k]
      blocks[[k]]$best <- best[k]
    }
    blocks
  }
  # A gene's blocks come one after another: it is judged once the next
  # gene's begin. Ties go to the gene written first, as in topGenePlots().
  judge <- function() {
    if (is.null(current) || is.na(current$best)) return(invisible(NULL))
    worst <- if (length(kept)) max(vapply(kept, `[[`, 0, "best")) else Inf
    if (length(kept) < top || current$best < worst) {
      kept[[length(kept) + 1L]] <<- current
      if (length(kept) > top) {
        bests <- vapply(kept, `[[`, 0, "best")
        drop <- max(which(bests == max(bests)))
        kept[[drop]] <<- NULL
      }
    }
    invisible(NULL)
  }
  keep <- function(block) {
    if (is.null(current) || current$gene != block$gene) {
      judge()
      current <<- list(gene = block$gene, best = NA_real_, blocks = list())
    }
    current$blocks[[length(current$blocks) + 1L]] <<- block
    if (!is.na(block$best) && (is.na(current$best) || block$best < current$best))
      current$best <<- block$best
    invisible(NULL)
  }
  add <- function(value) {
    pValues[[length(pValues) + 1L]] <<- value$pValues
    skipped <<- addSkipCounts(skipped, value$skipped)
    notConverged <<- notConverged + value$notConverged
    invisible(NULL)
  }
  finish <- function(study, inPart, pairs) {
    genes <- study$genes[inPart, , drop = FALSE]
    held <- normaliseChrom(genes$chrom) %in% normaliseChrom(study$genotypes$chromosomes)
    nVariants <- study$nVariants[inPart]
    record$samples <<- study$sampleLoss
    record$genes <<- c(scanned = nrow(genes), absentChromosome = sum(!held),
                       emptyWindow = sum(held & nVariants == 0),
                       missingExpression = sum(apply(
                         is.na(study$expression[, inPart, drop = FALSE]), 2, any)))
    # `pairs`: rows (every pair of the results before any nominal cut, the
    # pairs not fitted included), leftOut by the filters, written.
    record$pairs <<- c(inReach = pairs[["rows"]] + pairs[["leftOut"]],
                       leftOut = pairs[["leftOut"]],
                       fitted = pairs[["rows"]] - sum(skipped),
                       notConverged = notConverged, written = pairs[["written"]])
    record$skipped <<- skipped
    record$pValues <<- unlist(pValues, use.names = FALSE)
    judge()
    order <- order(vapply(kept, `[[`, 0, "gene"))
    record$topRows <<- decodeBlocks(unlist(lapply(kept[order], `[[`, "blocks"),
                                           recursive = FALSE), format)
    record$finished <<- Sys.time()
    invisible(NULL)
  }
  list(add = add, tag = tag, keep = keep, finish = finish, result = function() record)
}

# The rows of results blocks (see encodeResults()), read from their bytes
# as from the file they make, each column of its declared type.
decodeBlocks <- function(blocks, format) {
  if (!length(blocks)) return(asTable(scanColumns))
  if (format == "parquet") return(bindRows(lapply(blocks, `[[`, "data")))
  bytes <- lapply(blocks, function(b)
    if (format == "gzip") memDecompress(b$data, "gzip") else b$data)
  columns <- blocks[[1]]$columns
  data.table::fread(text = rawToChar(unlist(bytes, use.names = FALSE)), header = FALSE,
                    col.names = columns, sep = "\t", na.strings = c("NA", ""),
                    colClasses = unname(vapply(scanColumns[columns], function(x) class(x)[1], "")),
                    data.table = FALSE, showProgress = FALSE, nThread = 1)
}

# Role, path, size and time of last change of each input file there is
# (indexes and PLINK files beside the named ones included).
inputFacts <- function(inputs) {
  inputs <- inputs[file.exists(inputs) & !dir.exists(inputs)]
  inputs <- inputs[!duplicated(normalizePath(inputs))]
  info <- file.info(inputs, extra_cols = FALSE)
  data.frame(role = names(inputs), path = normalizePath(inputs), size = info$size,
             changed = format(info$mtime, "%Y-%m-%d %H:%M:%S %Z"),
             stringsAsFactors = FALSE, row.names = NULL)
}

# The versions of R and of the packages a scan may use ("not installed"
# for a reader the run had no need of).
packageVersions <- function() {
  packages <- c("Morvane", "data.table", "future", "qvalue", "ggplot2",
                "vcfppR", "BEDMatrix", "pgenlibr", "nanoparquet")
  versions <- vapply(packages, function(p)
    if (nzchar(system.file(package = p))) as.character(utils::packageVersion(p))
    else "not installed", "")
  c(R = paste(R.version$major, R.version$minor, sep = "."),
    platform = R.version$platform, versions)
}
