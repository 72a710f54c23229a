# The warning that expression does not look like log normalised counts.

test_that("transformed or centred expression is warned of once, with the reason", {
  set.seed(1)
  logCounts <- matrix(rnorm(40 * 30, 5, 0.5), 40, 30)
  inverseNormal <- t(apply(logCounts, 1, function(v)
    stats::qnorm((rank(v) - 0.5) / length(v))))
  centred <- logCounts - rowMeans(logCounts)
  lowCounts <- log(matrix(rexp(40 * 30, 2), 40, 30))
  cases <- list(
    list(x = inverseNormal, reason = "mean near 0 and sd near 1"),
    list(x = scale(t(logCounts)), dim = 2L, reason = "mean near 0 and sd near 1"),
    list(x = centred, reason = "have mean 0, as after centring"),
    list(x = lowCounts, reason = "of the values are negative"))
  for (case in cases) {
    dim <- if (is.null(case$dim)) 1L else case$dim
    expect_warning(Morvane:::checkExpressionScale(case$x, dim),
                   case$reason, class = "morvane_warning_expression_scale")
  }
  expect_silent(Morvane:::checkExpressionScale(logCounts))
  expect_silent(Morvane:::checkExpressionScale(t(logCounts), 2L))
  logCounts[1:3, ] <- NA
  expect_silent(Morvane:::checkExpressionScale(logCounts))
  # fitGenes warns once for its whole gene set.
  s <- geneStudy(4, n = 20, V = 3, seed = 3)
  s$expression <- t(scale(t(s$expression)))
  warnings <- character()
  withCallingHandlers(withoutPi0Warning(
    fitGenes(s$expression, s$genotypes, NULL, s$genes, s$variants,
             window = s$window, permutations = 5)),
    warning = function(w) {
      warnings <<- c(warnings, conditionMessage(w))
      invokeRestart("muffleWarning")
    })
  expect_length(grep("does not look like the log of normalised counts", warnings), 1)
})

# Expression of a study shaped like a real one on each scale users have:
# negative binomial counts at realistic library sizes and dispersions (with
# a trend on the mean and biological variation), their TPM on the natural
# scale (0 to about 17,000), and the log forms of both.
expressionScales <- function(n = 300, nGenes = 400, seed = 11) {
  set.seed(seed)
  library <- 2e7 * exp(rnorm(n, 0, 0.3))
  level <- 10^rnorm(nGenes, 0.7, 1)
  length <- exp(rnorm(nGenes, log(2000), 0.6))
  share <- level * length / sum(level * length)
  mu <- outer(share, library) * exp(matrix(rnorm(nGenes * n, 0, 0.25), nGenes, n))
  dispersion <- 0.05 + 0.5 / (1 + rowMeans(mu) / 50)
  counts <- matrix(rnbinom(nGenes * n, size = 1 / dispersion, mu = mu), nGenes, n)
  rate <- counts / length
  tpm <- t(t(rate) / colSums(rate)) * 1e6
  kept <- rowMeans(tpm > 0.1) >= 0.2 & rowMeans(counts >= 6) >= 0.2
  counts <- counts[kept, ]
  tpm <- tpm[kept, ]
  noisy <- log2(tpm + 1) + matrix(rt(length(tpm), 3) * 0.2, nrow(tpm))
  list(natural = list(counts = counts, tpm = tpm),
       log = list(logCounts = log(counts + 1), log2Tpm = log2(tpm + 1),
                  logTpm = log(tpm + 1), log10Tpm = log10(tpm + 1),
                  log2Cpm = log2(t(t(counts) / colSums(counts)) * 1e6 + 1),
                  heavyTailed = pmax(noisy, 0)))
}

test_that("counts and natural-scale values are warned of; every log form passes", {
  for (seed in c(11, 12)) {
    s <- expressionScales(seed = seed)
    for (name in names(s$natural))
      for (dim in 1:2) {
        x <- if (dim == 1L) s$natural[[name]] else t(s$natural[[name]])
        expect_warning(Morvane:::checkExpressionScale(x, dim),
                       "genes have no negative value and a heavy right tail or values above 30 .*`logOffset = C`",
                       class = "morvane_warning_expression_scale", info = paste(name, seed, dim))
      }
    for (name in names(s$log))
      expect_silent(Morvane:::checkExpressionScale(s$log[[name]]))
  }
  # Low values on their natural scale alone cannot be told from log values.
  expect_silent(Morvane:::checkExpressionScale(matrix(rexp(3000, 0.5), 30)))
})

