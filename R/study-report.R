# A scan's report (`report =` of cisScan(), `--report`): one HTML page that
# tells at a glance whether the study behaved, from the record of the run
# (see scanRecorder()), with the rows of its top genes, and its gene table.

# Genes whose fit and window plots the report shows.
reportTopGenes <- 5

# FDR levels of the eGene table, besides the run's own.
reportFdrLevels <- c(0.01, 0.05, 0.1, 0.2)

# Writes the report of a finished scan to `path`. `genes`: the gene table
# (NULL without the gene-level pass); `scan`: what the plots need to read
# the inputs again (see topGenePlots()).
writeScanReport <- function(path, record, genes, scan) {
  # The scan has said what it had to of these inputs already.
  top <- suppressMessages(topGenePlots(
    record$topRows, scan$expressionFile, scan$genotypeFile,
    scan$covariateFile, scan$geneLocations, scan$variantLocations, reportTopGenes,
    scan$countedAlleles, scan$transform))
  s <- record$settings
  title <- sprintf("Morvane scan of %s", basename(scan$expressionFile))
  sections <- c(
    glanceSection(record, genes, s),
    runSection(record),
    samplesSection(record),
    pairsSection(record, s),
    nominalSection(record$pValues, s),
    geneLevelSection(genes, s),
    topGenesSection(top, genes, s))
  writeHtmlFile(htmlPage(title, sections), path)
}

glanceSection <- function(record, genes, s) {
  n <- record$samples
  pairs <- record$pairs
  items <- c(
    sprintf("%s of the %s expression samples used", countText(n[["kept"]]),
            countText(n[["expression"]])),
    sprintf("%s genes scanned, %s pairs fitted", countText(record$genes[["scanned"]]),
            countText(pairs[["fitted"]])),
    if (length(record$pValues) > 1 && is.null(s$pairs))
      sprintf("genomic inflation of the nominal p-values: %.3f",
              genomicInflation(record$pValues)),
    if (!is.null(genes) && is.null(s$part)) {
      tested <- genes$pAdjusted[!is.na(genes$pAdjusted)]
      sprintf("%s eGenes at FDR %g of %s genes tested; pi1 = %.3f",
              countText(sum(genes$qValue <= s$fdr, na.rm = TRUE)), s$fdr,
              countText(length(tested)),
              if (length(tested)) 1 - suppressWarnings(storeyFit(tested))$pi0 else NA)
    },
    sprintf("run of %s: %.0f s with %d worker%s, %s fit", format(record$started, "%Y-%m-%d %H:%M"),
            as.numeric(difftime(record$finished, record$started, units = "secs")),
            record$workers, if (record$workers == 1) "" else "s", s$fit))
  htmlSection("At a glance",
              paste0("<ul class=\"glance\">", paste0("<li>", htmlEscape(items), "</li>",
                                                     collapse = ""), "</ul>"))
}

# How the settings of scanRecorder() read in the report.
settingLabels <- c(
  window = "window (bases)", region = "region", part = "part (k/K)",
  pairs = "listed pairs", chunkGenes = "genes per chunk",
  minMaf = "minimum minor-allele frequency", minMac = "minimum minor-allele count",
  logOffset = "log offset C of ln(value + C)", logBase = "log base of the values",
  nominalP = "nominal p-value threshold",
  fit = "fit of each pair (grouped, or literal with --exact)", genesOutput = "gene table",
  permutations = "permutations per gene (min/max)", seed = "permutation seed",
  fdr = "false discovery rate")

runSection <- function(record) {
  settings <- record$settings
  shown <- vapply(settings, function(value) {
    if (is.null(value)) return("not set")
    paste(if (is.numeric(value)) numberText(value) else value, collapse = "/")
  }, "")
  v <- record$versions
  htmlSection("The run",
    "<h3>Inputs</h3>",
    htmlTable(record$inputs[c("role", "path", "size", "changed")],
              c("input", "path", "bytes", "last changed")),
    "<h3>Settings</h3>",
    if (!is.null(record$command))
      sprintf("<p>Command: <code>morvane %s</code></p>",
              htmlEscape(paste(shellWord(record$command), collapse = " "))),
    htmlTable(data.frame(setting = settingLabels[names(shown)], value = shown),
              c("setting", "value")),
    "<h3>Versions</h3>",
    htmlTable(data.frame(software = names(v), version = unname(v))))
}

# A word of a command as a shell would need it typed.
shellWord <- function(word) {
  plain <- grepl("^[A-Za-z0-9_./:=,+%@-]+$", word)
  ifelse(plain, word, shQuote(word))
}

samplesSection <- function(record) {
  n <- record$samples
  htmlSection("Samples",
    htmlTable(data.frame(
      samples = c("in the expression file", "used (in every input)",
                  "left out: no genotypes", "left out: no covariates"),
      count = unname(n[c("expression", "kept", "noGenotypes", "noCovariates")]))),
    htmlParagraph("A sample lacking both genotypes and covariates counts in both rows. Genes with missing expression values are fitted on their complete samples."))
}

