# The fit and cis-window plots: what they draw for good, failed and edge-case
# fits, the errors they give, and that they render on real devices.

geoms <- function(plot) vapply(plot$layers, function(l) class(l$geom)[1], "")

labelText <- function(label) paste(deparse(label), collapse = " ")

# Renders on a device and checks the file is a non-trivial image of its kind.
expectRenders <- function(plot, device = c("png", "pdf")) {
  device <- match.arg(device)
  file <- tempfile(fileext = paste0(".", device))
  on.exit(unlink(file))
  if (device == "png") grDevices::png(file, width = 480, height = 360) else
    grDevices::pdf(file, width = 6, height = 4.5)
  expect_no_warning(tryCatch(print(plot), finally = grDevices::dev.off()))
  magic <- if (device == "png") "PNG" else "PDF"
  expect_identical(rawToChar(readBin(file, "raw", 4)[2:4]), magic)
  expect_gt(file.size(file), 2000)
}

test_that("fit plot points are the fitted curve plus the fit's residuals", {
  seed <- 11
  info <- sprintf("seed %d", seed)
  f <- apiFixture(nGenes = 2, nVariants = 3, n = 60, nCov = 2, seed = seed)
  fit <- fitPairs(f$expression, f$genotypes, f$covariates,
                  pairs = data.frame(geneId = "g2", variantId = "v3"))
  p <- plotFit(f$expression, f$genotypes, f$covariates, "g2", "v3")
  expect_true(fit$converged, info = info)
  expect_identical(p$data$sample, colnames(f$expression))

  curveAt <- log(fit$beta0) + log1p(fit$ratio * p$data$genotype)
  expect_equal(sum((p$data$expression - curveAt)^2), fit$rss, tolerance = 1e-10, info = info)
  curve <- p$layers[[which(geoms(p) == "GeomLine")]]$data
  expect_equal(range(curve$genotype), range(p$data$genotype))
  expect_equal(curve$expression, log(fit$beta0) + log1p(fit$ratio * curve$genotype))

  # The covariates' part is removed: adding more of it changes nothing.
  shifted <- f$expression
  pc1 <- f$covariates[, "pc1"]
  shifted["g2", ] <- shifted["g2", ] + 3 * (pc1 - mean(pc1))
  again <- plotFit(shifted, f$genotypes, f$covariates, "g2", "v3")
  expect_equal(again$data$expression, p$data$expression, tolerance = 1e-10)

  # Vectors, transposed matrices and matrices pick the same data.
  byVector <- plotFit(f$expression["g2", ], f$genotypes["v3", ], f$covariates,
                      geneId = "g2", variantId = "v3")
  expect_identical(byVector$data$expression, p$data$expression)
  expect_identical(plotFit(t(f$expression), t(f$genotypes), f$covariates, "g2",
                           "v3")$data, p$data)

  title <- labelText(p$labels$title)
  for (part in c("g2, v3", "theta", format(fit$ratio, digits = 3),
                 format(fit$pValue, digits = 2)))
    expect_match(title, part, fixed = TRUE)
  expect_true(all(c("GeomBoxplot", "GeomLine", "GeomPoint") %in% geoms(p)))
  expectRenders(p)
  expectRenders(p, "pdf")
})

