# Plots of the strongest genes of a finished scan, for the command line's
# --plots option: each gene's cis window and the fit of its best variant.

# Reads the results file back, takes the `top` genes with the smallest
# converged p-values, and writes two PNG files per gene into `dir`. Only the
# plotted variants are read from the genotype file. Returns the paths.
plotTopGenes <- function(output, dir, expressionFile, genotypeFile,
                         covariateFile = NULL, geneLocations = NULL,
                         variantLocations = NULL, top = 10,
                         countedAlleles = NULL, transform = NULL) {
  results <- readResultsFile(output)
  fitted <- results[results$converged %in% TRUE & is.finite(results$pValue), ,
                    drop = FALSE]
  fitted <- fitted[order(fitted$pValue), , drop = FALSE]
  best <- utils::head(fitted[!duplicated(fitted$geneId), , drop = FALSE], top)
  if (!nrow(best)) {
    message("No converged fit to plot")
    return(invisible(character()))
  }
  preparePlotDir(dir)
  input <- readExpressionInput(expressionFile, geneLocations)
  # On the scale the scan fitted (see expressionTransform()); a value
  # without a log belongs to a sample the scan did not use.
  input$expression <- logExpression(input$expression, transform, 1L, strict = FALSE)
  samples <- colnames(input$expression)
  covariates <- if (!is.null(covariateFile)) readCovariates(covariateFile, samples)

  protected <- c(scanInputs(expressionFile, genotypeFile, covariateFile,
                            geneLocations, variantLocations, countedAlleles),
                 "results file" = output)
  genotypes <- plottedGenotypes(best, genotypeFile, samples, variantLocations,
                                countedAlleles)
  written <- character()
  for (i in seq_len(nrow(best))) {
    pair <- best[i, ]
    g <- genotypes[[i]]
    stem <- file.path(dir, sprintf("%02d-%s", i, safeFileName(pair$geneId)))
    files <- paste0(stem, c("-window.png", "-fit.png"))
    savePng(plotCisWindow(results, pair$geneId), files[1], protected)
    savePng(plotFit(input$expression, g$genotypes, covariates, pair$geneId,
                    pair$variantId), files[2], protected)
    written <- c(written, files)
  }
  invisible(written)
}

# The genotypes of each plotted variant (as readGenotypes() gives them),
# with the file opened and checked once: by region where it can be read so,
# else read whole once.
plottedGenotypes <- function(best, genotypeFile, samples, variantLocations,
                             countedAlleles) {
  format <- genotypeFormat(genotypeFile, variantLocations)
  checkCountedAlleles(countedAlleles, format)
  regions <- sprintf("%s:%.0f-%.0f", best$chrom, best$pos, best$pos)
  if (readsByRegion(genotypeFile, format)) {
    opened <- regionFile(genotypeFile, genotypeFile, format, samples, countedAlleles)
    return(lapply(regions, function(region) publicGenotypes(readGenotypeDosage(
      genotypeFile, region, opened$samples, variantLocations, format,
      checkedForRegion(opened$checked, region), countedAlleles))))
  }
  whole <- readGenotypeDosage(genotypeFile, NULL, samples, variantLocations, format)
  lapply(regions, function(region) {
    at <- inRegion(parseRegion(region), whole$variants$chrom, whole$variants$pos)
    variants <- whole$variants[at, , drop = FALSE]
    rownames(variants) <- NULL
    publicGenotypes(list(dosage = whole$dosage[, at, drop = FALSE], variants = variants))
  })
}

preparePlotDir <- function(dir) {
  if (!is.character(dir) || length(dir) != 1 || is.na(dir) || dir == "")
    stopArgument("the plot directory must be one path")
  if (file.exists(dir) && !dir.exists(dir))
    stopFiles("cannot write plots into %s: it is a file", dir)
  if (!dir.exists(dir) && !dir.create(dir, recursive = TRUE, showWarnings = FALSE))
    stopFiles("cannot create the plot directory %s", dir)
}

# Identifiers come from input files: keep them to one harmless path
# component.
safeFileName <- function(id) gsub("[^A-Za-z0-9._-]", "_", id)

# Drawn under a temporary name beside `path` and renamed: a link found
# under the plot's name is replaced, never written through.
savePng <- function(plot, path, protected = character()) {
  checkOutputPath(path, protected, "plot file")
  partial <- tempfile(".plot-", tmpdir = dirname(path), fileext = ".png")
  on.exit(unlink(partial))
  ggplot2::ggsave(partial, plot, width = 7, height = 4.5, dpi = 100)
  if (!file.rename(partial, path))
    stopFile(path, "cannot move the finished plot into place")
}
