# Plots of the strongest genes of a finished scan, for the command line's
# --plots options: each gene's cis window, coloured by LD with its lead
# variant, and the fit of that variant.

# Reads the results file back, takes the `top` genes with the smallest
# converged p-values, and writes two plot files per gene into `dir`, in
# `format` (png, pdf or svg) at `size` (width and height in inches) and, for
# PNG, `dpi`. Returns the paths.
plotTopGenes <- function(output, dir, expressionFile, genotypeFile,
                         covariateFile = NULL, geneLocations = NULL,
                         variantLocations = NULL, top = 10,
                         countedAlleles = NULL, transform = NULL,
                         format = "png", size = c(7, 4.5), dpi = 100) {
  plots <- topGenePlots(readResultsFile(output), expressionFile, genotypeFile,
                        covariateFile, geneLocations, variantLocations, top,
                        countedAlleles, transform)
  if (!length(plots)) {
    message("No converged fit to plot")
    return(invisible(character()))
  }
  preparePlotDir(dir)
  protected <- c(scanInputs(expressionFile, genotypeFile, covariateFile,
                            geneLocations, variantLocations, countedAlleles),
                 "results file" = output)
  written <- character()
  for (i in seq_along(plots)) {
    stem <- file.path(dir, sprintf("%02d-%s", i, safeFileName(plots[[i]]$geneId)))
    files <- paste0(stem, c("-window.", "-fit."), format)
    savePlot(plots[[i]]$window, files[1], protected, size, dpi)
    savePlot(plots[[i]]$fit, files[2], protected, size, dpi)
    written <- c(written, files)
  }
  invisible(written)
}

# The plots of the `top` genes of a results table (a results file's rows,
# as read back), strongest first: for each, list(geneId, variantId, window,
# fit); none when no fit converged. Only the plotted windows are read from
# the genotype file, for the LD of each window's variants with its lead;
# genes are named when the expression file names them, and the lead's
# genotype classes by the alleles of the results file.
topGenePlots <- function(results, expressionFile, genotypeFile, covariateFile,
                         geneLocations, variantLocations, top, countedAlleles,
                         transform = NULL) {
  fitted <- results[results$converged %in% TRUE & is.finite(results$pValue), ,
                    drop = FALSE]
  fitted <- fitted[order(fitted$pValue), , drop = FALSE]
  best <- utils::head(fitted[!duplicated(fitted$geneId), , drop = FALSE], top)
  if (!nrow(best)) return(list())
  input <- readExpressionInput(expressionFile, geneLocations)
  # On the scale the scan fitted (see expressionTransform()); a value
  # without a log belongs to a sample the scan did not use.
  input$expression <- logExpression(input$expression, transform, 1L, strict = FALSE)
  samples <- colnames(input$expression)
  covariates <- if (!is.null(covariateFile)) readCovariates(covariateFile, samples)
  names <- input$genes$geneName[match(best$geneId, input$genes$geneId)]
  genotypes <- plottedGenotypes(windowRegions(results, best), genotypeFile,
                                samples, variantLocations, countedAlleles)
  lapply(seq_len(nrow(best)), function(i) {
    pair <- best[i, ]
    g <- genotypes[[i]]$genotypes
    # A text matrix's locations may leave the alleles out.
    alleles <- as.character(c(pair$ref, pair$alt))
    if (length(alleles) != 2 || anyNA(alleles) || !all(nzchar(alleles))) alleles <- NULL
    list(geneId = pair$geneId, variantId = pair$variantId,
         window = plotCisWindow(results, pair$geneId, g, names[i]),
         fit = plotFit(input$expression, g, covariates, pair$geneId,
                       pair$variantId, alleles, names[i]))
  })
}

# The region of each plotted gene's drawn variants.
windowRegions <- function(results, best) {
  vapply(seq_len(nrow(best)), function(i) {
    pos <- results$pos[results$geneId == best$geneId[i]]
    sprintf("%s:%.0f-%.0f", best$chrom[i], min(pos), max(pos))
  }, "")
}

# The genotypes of each region (as readGenotypes() gives them), with the
# file opened and checked once: by region where it can be read so, else
# read whole once.
plottedGenotypes <- function(regions, genotypeFile, samples, variantLocations,
                             countedAlleles) {
  format <- genotypeFormat(genotypeFile, variantLocations)
  checkCountedAlleles(countedAlleles, format)
  if (readsByRegion(genotypeFile, format)) {
    opened <- regionFile(genotypeFile, genotypeFile, format, samples, countedAlleles)
    return(lapply(regions, function(region) publicGenotypes(readGenotypeDosage(
      genotypeFile, region, opened$samples, variantLocations, format,
      openedForRegion(opened$opened, region), countedAlleles))))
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
    stopArgument(NULL, "the plot directory must be one path")
  if (file.exists(dir) && !dir.exists(dir))
    stopFile(NULL, "cannot write plots into %s: it is a file", dir)
  if (!dir.exists(dir) && !dir.create(dir, recursive = TRUE, showWarnings = FALSE))
    stopFile(NULL, "cannot create the plot directory %s", dir)
}

# Identifiers come from input files: keep them to one harmless path
# component.
safeFileName <- function(id) gsub("[^A-Za-z0-9._-]", "_", id)

# The plot formats and their devices. SVG uses R's own cairo device, so
# that no further package is needed; R built without cairo cannot write it.
plotFormats <- c("png", "pdf", "svg")

plotDevice <- function(format) {
  switch(format, png = "png", pdf = "pdf", svg = grDevices::svg)
}

checkPlotFormat <- function(format) {
  if (format == "svg" && !capabilities("cairo"))
    stopArgument(NULL, "SVG plots need R with cairo support, which this R lacks (capabilities(\"cairo\")); write PDF or PNG")
  format
}

# Drawn in the session's temporary directory (a graphics device reports a
# full disk only on standard error, if at all), checked whole, then copied
# to a temporary name beside `path` through a checked stream and renamed:
# a link found under the plot's name is replaced, never written through.
# `size`: width and height in inches; `dpi` counts for PNG only.
savePlot <- function(plot, path, protected = character(), size = c(7, 4.5),
                     dpi = 100) {
  checkOutputPath(path, protected, "plot file")
  format <- sub("^.*\\.", "", basename(path))
  drawn <- tempfile("morvane-plot-", fileext = paste0(".", format))
  on.exit(unlink(drawn))
  ggplot2::ggsave(drawn, plot, device = plotDevice(format), width = size[1],
                  height = size[2], units = "in", dpi = dpi)
  staged <- stagedFile(path, "plot file", recorded = FALSE)
  if (!isWholePlot(drawn, format)) staged$fail("the plot could not be drawn in full")
  stream <- stagedStream(staged)
  on.exit(stream$abort(), add = TRUE)
  stream$put(readBin(drawn, "raw", file.size(drawn)))
  stream$finish()$commit()
}