test_that("fit plot shows classes, dosages and imputed genotypes", {
  set.seed(3)
  n <- 50
  x <- sample(0:2, n, replace = TRUE)
  y <- log(2 * (1 + 0.3 * x)) + rnorm(n, sd = 0.1)
  x[c(4, 7)] <- NA
  p <- plotFit(y, x)
  expect_true(all(c("GeomBoxplot", "GeomLine") %in% geoms(p)))
  expect_identical(p$data$imputed, is.na(x))
  box <- p$layers[[which(geoms(p) == "GeomBoxplot")]]$data
  expect_false(any(box$imputed))
  expect_match(p$labels$caption, "2 imputed genotypes")
  counts <- tabulate(match(x[!is.na(x)], 0:2), 3)

  # Classes by their alleles, the counted one (ALT) second; long alleles
  # shortened, dosages beyond 0-2 by their number.
  a <- plotFit(y, x, alleles = c("A", "G"), geneName = "GENE1",
               geneId = "g1", variantId = "v1")
  expect_identical(a$scales$get_scales("x")$labels,
                   sprintf("%s\n(n = %d)", c("A/A", "A/G", "G/G"), counts))
  expect_identical(a$labels$x, "genotype (dosage of G, the counted allele)")
  expect_match(labelText(a$labels$title), "GENE1 (g1), v1", fixed = TRUE)
  labels <- list(list(classes = 0:2, alleles = c("ACGTACGT", "A"),
                      want = c("ACGTA../ACGTA..", "ACGTA../A", "A/A")),
                 list(classes = c(0, 1, 2, 3), alleles = c("C", "T"),
                      want = c("C/C", "C/T", "T/T", "3")),
                 list(classes = c(1, 2), alleles = NULL, want = c("1", "2")))
  for (l in labels)
    expect_identical(classLabels(l$classes, l$alleles), l$want)
  for (bad in list("A", c("A", NA), c("A", ""), 1:2))
    expect_error(plotFit(y, x, alleles = bad), "`alleles` must be the variant's two alleles")
  expectRenders(a)

  dosage <- pmin(2, pmax(0, sample(0:2, n, TRUE) + rnorm(n, sd = 0.3)))
  d <- plotFit(log(3 * (1 + 0.2 * dosage)) + rnorm(n, sd = 0.1), dosage)
  expect_false("GeomBoxplot" %in% geoms(d))
  expect_null(d$labels$caption)
  expectRenders(d)
})

test_that("fit plot says why instead of drawing a failed fit", {
  set.seed(5)
  n <- 30
  y <- rnorm(n, 2)
  cases <- list(
    list(y = y, x = rep(1, n), cov = NULL,
         says = "not fitted: monomorphic variant"),
    list(y = rep(0, n), x = sample(0:2, n, TRUE), cov = NULL,
         says = "not fitted: no expression variance after the covariates"),
    list(y = y, x = rep(NA_real_, n), cov = NULL,
         says = "not fitted: no observed genotype"),
    list(y = y[1:3], x = c(0, 1, 2), cov = cbind(a = c(1, 2, 4), b = c(3, 1, 2)),
         says = "not fitted: too few samples for the covariates"))
  for (case in cases) {
    p <- suppressWarnings(plotFit(case$y, case$x, case$cov))
    expect_false("GeomLine" %in% geoms(p))
    shown <- c(p$labels$subtitle,
               unlist(lapply(p$layers, function(l) l$aes_params$label)))
    expect_true(any(startsWith(shown, case$says)), label = case$says)
    expect_identical(labelText(p$labels$title), "\"gene, variant\"")
    expectRenders(p)
  }
})

test_that("fit plot near the bounds of theta keeps the points in view", {
  seed <- 7
  set.seed(seed)
  x <- sample(0:2, 60, replace = TRUE)
  cases <- list(
    list(level = 3 * (1 - 0.497 * x), says = "theta is near the end of its range"),
    list(level = ifelse(x == 0, 0.001, 1) * (1 + x), says = "theta is large"))
  for (case in cases) {
    y <- log(case$level) + rnorm(60, sd = 0.02)
    info <- sprintf("seed %d, %s", seed, case$says)
    expect_true(fitPair(y, x)$converged, info = info)
    p <- plotFit(y, x)
    expect_match(p$labels$subtitle, case$says, fixed = TRUE, info = info)
    expect_equal(p$coordinates$limits$y, range(p$data$expression))
    expectRenders(p)
  }
  ordinary <- plotFit(log(2 * (1 + 0.3 * x)) + rnorm(60, sd = 0.1), x)
  expect_no_match(ordinary$labels$subtitle, "theta is")
})