test_that("logOffset and logBase fit ln(value + C) and ln = value * ln(base), from R and the command line", {
  f <- apiFixture(nGenes = 3, nVariants = 8, n = 40, nCov = 2, seed = 5)
  natural <- exp(f$expression) - 1
  log2Scale <- f$expression / log(2)
  cis <- function(expression, ...)
    fitPairs(expression, f$genotypes, f$covariates, genes = f$genes,
             variants = f$variants, window = 2000, ...)
  ref <- cis(log(natural + 1))
  expect_identical(cis(natural, logOffset = 1), ref)
  expect_identical(cis(log2Scale, logBase = 2), cis(log2Scale * log(2)))
  expect_identical(fitCis(natural, f$genotypes, f$covariates, f$genes, f$variants,
                          window = 2000, chunkGenes = 1, logOffset = 1), ref)
  listed <- data.frame(geneId = ref$geneId[1:3], variantId = ref$variantId[1:3])
  expect_identical(fitPairs(natural, f$genotypes, f$covariates, pairs = listed,
                            logOffset = 1),
                   fitPairs(log(natural + 1), f$genotypes, f$covariates, pairs = listed))
  genes <- function(expression, ...)
    withoutPi0Warning(fitGenes(expression, f$genotypes, f$covariates, f$genes,
                               f$variants, window = 2000, permutations = 20, ...))
  expect_identical(genes(t(natural), logOffset = 1), genes(log(natural + 1)))

  bad <- natural
  bad["g2", 1:3] <- -2
  expect_error(cis(bad, logOffset = 1),
               "`expression` ln\\(value \\+ 1\\) is undefined for 3 of the 40 samples of gene \"g2\" \\(the smallest value is -2\\)")
  expect_error(cis(natural, logOffset = 1, logBase = 2), "not both")
  expect_error(cis(natural, logBase = exp(1)), "`logBase` must be 2 or 10")
  expect_error(cis(natural, logOffset = -1), "`logOffset` must be one non-negative")

  skip_if_not_installed("vcfppR")
  dir <- withr::local_tempdir()
  d <- fileFixture(nVariants = 30, n = 40, nGenes = 3, seed = 8)
  d$expression <- round(exp(d$expression) * 100)
  files <- studyFiles(dir, d)
  out <- file.path(dir, c("r.tsv", "cli.tsv"))
  scan <- function(path, ...) suppressMessages(
    cisScan(files$expression, files$genotypes, files$covariates, path,
            window = 5000, ...))
  scan(out[1], logOffset = 0.5)
  r <- runQuietly(c("--expression", files$expression, "--genotypes", files$genotypes,
                    "--covariates", files$covariates, "--output", out[2],
                    "--window", "5000", "--log-offset", "0.5", "--workers", "1", "--quiet"))
  expect_identical(r$status, 0L)
  expect_identical(fileBytes(out[2]), fileBytes(out[1]))
  read <- readExpressionBed(files$expression)
  ref <- suppressMessages(fitPairs(log(read$expression + 0.5), readVcf(files$genotypes)$genotypes,
                                   readCovariates(files$covariates), genes = read$genes,
                                   variants = readVcf(files$genotypes)$variants, window = 5000))
  rows <- read.delim(out[1])
  expect_identical(rows$ratio, ref$ratio[match(paste(rows$geneId, rows$variantId),
                                               paste(ref$geneId, ref$variantId))])
  # Without a transform the natural values are warned of.
  expect_warning(scan(file.path(dir, "raw.tsv")), "--log-offset C")
  cases <- list(c("--log-base", "3"), "--log-offset=-1",
                c("--log-offset", "1", "--log-base", "2"))
  for (args in cases)
    expectCommandFailure(runQuietly(c("--expression", files$expression, "--genotypes",
                                      files$genotypes, "--output", out[2], args)),
                         2L, if (length(args) > 2) "not both" else sub("=.*", "", args[1]), args[1],
                         fixed = TRUE)
  d$expression[2, 5] <- -1
  bad <- writeExpressionBed(file.path(dir, "bad.bed"), d)
  expect_error(cisScan(bad, files$genotypes, files$covariates, file.path(dir, "bad.tsv"),
                       window = 5000, logOffset = 1),
               sprintf("%s: ln(value + 1) is undefined for 1 of the 40 samples of gene \"gene2\"", bad),
               fixed = TRUE)
  expect_false(file.exists(file.path(dir, "bad.tsv")))
})
