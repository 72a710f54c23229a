# The table of fits: agreement with the compiled routines to the bit, input
# orientations, sample matching, order of rows and derived columns. Tables
# compared with the literal reference ask for the literal fit; the grouped
# fit's agreement with it is test-grouped-fit.R's.

test_that("every row equals the single-pair routine on the same basis", {
  seed <- 3; set.seed(seed)
  for (nCov in c(0, 3)) {
    f <- apiFixture(nGenes = 5, nVariants = 12, n = 35, nCov = nCov,
                    seed = seed + nCov)
    info <- sprintf("seed %d, covariates %d", seed + nCov, nCov)
    pairs <- allPairs(f)[sample(60), ]
    pairs <- rbind(pairs, pairs[c(7, 7, 1), ])
    tab <- fitPairs(f$expression, f$genotypes, f$covariates, pairs = pairs,
                    fit = "literal")
    expect_identical(tab$geneId, pairs$geneId, info = info)
    expect_identical(tab$variantId, pairs$variantId, info = info)
    expect_identical(fitValues(tab), referenceFits(f, tab), info = info)
    df <- 35L - as.integer(nCov) - 2L
    expect_identical(tab$df, rep(df, 63), info = info)
    expect_identical(tab$nSamples, rep(35L, 63), info = info)
    expect_identical(tab$nImputed, rep(0L, 63), info = info)
    expect_identical(tab$pValue, pf(tab$fStatistic, 1, df, lower.tail = FALSE))
    expect_identical(tab$converged,
                     tab$iterations < maxPasses & is.finite(tab$ratioSe))

    # Packing into blocks changes nothing, however small the blocks.
    for (size in c(1, 4)) {
      withr::local_options(morvane.blockPairs = size)
      expect_identical(fitPairs(f$expression, f$genotypes, f$covariates,
                                pairs = pairs, fit = "literal"), tab, info = info)
    }
  }
})

test_that("cis mode fits each gene's window, gene by gene, variants by position", {
  seed <- 8
  f <- apiFixture(nGenes = 4, nVariants = 15, n = 30, nCov = 2, seed = seed)
  shuffled <- f$variants[c(15:8, 1:7), ]
  tab <- fitPairs(f$expression, f$genotypes, f$covariates,
                  genes = f$genes[4:1, ], variants = shuffled, window = 700,
                  fit = "literal")
  near <- merge(f$genes, f$variants, by = NULL)
  near <- near[abs(near$pos - near$tss) <= 700, ]
  near <- near[order(-near$tss, near$pos), ]
  expect_identical(tab$geneId, near$geneId)
  expect_identical(tab$variantId, near$variantId)
  expect_identical(tab$tssDistance, near$pos - near$tss)
  expect_identical(fitValues(tab), referenceFits(f, tab),
                   info = sprintf("seed %d", seed))
  explicit <- fitPairs(f$expression, f$genotypes, f$covariates,
                       pairs = tab[c("geneId", "variantId")], fit = "literal")
  expect_identical(explicit, tab[names(explicit)])
})

test_that("genes and variants outside the inputs give no rows", {
  f <- apiFixture(nGenes = 3, nVariants = 6, nCov = 0)
  genes <- rbind(f$genes, data.frame(geneId = c("gX", "gY"), chrom = c("1", "9"),
                                     tss = 1000))
  variants <- rbind(f$variants, data.frame(variantId = "vX", chrom = "1",
                                           pos = 1000))
  expect_message(expect_message(
    tab <- fitPairs(f$expression, f$genotypes, genes = genes,
                    variants = variants, window = 1e9, fit = "literal"),
    "Leaving out 2 of the 5 genes that have no row in `expression`"),
    "Leaving out 1 of the 7 variants that have no row in `genotypes`")
  expect_identical(unique(tab$geneId), f$genes$geneId)
  expect_identical(nrow(tab), 18L)
  expect_identical(fitValues(tab), referenceFits(f, tab))
  f$genes$chrom <- "2"
  empty <- fitPairs(f$expression, f$genotypes, genes = f$genes,
                    variants = f$variants)
  expect_identical(nrow(empty), 0L)
  expect_identical(names(empty), names(tab))
})