test_that("fit plot refuses what it cannot pick", {
  f <- apiFixture(nGenes = 2, nVariants = 3, n = 20, nCov = 0)
  expect_error(plotFit(f$expression, f$genotypes), "`geneId` is needed")
  expect_error(plotFit(f$expression, f$genotypes, NULL, "g1"),
               "`variantId` is needed")
  expect_error(plotFit(f$expression, f$genotypes, NULL, "g9", "v1"),
               "`geneId` has gene identifier not in `expression`: \"g9\"")
  expect_error(plotFit(f$expression, f$genotypes, NULL, c("g1", "g2"), "v1"),
               "`geneId` must be one identifier, not a character vector of 2 values")
  expect_error(plotFit(f$expression, f$genotypes, NULL, "g1", character(0)),
               "`variantId` must be one identifier, not an empty character vector")
  expect_error(plotFit(f$expression["g1", ], letters), "`genotype` must be a numeric")
})

cisFixture <- function(seed = 2) {
  f <- apiFixture(nGenes = 3, nVariants = 40, n = 40, nCov = 1, seed = seed)
  list(f = f, fits = fitPairs(f$expression, f$genotypes, f$covariates,
                              genes = f$genes, variants = f$variants,
                              window = 5000))
}

test_that("cis-window plot marks the TSS and labels the best variant", {
  cf <- cisFixture()
  fits <- cf$fits
  p <- plotCisWindow(fits, "g2")
  rows <- fits[fits$geneId == "g2" & fits$converged, ]
  expect_identical(p$data$variantId, rows$variantId)
  expect_equal(p$data$logP, -log10(rows$pValue))
  label <- Filter(function(l) is.data.frame(l$data) && !is.null(l$data$variantId),
                  p$layers[geoms(p) == "GeomText"])
  expect_length(label, 1)
  expect_identical(label[[1]]$data$variantId, rows$variantId[which.min(rows$pValue)])
  expect_identical(p$layers[[which(geoms(p) == "GeomVline")]]$data$xintercept, 0)
  expect_match(p$labels$x, "distance to the TSS")
  expectRenders(p)

  # Genomic positions when the table has them.
  fits$chrom <- "chr1"
  fits$pos <- cf$f$variants$pos[match(fits$variantId, cf$f$variants$variantId)]
  g <- plotCisWindow(fits, "g2")
  expect_identical(g$layers[[which(geoms(g) == "GeomVline")]]$data$xintercept,
                   cf$f$genes$tss[2])
  expect_identical(g$labels$x, "position on chr1 (Mb)")
  expectRenders(g, "pdf")
})

# One gene over variants in LD, driven by the one in the middle.
ldFixture <- function(seed, n = 150, V = 40) {
  set.seed(seed)
  X <- ldGenotypes(n, V, ld = 0.93)
  samples <- sprintf("s%03d", seq_len(n))
  ids <- sprintf("v%02d", seq_len(V))
  dimnames(X) <- list(samples, ids)
  y <- log(4 * (1 + 0.4 * X[, V %/% 2])) + stats::rnorm(n, sd = 0.25)
  X[sample(length(X), 60)] <- NA
  X[, 7] <- 1
  # The constant variant is skipped, with a warning that is not the point.
  fits <- suppressWarnings(fitPairs(matrix(y, 1, dimnames = list("g1", samples)), t(X), NULL,
                   genes = data.frame(geneId = "g1", chrom = "1", tss = 3000),
                   variants = data.frame(variantId = ids, chrom = "1",
                                         pos = 1000 + 100 * seq_len(V)),
                   window = 1e5))
  list(fits = fits, genotypes = t(X))
}

