# The study report of a scan (--report, cisScan(report =)): one HTML file
# holding what the run did and what it found, its figures embedded, checked
# and written like the scan's other outputs.

# A study of 40 expression samples, one without genotypes and one without
# covariates, a monomorphic variant, a planted eQTL and a gene whose name
# needs escaping in HTML.
reportStudy <- fixtureOnce("report-", function(dir) {
  seed <- 26
  set.seed(seed)
  f <- fileFixture(nVariants = 40, n = 40, nGenes = 4, seed = seed)
  f$genes$geneId[2] <- "gene<b>&2"
  rownames(f$expression) <- f$genes$geneId
  x <- f$dosage["rs3", ]
  x[is.na(x)] <- 1
  f$expression[1, ] <- round(log(3 * (1 + 0.9 * x)) + rnorm(40, sd = 0.1), 6)
  f$dosage["rs5", ] <- 1
  files <- studyFiles(dir, f)
  genotypes <- f
  genotypes$dosage <- f$dosage[, -1]
  files$genotypes <- writeVcf(file.path(dir, "g.vcf"), genotypes)
  covariates <- f
  covariates$covariates <- f$covariates[-2, ]
  files$covariates <- writeCovariates(file.path(dir, "c.txt"), covariates)
  files$seed <- seed
  files
})

reportArgs <- function(s, output, ...) {
  c("--expression", s$expression, "--genotypes", s$genotypes, "--covariates",
    s$covariates, "--output", output, "--window", "1000000", "--workers", "1", ...)
}

# The text of the page without tags, one string; the embedded PNGs' bytes.
pageText <- function(html) gsub("[[:space:]]+", " ", gsub("<[^>]+>", " ", html))

embeddedImages <- function(html) {
  data <- regmatches(html, gregexpr("data:image/png;base64,[A-Za-z0-9+/=]+", html))[[1]]
  lapply(sub("^.*,", "", data), base64enc::base64decode)
}

# The count in the report's table row whose first cell is `what`.
tableCount <- function(html, what) {
  row <- regmatches(html, regexpr(sprintf("<tr><td>%s</td><td class=\"n\">[0-9,]+</td>",
                                          what), html))
  as.numeric(gsub("[^0-9]", "", sub("^.*class=\"n\">", "", row)))
}