test_that("every orientation and storage of the inputs gives the same table", {
  f <- apiFixture(nGenes = 3, nVariants = 5, n = 20, nCov = 2, seed = 13)
  pairs <- allPairs(f)
  expected <- fitPairs(f$expression, f$genotypes, f$covariates, pairs = pairs)
  integerGenotypes <- f$genotypes
  storage.mode(integerGenotypes) <- "integer"
  cases <- list(
    list(e = t(f$expression)),
    list(g = t(f$genotypes)),
    list(e = t(f$expression), g = t(f$genotypes), c = t(f$covariates)),
    list(g = integerGenotypes),
    list(c = as.data.frame(f$covariates)),
    list(c = unname(f$covariates)),
    list(e = as.data.frame(f$expression)),
    list(e = f$expression[, 20:1], c = f$covariates[c(2:20, 1), ]),
    list(g = f$genotypes[5:1, c(11:20, 1:10)])
  )
  for (k in seq_along(cases)) {
    cs <- cases[[k]]
    tab <- fitPairs(if (is.null(cs$e)) f$expression else cs$e,
                    if (is.null(cs$g)) f$genotypes else cs$g,
                    if (is.null(cs$c)) f$covariates else cs$c, pairs = pairs)
    if (k == 8) {
      # Samples follow the expression order, so sums run in another order.
      expect_equal(tab, expected, tolerance = 1e-10, info = k)
    } else {
      expect_identical(tab, expected, info = k)
    }
  }
})

test_that("samples are the shared ones, in expression order", {
  f <- apiFixture(nGenes = 2, nVariants = 3, n = 24, nCov = 1, seed = 17)
  pairs <- allPairs(f)
  shared <- colnames(f$expression)[3:22]
  expect_message(
    tab <- fitPairs(f$expression[, -(1:2)], f$genotypes[, -(23:24)],
                    f$covariates[c(24:3, 1), , drop = FALSE], pairs = pairs,
                    fit = "literal"),
    "Using the 20 samples shared by the inputs; dropped 2 from `expression`, 2 from `genotypes`, 3 from `covariates`")
  expect_identical(tab$nSamples, rep(20L, 6))
  expect_identical(fitValues(tab), referenceFits(f, tab, shared))

  renamed <- f$genotypes
  colnames(renamed) <- toupper(colnames(renamed))
  expect_error(fitPairs(f$expression, renamed, pairs = pairs),
               "`expression` and `genotypes` have no samples in common")
  covs <- f$covariates
  rownames(covs) <- paste0("x", rownames(covs))
  expect_error(fitPairs(f$expression, f$genotypes, covs, pairs = pairs),
               "have no samples in common")
  # Half the samples lost to unmatched names is a warning, with examples.
  half <- f$genotypes
  colnames(half)[1:12] <- paste0("G-", colnames(half)[1:12])
  expect_warning(tab <- fitPairs(f$expression, half, f$covariates, pairs = pairs),
                 sprintf("only 12 of the 24 samples of `expression` are in every input: 12 have no genotypes \\(%s and 9 more\\), while `genotypes` has \"G-",
                         paste0('"', colnames(f$expression)[1:3], '"', collapse = ", ")))
  expect_identical(tab$nSamples, rep(12L, 6))
})

test_that("fitPair matches fitPairs and matches samples by name", {
  f <- apiFixture(nGenes = 1, nVariants = 1, n = 30, nCov = 2, seed = 29)
  row <- fitPairs(f$expression, f$genotypes, f$covariates,
                  pairs = allPairs(f))
  y <- f$expression[1, ]
  x <- f$genotypes[1, ]
  one <- fitPair(y, x, f$covariates)
  expect_identical(one, row[-(1:2)])
  expect_identical(fitPair(y, rev(x), f$covariates[30:1, ]), one)
  expect_identical(fitPair(unname(y), unname(x), unname(f$covariates)), one)
  expect_identical(fitPair(t(y), as.matrix(x), f$covariates), one)
  expect_error(fitPair(unname(y), unname(x)[-1]),
               "`genotype` has 29 values for the 30 of `expression`")
  expect_error(fitPair(unname(y), unname(x), f$covariates[-1, ]),
               "`covariates` has 29 rows for 30 samples")
  expect_error(fitPair(as.character(y), x), "`expression` must be a numeric vector")
  expect_error(fitPair(y, f$genotypes %o% 1:2), "`genotype` must be a numeric vector")
})