test_that("cis-window plot colours by r2 with the lead, in its bins, and marks the lead", {
  seed <- 21
  info <- sprintf("seed %d", seed)
  d <- ldFixture(seed)
  fits <- d$fits
  geno <- d$genotypes[rownames(d$genotypes) != "v03", ]
  leadId <- fits$variantId[which.min(fits$pValue)]
  p <- plotCisWindow(fits, genotypes = geno, geneName = "GENE1")

  # The squared correlation over the samples with both calls, by hand.
  ref <- vapply(p$data$variantId, function(id) {
    if (!id %in% rownames(geno)) return(NA_real_)
    ok <- !is.na(geno[leadId, ]) & !is.na(geno[id, ])
    a <- geno[leadId, ok]
    b <- geno[id, ok]
    if (all(b == b[1])) return(NA_real_)
    sab <- 0; saa <- 0; sbb <- 0
    for (i in seq_along(a)) {
      sab <- sab + (a[i] - mean(a)) * (b[i] - mean(b))
      saa <- saa + (a[i] - mean(a))^2
      sbb <- sbb + (b[i] - mean(b))^2
    }
    sab^2 / (saa * sbb)
  }, 1)
  expect_equal(p$data$r2, unname(ref), tolerance = 1e-12, info = info)
  bins <- as.character(cut(ref, c(0, 0.2, 0.4, 0.6, 0.8, 1), include.lowest = TRUE,
                           labels = c("0.0-0.2", "0.2-0.4", "0.4-0.6", "0.6-0.8", "0.8-1.0")))
  bins[is.na(bins)] <- "no r2"
  bins[p$data$variantId == leadId] <- "lead"
  expect_identical(as.character(p$data$colour), bins, info = info)
  expect_true(all(c("no r2", "0.0-0.2", "0.8-1.0") %in% bins), info = info)
  expect_true(all(is.na(p$data$r2[p$data$variantId %in% c("v03", "v07")])))

  # The lead: one diamond, labelled; the title names the gene.
  diamond <- Filter(function(l) identical(l$aes_params$shape, 23), p$layers)
  expect_length(diamond, 1)
  expect_identical(diamond[[1]]$data$variantId, leadId)
  label <- p$layers[[which(geoms(p) == "GeomText")[2]]]
  expect_identical(label$data$variantId, leadId)
  expect_match(p$labels$title, "^GENE1 \\(g1\\): 40 variants")

  # Samples x variants give the same; the lead must be there.
  expect_identical(plotCisWindow(fits, genotypes = t(geno))$data$r2, p$data$r2)
  expect_error(plotCisWindow(fits, genotypes = geno[rownames(geno) != leadId, ]),
               sprintf("`genotypes` has no dosages of the lead variant \"%s\"", leadId),
               fixed = TRUE)
  expect_error(plotCisWindow(fits, genotypes = "v1"), "`genotypes` must be a numeric matrix")
  expectRenders(p)
  expectRenders(p, "pdf")

  # Without genotypes, by theta, on a scale that reaches the lead's theta.
  strong <- fits
  strong$ratio[strong$variantId == leadId] <- 5 * max(abs(strong$ratio[strong$variantId != leadId]), na.rm = TRUE)
  t <- plotCisWindow(strong)
  expect_equal(t$scales$get_scales("fill")$limits,
               c(-1, 1) * strong$ratio[strong$variantId == leadId])
  expect_null(t$data$r2)
  expectRenders(t)
})

test_that("cis-window plot copes with failed fits, p = 0 and bad arguments", {
  fits <- cisFixture()$fits
  one <- fits[fits$geneId == "g1", ]
  one$converged[2] <- FALSE
  one$pValue[3] <- 0
  p <- plotCisWindow(one)
  expect_false(one$variantId[2] %in% p$data$variantId)
  expect_identical(p$data$logP[p$data$variantId == one$variantId[3]],
                   -log10(5e-324))
  expect_match(p$labels$caption, "1 of .* pairs not drawn")
  expect_match(labelText(p$labels$subtitle), "< 5e-324", fixed = TRUE)
  expectRenders(p)

  one$converged <- FALSE
  none <- plotCisWindow(one)
  expect_identical(none$layers[[1]]$aes_params$label, "no converged fit to draw")
  expectRenders(none)

  expect_error(plotCisWindow(fits), "`geneId` is needed: `results` holds 3 genes")
  expect_error(plotCisWindow(fits, "g7"), "`geneId` \"g7\" has no rows")
  expect_error(plotCisWindow(fits[-3]), "`results` lacks the column \"tssDistance\"")
})