pairsSection <- function(record, s) {
  g <- record$genes
  p <- record$pairs
  skipped <- record$skipped
  rows <- data.frame(
    what = c("genes scanned", "genes on a chromosome the genotypes lack",
             sprintf("genes without a variant within %s bases", countText(s$window)),
             "genes with missing expression values",
             "pairs in reach", "pairs left out by the allele filters",
             sprintf("pairs not fitted: %s", names(skipped)),
             "pairs fitted", "pairs fitted without converging",
             "pairs written to the results file"),
    count = c(g[["scanned"]], g[["absentChromosome"]], g[["emptyWindow"]],
              g[["missingExpression"]], p[["inReach"]], p[["leftOut"]],
              unname(skipped), p[["fitted"]], p[["notConverged"]], p[["written"]]))
  htmlSection("Genes and pairs", htmlTable(rows, c("", "count")),
    if (!is.null(s$nominalP))
      htmlParagraph(sprintf("Only the pairs with pValue <= %g were written (--nominal-p).",
                            s$nominalP)))
}

nominalSection <- function(p, s) {
  if (length(p) < 2)
    return(htmlSection("Nominal p-values",
                       htmlParagraph("Too few pairs were fitted for a QQ plot.", "note")))
  htmlSection("Nominal p-values",
    embeddedPlot(plotPValueQq(p, inflation = is.null(s$pairs)),
                 "QQ plot of the nominal p-values", c(6, 5)),
    htmlParagraph(paste(
      if (!is.null(s$pairs)) "These are the listed pairs only, not every pair in reach: their p-values need not follow the null." else
        "Every fitted pair, before any nominal threshold. Pairs of one gene share its expression and nearby variants share their genotypes, so the points are not independent; true eQTLs lift the tail.")))
}

geneLevelSection <- function(genes, s) {
  title <- "Gene level"
  if (is.null(genes))
    return(htmlSection(title, htmlParagraph(
      "No gene table: the scan ran without the gene-level pass. Run it with --genes-output FILE (genesOutput = in R) for the genes' adjusted p-values, pi1, eGenes by FDR level and their allelic fold changes.",
      "note")))
  tested <- genes[!is.na(genes$pAdjusted), , drop = FALSE]
  if (nrow(tested) < 2)
    return(htmlSection(title, htmlParagraph(sprintf(
      "%d gene%s tested: too few for the distribution of adjusted p-values.",
      nrow(tested), if (nrow(tested) == 1) "" else "s"), "note")))
  pi0 <- suppressWarnings(storeyFit(tested$pAdjusted))$pi0
  histogram <- embeddedPlot(plotAdjustedP(tested$pAdjusted, pi0),
                            "Histogram of the genes' adjusted p-values")
  if (!is.null(s$part))
    return(htmlSection(title, histogram, htmlParagraph(sprintf(
      "This run is part %d of %d: pi1 is that of its own genes. q-values, and so eGenes, need every gene: they are computed when the parts are joined (morvane join --genes).",
      s$part[1], s$part[2]), "note")))
  levels <- sort(unique(c(reportFdrLevels, s$fdr)))
  counts <- eGeneCounts(tested, levels)
  eGenes <- tested[tested$qValue <= s$fdr, , drop = FALSE]
  htmlSection(title, histogram,
    "<h3>eGenes by FDR level</h3>",
    htmlTable(data.frame(fdr = counts$fdr, storey = counts$storey, bh = counts$bh,
                         share = sprintf("%.1f%%", 100 * counts$storey / counts$tested)),
              c("FDR", "eGenes (Storey q-value)", "eGenes (Benjamini-Hochberg)",
                "share of tested genes (Storey)")),
    if (nrow(eGenes))
      embeddedPlot(plotEGeneFoldChange(eGenes$log2Afc, s$fdr),
                   "Histogram of the eGenes' log2 allelic fold changes")
    else htmlParagraph(sprintf("No eGene at FDR %g: no fold changes to show.", s$fdr),
                       "note"))
}

topGenesSection <- function(top, genes, s) {
  title <- "Top genes"
  if (!length(top))
    return(htmlSection(title, htmlParagraph("No pair converged: nothing to plot.", "note")))
  ids <- vapply(top, `[[`, "", "geneId")
  row <- if (!is.null(genes)) match(ids, genes$geneId)
  figures <- vapply(top, function(t) paste0(
    "<figure>", sprintf("<h3>%s, %s</h3>", htmlEscape(t$geneId), htmlEscape(t$variantId)),
    embeddedPlot(t$window, sprintf("Cis window of %s", t$geneId)),
    embeddedPlot(t$fit, sprintf("Fit of %s and %s", t$geneId, t$variantId)),
    "</figure>"), "")
  htmlSection(title,
    htmlParagraph(sprintf(
      "The %d genes with the smallest converged nominal p-value, each with its cis window and the fit of its best variant.%s",
      length(top), paste0(
        if (!is.null(genes)) " Adjusted p-values and q-values are the gene table's.",
        if (!is.null(s$nominalP))
          sprintf(" The windows show the pairs written, those with pValue <= %g.", s$nominalP)))),
    if (!is.null(genes))
      htmlTable(data.frame(gene = ids, variant = genes$variantId[row],
                           log2Afc = genes$log2Afc[row], pAdjusted = genes$pAdjusted[row],
                           qValue = genes$qValue[row]),
                c("gene", "top variant", "log2 aFC", "adjusted p", "q-value")),
    figures)
}