test_that("degenerate pairs are reported as not converged", {
  f <- apiFixture(nGenes = 1, nVariants = 2, n = 20, nCov = 0, seed = 31)
  f$genotypes[2, ] <- 1
  expect_warning(tab <- fitPairs(f$expression, f$genotypes, pairs = allPairs(f),
                                 fit = "literal"),
                 "1 pair not fitted: monomorphic variant (1)", fixed = TRUE)
  expect_identical(tab$converged, c(TRUE, FALSE))
  expect_identical(tab$skipReason, c(NA, "monomorphic variant"))
  expect_identical(fitValues(tab)[1, ], referenceFits(f, tab[1, ])[1, ])
  expect_true(all(is.na(fitValues(tab)[2, ])))
})

test_that("a monomorphic variant is skipped with its reason, however its dosage is missing", {
  f <- apiFixture(nGenes = 2, nVariants = 4, n = 12, nCov = 1, seed = 4)
  f$genotypes[2, ] <- 0.1                       # one value, not a whole number
  f$genotypes[3, ] <- c(NA, rep(2, 10), NA)     # one value where observed
  f$genotypes[4, ] <- c(1, rep(2, 11))          # one sample differs
  f$expression[2, 4] <- NA                      # the gene fitted on 11 samples
  tab <- suppressWarnings(fitPairs(f$expression, f$genotypes, f$covariates,
                                   pairs = allPairs(f)))
  expected <- ifelse(tab$variantId %in% c("v2", "v3"), "monomorphic variant", NA)
  expect_identical(tab$skipReason, expected)
  expect_identical(is.na(tab$beta0), !is.na(expected))
  # Among the samples a gene uses: v4 varies only through sample 1.
  f$expression[1, 1] <- NA
  tab <- suppressWarnings(fitPairs(f$expression, f$genotypes, f$covariates,
                                   pairs = allPairs(f)))
  expect_identical(tab$skipReason[tab$geneId == "g1" & tab$variantId == "v4"],
                   "monomorphic variant")
  expect_true(is.na(tab$skipReason[tab$geneId == "g2" & tab$variantId == "v4"]))
})