test_that("the report of a scan with a gene table holds the run, its losses and its findings, self-contained", {
  skip_if_not_installed("vcfppR")
  s <- reportStudy()
  dir <- withr::local_tempdir()
  out <- file.path(dir, "pairs.tsv")
  genes <- file.path(dir, "genes.tsv")
  report <- file.path(dir, "study.html")
  r <- suppressWarnings(runQuietly(reportArgs(s, out, "--genes-output", genes,
                                              "--permutations", "200", "--seed", "5",
                                              "--report", report)))
  expect_identical(r$status, 0L, info = paste(r$err, collapse = "\n"))
  expect_true(any(r$err == sprintf("Wrote the study report to %s", report)))
  expect_identical(list.files(dir, all.files = TRUE, no.. = TRUE),
                   c("genes.tsv", "pairs.tsv", "study.html"))
  html <- paste(readLines(report, encoding = "UTF-8"), collapse = "\n")
  text <- pageText(html)

  # Nothing to fetch: every source is embedded data, and the policy says so.
  expect_false(grepl("(src|href)=\"(?!data:)", html, perl = TRUE))
  expect_match(html, "default-src 'none'; img-src data:", fixed = TRUE)
  expect_false(grepl("gene<b>", html, fixed = TRUE))
  expect_match(html, "gene&lt;b&gt;&amp;2", fixed = TRUE)
  images <- embeddedImages(html)
  # QQ plot, adjusted p-values, fold changes, then window and fit per gene.
  expect_length(images, 3 + 2 * 4)
  for (png in images) expect_identical(png[1:8], as.raw(c(0x89, 0x50, 0x4e, 0x47,
                                                           0x0d, 0x0a, 0x1a, 0x0a)))

  # The run: inputs, the command, the seed and the versions.
  expect_match(text, normalizePath(s$expression), fixed = TRUE)
  expect_match(text, "--seed 5 --report", fixed = TRUE)
  expect_match(text, "permutation seed 5 ", fixed = TRUE)
  expect_match(text, "with 1 worker, grouped fit", fixed = TRUE)
  expect_match(text, sprintf("Morvane %s", utils::packageVersion("Morvane")), fixed = TRUE)
  # Losses by reason, as the inputs have them.
  counts <- c("in the expression file" = 40, "used \\(in every input\\)" = 38,
              "left out: no genotypes" = 1, "left out: no covariates" = 1)
  for (what in names(counts))
    expect_identical(tableCount(html, what), counts[[what]],
                     info = sprintf("%s; fixture seed %d", what, s$seed))
  written <- utils::read.delim(out, na.strings = "NA")
  expect_identical(tableCount(html, "pairs not fitted: monomorphic variant"),
                   as.numeric(sum(written$skipReason %in% "monomorphic variant")))
  expect_gt(tableCount(html, "pairs not fitted: monomorphic variant"), 0)
  expect_identical(tableCount(html, "pairs written to the results file"),
                   as.numeric(nrow(written)))
  # eGenes as the gene table counts them, at every level shown.
  table <- utils::read.delim(genes)
  for (level in c(0.01, 0.05, 0.1, 0.2)) {
    row <- regmatches(html, regexpr(sprintf("<tr><td class=\"n\">%s</td>.*?</tr>", level),
                                    html, perl = TRUE))
    cells <- regmatches(row, gregexpr("(?<=>)[^<]+(?=</td>)", row, perl = TRUE))[[1]]
    expect_identical(cells[2:3], as.character(c(sum(table$qValue <= level),
                                                 sum(table$qValueBH <= level))),
                     info = sprintf("FDR %g", level))
  }
  # The plots are those of the results file read back: its rows were kept
  # as written.
  fromFile <- suppressMessages(topGenePlots(readResultsFile(out), s$expression, s$genotypes,
                                            s$covariates, NULL, NULL, 5, NULL))
  expect_length(fromFile, 4)
  for (plot in fromFile)
    for (figure in plot[c("window", "fit")])
      expect_true(grepl(sub("^<img src=\"([^\"]+)\".*$", "\\1", embeddedPlot(figure, "")),
                        html, fixed = TRUE), info = plot$geneId)
  expect_match(text, "pi1 = ", fixed = TRUE)
  expect_match(text, sprintf("%s, rs3", table$geneId[1]), fixed = TRUE,
               info = sprintf("fixture seed %d", s$seed))
})

test_that("without a gene table the report keeps the sections that make sense, and says what is missing", {
  skip_if_not_installed("vcfppR")
  s <- reportStudy()
  dir <- withr::local_tempdir()
  report <- file.path(dir, "study.html")
  rows <- suppressWarnings(suppressMessages(cisScan(
    s$expression, s$genotypes, s$covariates, file.path(dir, "pairs.tsv.gz"),
    pThreshold = 0.5, fit = "literal", report = report)))
  html <- paste(readLines(report, encoding = "UTF-8"), collapse = "\n")
  text <- pageText(html)
  expect_match(text, "No gene table: the scan ran without the gene-level pass", fixed = TRUE)
  expect_false(grepl("<h3>eGenes by FDR level</h3>", html, fixed = TRUE))
  expect_length(embeddedImages(html), 1 + 2 * 4)
  expect_identical(tableCount(html, "pairs written to the results file"), as.numeric(rows))
  # The QQ plot is of every fitted pair, the results file of those kept.
  expect_gt(tableCount(html, "pairs fitted"), rows)
  expect_match(text, "Only the pairs with pValue &lt;= 0.5 were written", fixed = TRUE)
  expect_match(text, "worker, literal fit", fixed = TRUE)
})

test_that("a report that would replace what a user owns is refused before anything is read", {
  s <- reportStudy()
  dir <- withr::local_tempdir()
  out <- file.path(dir, "pairs.tsv")
  file.symlink(file.path(dir, "elsewhere.html"), file.path(dir, "link.html"))
  dir.create(file.path(dir, "folder"))
  cases <- list(
    list(report = s$expression, message = "is the expression file"),
    list(report = paste0(s$genotypes, ".tbi"), message = "is the index of the genotype file"),
    list(report = out, message = "is the results file"),
    list(report = file.path(dir, "genes.tsv"), extra = c("--genes-output", file.path(dir, "genes.tsv")),
         message = "is the genes file"),
    list(report = file.path(dir, "signals.tsv"),
         extra = c("--genes-output", file.path(dir, "genes.tsv"), "--independent-output",
                   file.path(dir, "signals.tsv")),
         message = "is the independent signals file"),
    list(report = file.path(dir, "link.html"), message = "is a symbolic link"),
    list(report = file.path(dir, "folder"), message = "is a directory, not a report"),
    list(report = file.path(dir, "plots"), extra = c("--plots", file.path(dir, "plots")),
         message = "--report and --plots name the same path"))
  inputs <- lapply(s[c("expression", "genotypes", "covariates")], fileBytes)
  for (case in cases) {
    r <- runQuietly(reportArgs(s, out, case$extra, "--report", case$report))
    expect_false(r$status == 0, info = case$message)
    expect_length(r$err, 1)
    expect_match(r$err, case$message, fixed = TRUE, info = case$message)
    expect_false(file.exists(out), info = case$message)
  }
  expect_identical(sort(list.files(dir, all.files = TRUE, no.. = TRUE)),
                   c("folder", "link.html"))
  expect_identical(lapply(s[c("expression", "genotypes", "covariates")], fileBytes), inputs)
})

