# cisScan() on the compiled engine against its chunked R route (the files
# it wrote before the engine took the scan over), on the same inputs.

# cisScan() with its messages and warnings, under the sequential plan
# that lets it take the engine; `engine` FALSE takes the chunked route.
scanWithConditions <- function(..., engine = TRUE) {
  withr::local_options(morvane.scanEngine = engine)
  localPlan(future::sequential)
  messages <- character()
  warnings <- character()
  rows <- withCallingHandlers(cisScan(...),
    message = function(m) {
      messages <<- c(messages, conditionMessage(m))
      invokeRestart("muffleMessage")
    },
    warning = function(w) {
      warnings <<- c(warnings, conditionMessage(w))
      invokeRestart("muffleWarning")
    })
  list(rows = rows, messages = messages, warnings = warnings)
}

# The engine's file, manifest and conditions at 1, 2 and 4 threads are the
# chunked route's.
expectEngineScan <- function(expression, genotypes, covariates, ext = ".tsv.gz", ...,
                             info = "") {
  dir <- tempfile("engine-scan")
  dir.create(dir)
  on.exit(unlink(dir, recursive = TRUE))
  ref <- file.path(dir, paste0("ref", ext))
  want <- scanWithConditions(expression, genotypes, covariates, ref, ..., engine = FALSE)
  for (threads in c(1L, 2L, 4L)) {
    out <- file.path(dir, paste0("out", threads, ext))
    got <- scanWithConditions(expression, genotypes, covariates, out, ..., threads = threads)
    what <- sprintf("%s, %d threads", info, threads)
    # Messages name the results file.
    got[-1] <- lapply(got[-1], function(x) gsub(out, ref, x, fixed = TRUE))
    expect_identical(got, want, info = what)
    expect_identical(fileBytes(out), fileBytes(ref), info = what)
    expect_identical(file.exists(paste0(out, ".manifest")), file.exists(paste0(ref, ".manifest")),
                     info = what)
    if (file.exists(paste0(ref, ".manifest")))
      expect_identical(fileBytes(paste0(out, ".manifest")), fileBytes(paste0(ref, ".manifest")),
                       info = what)
  }
  invisible(want)
}

# The engine run directly on a study prepared as cisScan() prepares it
# (the bench times its phases this way too): `fit` as threadedScan()
# takes it.
engineScanFiles <- function(expressionFile, genotypeFile, covariateFile, output,
                            threads = 1L, window = 1e6, fit = "batch") {
  ns <- asNamespace("Morvane")
  format <- ns$genotypeFormat(genotypeFile, NULL)
  input <- ns$readExpressionInput(expressionFile, NULL)
  genes <- ns$checkGenes(input$genes, "the expression file's genes")
  covariates <- if (!is.null(covariateFile))
    Morvane::readCovariates(covariateFile, colnames(input$expression))
  geneChrom <- ns$normaliseChrom(genes$chrom)
  genes <- genes[order(match(geneChrom, unique(geneChrom))), , drop = FALSE]
  rownames(genes) <- NULL
  study <- ns$studyFromFiles(input$expression, genes, covariates, genotypeFile, format,
                             NULL, NULL, window, NULL, NULL)
  rows <- seq_len(nrow(study$genes))
  resultsFormat <- ns$resultsFormat(output)
  header <- ns$resultsHeader(names(ns$scanColumns), resultsFormat)
  ns$threadedScan(study, ns$engineChunks(study, rows), output, rows, threads = threads,
                  fit = fit, header = header)
}