test_that("bad input is refused with the argument named", {
  f <- apiFixture(nGenes = 2, nVariants = 3, n = 10, nCov = 1)
  pairs <- data.frame(geneId = "g1", variantId = "v1")
  e <- f$expression
  duplicated <- e; rownames(duplicated) <- c("g1", "g1")
  cases <- list(
    list(args = list(expression = e > 0),
         msg = "`expression` must be a numeric matrix, not a logical matrix"),
    list(args = list(expression = as.vector(e)),
         msg = "`expression` must be a numeric matrix"),
    list(args = list(expression = unname(e)),
         msg = "`expression` needs row and column names: gene identifiers and sample names"),
    list(args = list(expression = duplicated),
         msg = "`expression` has duplicated row names: \"g1\""),
    list(args = list(genotypes = replace(f$genotypes, 1, Inf)),
         msg = "`genotypes` contains infinite values"),
    list(args = list(genotypes = matrix(as.character(f$genotypes), 3,
                                        dimnames = dimnames(f$genotypes))),
         msg = "`genotypes` must be a numeric matrix, not a character matrix"),
    list(args = list(covariates = f$covariates[-1, , drop = FALSE]),
         msg = "`covariates` has no row names and 9 rows", unname = TRUE),
    list(args = list(pairs = data.frame(geneId = c("g1", "g7"), variantId = "v1")),
         msg = "`pairs` has gene identifier not in `expression`: \"g7\""),
    list(args = list(pairs = data.frame(geneId = "g1", variantId = c("v8", "v9"))),
         msg = "`pairs` has variant identifiers not in `genotypes`: \"v8\", \"v9\""),
    list(args = list(pairs = data.frame(gene = "g1", variantId = "v1")),
         msg = "`pairs` lacks the column \"geneId\""),
    list(args = list(pairs = NULL),
         msg = "give either `pairs`, or `genes` and `variants`"),
    list(args = list(genes = f$genes, variants = f$variants),
         msg = "give either `pairs`, or `genes` and `variants`"),
    list(args = list(pairs = NULL, genes = f$genes),
         msg = "`variants` is needed for cis windows, with `genes`"),
    list(args = list(pairs = NULL, genes = f$genes, variants = f$variants,
                     window = -5),
         msg = "`window` must be one non-negative number of bases, not -5"),
    list(args = list(windw = 10), msg = "unknown argument \"windw\"")
  )
  for (k in seq_along(cases)) {
    cs <- cases[[k]]
    args <- list(expression = e, genotypes = f$genotypes,
                 covariates = f$covariates, pairs = pairs)
    args[names(cs$args)] <- cs$args
    if (isTRUE(cs$unname)) args$covariates <- unname(args$covariates)
    expect_error(do.call(fitPairs, args), cs$msg, fixed = TRUE, info = k)
  }
  # Only the rows fitted are read: a value elsewhere cannot spoil the table.
  expect_identical(fitPairs(e, replace(f$genotypes, 2, Inf), f$covariates,
                            pairs = pairs),
                   fitPairs(e, f$genotypes, f$covariates, pairs = pairs))
  square <- matrix(1, 2, 2, dimnames = list(c("a", "b"), c("a", "b")))
  expect_error(fitPairs(square, square, pairs = data.frame(geneId = "a", variantId = "a")),
               "cannot tell which dimension of `expression` and `genotypes` holds the samples")
})

test_that("packing runs into calls changes nothing", {
  f <- apiFixture(nGenes = 3, nVariants = 6, n = 12, nCov = 1, seed = 53)
  Y <- t(f$expression)
  X <- t(f$genotypes) * 1
  Q <- covariateBasis(f$covariates)
  gene <- c(3L, 1L, 1L, 2L, 3L, 1L, 2L)
  variant <- c(2L, 5L, 1L, 6L, 3L, 2L, 1L)
  whole <- Morvane:::scanPairs(Y, X, Q, gene, variant, maxPairs = 100,
                               fitMode = "literal")
  for (maxPairs in 1:2)
    expect_identical(Morvane:::scanPairs(Y, X, Q, gene, variant, maxPairs,
                                         fitMode = "literal"),
                     whole, info = maxPairs)
  # Runs starting at pairs 1, 3, 4, 8 and 9 of 10, cut by pairs and by runs.
  first <- c(1L, 3L, 4L, 8L, 9L)
  cases <- list(
    list(maxPairs = 100, maxRuns = 100, start = 1L, end = 5L),
    list(maxPairs = 100, maxRuns = 2, start = c(1L, 3L, 5L), end = c(2L, 4L, 5L)),
    list(maxPairs = 4, maxRuns = 100, start = c(1L, 4L, 5L), end = c(3L, 4L, 5L)),
    list(maxPairs = 4, maxRuns = 2, start = c(1L, 3L, 4L, 5L), end = c(2L, 3L, 4L, 5L)),
    list(maxPairs = 100, maxRuns = 1, start = 1:5, end = 1:5))
  for (case in cases)
    expect_identical(Morvane:::runBlocks(first, case$maxPairs, case$maxRuns),
                     case[c("start", "end")],
                     info = sprintf("maxPairs %d, maxRuns %d", case$maxPairs, case$maxRuns))
  single <- t(vapply(seq_along(gene), function(p)
    fitSingle(X[, variant[p]], Y[, gene[p]], Q), numeric(8)))
  expect_identical(whole, single)
  withr::local_options(morvane.blockPairs = 0)
  expect_error(fitPair(Y[, 1], X[, 1]), "option `morvane.blockPairs` must be")
})