test_that("--plots writes a window and a fit plot for each of the top genes", {
  skip_if_not_installed("vcfppR")
  dir <- tempfile("plots")
  on.exit(unlink(dir, recursive = TRUE))
  out <- file.path(dir, "results.tsv")
  plots <- file.path(dir, "new", "plots")
  dir.create(dir)
  args <- exampleArgs(out, "--region", "chr2", "--plots", plots)
  expect_message(status <- runCommandLine(args), "Wrote 20 plots to")
  expect_identical(status, 0L)

  results <- utils::read.delim(out, stringsAsFactors = FALSE)
  results <- results[order(results$pValue), ]
  first <- results$geneId[1]
  files <- list.files(plots)
  expect_length(files, 20)
  expect_identical(utils::head(sort(files), 2),
                   paste0("01-", first, c("-fit.png", "-window.png")))
  for (f in file.path(plots, files))
    expect_identical(rawToChar(readBin(f, "raw", 4)[2:4]), "PNG")
  expect_true(all(file.size(file.path(plots, files)) > 2000))

  # The same plots from a compressed or a Parquet results file, and from a
  # VCF read whole instead of by region.
  plain <- file.path(dir, "plain.vcf.gz")
  file.copy(exampleFile("genotypes.vcf.gz"), plain)
  drawn <- lapply(file.path(plots, files), fileBytes)
  others <- list(list(output = "results.tsv.gz", genotypes = NULL),
                 list(output = "results.parquet", genotypes = NULL),
                 list(output = "results.tsv", genotypes = plain))
  for (other in others) {
    if (grepl("parquet", other$output) && !requireNamespace("nanoparquet", quietly = TRUE))
      next
    again <- file.path(dir, "again")
    otherArgs <- exampleArgs(file.path(dir, other$output), "--region", "chr2",
                             "--plots", again)
    if (!is.null(other$genotypes))
      otherArgs[which(otherArgs == "--genotypes") + 1] <- other$genotypes
    unlink(file.path(dir, other$output))
    expect_message(status <- runCommandLine(otherArgs), "Wrote 20 plots to",
                   info = other$output)
    expect_identical(status, 0L, info = other$output)
    expect_identical(list.files(again), files, info = other$output)
    expect_identical(lapply(file.path(again, files), fileBytes), drawn,
                     info = other$output)
    unlink(again, recursive = TRUE)
  }

  # A file where the directory should be fails before the scan.
  unlink(out)
  blocked <- c(args[seq_len(length(args) - 1)], out)
  file.create(out)
  r <- runQuietly(blocked)
  expect_identical(r$status, 1L)
  expect_match(r$err, "it is a file")
})