test_that("a report that fails midway leaves no file under its name and the results whole", {
  skip_if_not_installed("vcfppR")
  s <- reportStudy()
  dir <- withr::local_tempdir()
  out <- file.path(dir, "pairs.tsv")
  report <- file.path(dir, "study.html")
  # The third figure cannot be drawn.
  drawn <- 0
  original <- embeddedPlot
  failing <- function(...) {
    drawn <<- drawn + 1
    if (drawn == 3) stop("no room left on the device")
    original(...)
  }
  utils::assignInNamespace("embeddedPlot", failing, "Morvane")
  withr::defer(utils::assignInNamespace("embeddedPlot", original, "Morvane"))
  r <- suppressWarnings(runQuietly(reportArgs(s, out, "--report", report, "--quiet")))
  expectCommandFailure(r, 1L, sprintf("%s: the report could not be written \\(no room left on the device\\); %s was written in full$",
                                      report, out), "failed report")
  expect_identical(list.files(dir, all.files = TRUE, no.. = TRUE), "pairs.tsv")
  whole <- file.path(dir, "whole.tsv")
  suppressWarnings(runQuietly(reportArgs(s, whole)))
  expect_identical(fileBytes(out), fileBytes(whole))
})

test_that("the report keeps the blocks of the strongest genes as they are written, in every format", {
  # Genes in the order written, a gene's blocks together: g2 in two pieces
  # whose second holds its best p-value, g4 tied with g1, g5 without a
  # converged fit.
  make <- function(gene, p, converged = TRUE) {
    n <- length(p)
    table <- asTable(lapply(scanColumns, function(x) rep(if (is.character(x)) "a" else
      if (is.logical(x)) TRUE else 1, n)))
    table$geneId <- gene
    table$variantId <- sprintf("%s_v%d", gene, seq_len(n))
    table$pValue <- p
    table$converged <- converged
    table$skipReason <- NA_character_
    table
  }
  pieces <- list(list("g1", make("g1", c(0.2, 1e-3))), list("g2", make("g2", c(0.5, 0.4))),
                 list("g2", make("g2", c(1e-6, 0.3))), list("g3", make("g3", 0.01)),
                 list("g4", make("g4", c(1e-3, 0.9))),
                 list("g5", make("g5", 1e-9, converged = FALSE)))
  gene <- c(g1 = 1, g2 = 2, g3 = 3, g4 = 4, g5 = 5)
  for (format in c("text", "gzip", "parquet")) {
    recorder <- scanRecorder(character(), list(), format, top = 2)
    for (piece in pieces) {
      block <- encodeResults(piece[[2]], format)
      best <- min(c(Inf, piece[[2]]$pValue[piece[[2]]$converged]))
      block <- recorder$tag(list(block), gene[[piece[[1]]]], if (is.finite(best)) best else NA)[[1]]
      recorder$keep(block)
    }
    recorder$finish(list(genes = data.frame(geneId = names(gene), chrom = "1", tss = 1),
                         genotypes = list(chromosomes = "1"), nVariants = rep(1, 5),
                         expression = matrix(0, 1, 5), sampleLoss = NULL),
                    1:5, c(rows = 0, leftOut = 0, written = 0))
    kept <- recorder$result()$topRows
    expected <- rbind(pieces[[1]][[2]], pieces[[2]][[2]], pieces[[3]][[2]])
    expect_identical(kept$variantId, expected$variantId, info = format)
    expect_identical(kept$pValue, expected$pValue, info = format)
  }
})