test_that("--plots-format, -size, -dpi and -genes shape the plots; names, alleles and LD show", {
  skip_if_not_installed("vcfppR")
  dir <- withr::local_tempdir()
  out <- file.path(dir, "results.tsv")
  # The example study's expression, its genes named in the BED.
  f <- readExpressionBed(exampleFile("expression.bed.gz"))
  named <- writeExpressionBed(file.path(dir, "named.bed"), f,
                              data.frame(gene_name = sprintf("NAME%02d", seq_len(nrow(f$genes)))))
  args <- exampleArgs(out, "--region", "chr2", "--plots", file.path(dir, "svg"),
                      "--plots-format", "svg", "--plots-size", "5x3",
                      "--plots-genes", "2", "--workers", "1")
  args[which(args == "--expression") + 1] <- named
  expect_message(status <- runCommandLine(args), "Wrote 4 plots to")
  expect_identical(status, 0L)
  svg <- list.files(file.path(dir, "svg"), full.names = TRUE)
  expect_identical(sub("^[0-9]+-[^-]+-", "", basename(svg)),
                   rep(c("fit.svg", "window.svg"), 2))
  for (file in svg) {
    head <- readLines(file, n = 2)
    expect_match(head[2], "<svg", fixed = TRUE)
    expect_match(head[2], 'width="360pt" height="216pt"', fixed = TRUE)
  }

  # The same plots drawn from R: PNG at its resolution, and PDF.
  s <- bundledStudy()
  png <- Morvane:::plotTopGenes(out, file.path(dir, "png"), named, s$genotypes,
                                s$covariates, top = 1, size = c(5, 3), dpi = 50)
  expect_length(png, 2)
  ihdr <- readBin(png[1], "raw", 24)
  expect_identical(c(readBin(ihdr[17:20], "integer", endian = "big"),
                     readBin(ihdr[21:24], "integer", endian = "big")), c(250L, 150L))
  pdf <- Morvane:::plotTopGenes(out, file.path(dir, "pdf"), named, s$genotypes,
                                s$covariates, top = 1, format = "pdf")
  expect_identical(rawToChar(readBin(pdf[1], "raw", 4)), "%PDF")

  # What they draw: the gene's name, the lead's alleles, r2 with the lead.
  plots <- Morvane:::topGenePlots(readResultsFile(out), named, s$genotypes, s$covariates, NULL,
                                  NULL, 1, NULL)
  results <- utils::read.delim(out, stringsAsFactors = FALSE)
  lead <- results[which.min(results$pValue), ]
  name <- sprintf("NAME%02d", match(lead$geneId, f$genes$geneId))
  expect_match(plots[[1]]$window$labels$title,
               sprintf("%s (%s)", name, lead$geneId), fixed = TRUE)
  expect_match(labelText(plots[[1]]$fit$labels$title), name, fixed = TRUE)
  expect_identical(plots[[1]]$fit$scales$get_scales("x")$labels[1],
                   sprintf("%s/%s\n(n = %d)", lead$ref, lead$ref,
                           sum(plots[[1]]$fit$data$genotype == 0 & !plots[[1]]$fit$data$imputed)))
  window <- plots[[1]]$window$data
  expect_identical(window$r2[window$lead], 1)
  expect_true(all(is.na(window$r2) | (window$r2 >= 0 & window$r2 <= 1)))

  # Genotypes from a text matrix whose locations leave the alleles out:
  # classes by their dosage.
  t <- fileFixture(nVariants = 30, n = 40)
  text <- writeTable(file.path(dir, "g.txt"),
                     cbind(id = rownames(t$dosage), as.data.frame(t$dosage)))
  loc <- writeTable(file.path(dir, "loc.txt"), t$variants[c("variantId", "chrom", "pos")])
  bed <- writeExpressionBed(file.path(dir, "t.bed"), t)
  tsv <- file.path(dir, "text.tsv")
  suppressWarnings(suppressMessages(
    cisScan(bed, text, NULL, tsv, window = 1e4, variantLocations = loc)))
  p <- Morvane:::topGenePlots(readResultsFile(tsv), bed, text, NULL, NULL, loc, 1, NULL)
  expect_match(p[[1]]$fit$scales$get_scales("x")$labels[1], "^0\n")
  expect_identical(p[[1]]$fit$labels$x, "genotype (dosage of the counted allele)")

  # Bad values are usage errors, before anything is read.
  bad <- list(list(args = c("--plots-format", "gif"), says = "--plots-format must be one of png, pdf, svg"),
              list(args = c("--plots-size", "7"), says = "--plots-size must be WxH"),
              list(args = c("--plots-size", "7x60"), says = "--plots-size must be WxH"),
              list(args = c("--plots-dpi", "72.5"), says = "--plots-dpi must be a whole number"),
              list(args = c("--plots-genes", "0"), says = "--plots-genes must be a whole number"))
  for (case in bad) {
    r <- runQuietly(c(exampleArgs(file.path(dir, "bad.tsv"), "--plots", file.path(dir, "bad")),
                      case$args))
    expectCommandFailure(r, 2L, case$says, info = case$says, fixed = TRUE)
  }
  r <- runQuietly(exampleArgs(file.path(dir, "bad.tsv"), "--plots-genes", "3"))
  expectCommandFailure(r, 2L, "--plots-genes needs --plots DIR", info = "no --plots",
                       fixed = TRUE)
  expect_false(file.exists(file.path(dir, "bad.tsv")))
})

test_that("plot file names keep identifiers to one path component", {
  expect_identical(safeFileName(c("ENSG1.2", "../../etc/x", "a b:c|d")),
                   c("ENSG1.2", ".._.._etc_x", "a_b_c_d"))
})
