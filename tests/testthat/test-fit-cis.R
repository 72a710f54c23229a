# The chunked cis scan: the table of fitPairs() to the bit and in the same
# order under every plan and chunking, conditions reported once, progress
# signalled per chunk, and chunk failures stopping the scan.

parallelFixture <- function(seed) {
  f <- apiFixture(nGenes = 10, nVariants = 80, n = 36, nCov = 2, seed = seed)
  f$genes$chrom <- rep(c("chr1", "2", "3"), c(6, 3, 1))
  f$variants$chrom <- rep(c("1", "chr2"), c(50, 30))
  f$expression[3, 5] <- NA
  f$genotypes[7, 2:4] <- NA
  f$genotypes[9, ] <- NA
  # A constant covariate, dropped with a warning in every chunk.
  f$covariates <- cbind(f$covariates, batch = 1)
  f
}

scanConditions <- function(expr) {
  warnings <- character()
  classes <- list()
  value <- withCallingHandlers(expr, warning = function(w) {
    warnings <<- c(warnings, conditionMessage(w))
    classes[[length(classes) + 1L]] <<- class(w)
    invokeRestart("muffleWarning")
  })
  list(value = value, warnings = warnings, classes = classes)
}

test_that("every plan and chunk size gives the table of fitPairs, bit for bit", {
  withr::local_options(future.globals.onReference = "error")
  seed <- 8
  f <- parallelFixture(seed)
  ref <- scanConditions(fitPairs(f$expression, f$genotypes, f$covariates,
                                 genes = f$genes, variants = f$variants,
                                 window = 2500))
  expect_gt(nrow(ref$value), 100)
  # fitPairs warns of the dropped covariate once per group of samples.
  expect_length(unique(ref$warnings), 2)
  localPlan()
  plans <- c(list(sequential = list(future::sequential)), workerPlans())
  for (name in names(plans)) {
    do.call(future::plan, plans[[name]])
    for (size in c(1, 4, 20)) {
      got <- scanConditions(fitCis(f$expression, f$genotypes, f$covariates,
                                   f$genes, f$variants, window = 2500,
                                   chunkGenes = size))
      expect_identical(got$value, ref$value,
                       info = sprintf("seed %d, plan %s, chunkGenes %d", seed, name, size))
      expect_setequal(got$warnings, ref$warnings)
      expect_false(anyDuplicated(got$warnings) > 0)
      # Classed as raised, though a worker raised them.
      dropped <- grepl("`covariates`: dropped", got$warnings, fixed = TRUE)
      expect_true(all(vapply(got$classes[dropped], function(k)
        "morvane_warning_dropped_covariates" %in% k, TRUE)) && any(dropped),
        info = sprintf("plan %s, chunkGenes %d", name, size))
    }
  }
})

test_that("the K parts concatenated are the whole table", {
  f <- parallelFixture(3)
  ref <- suppressWarnings(fitCis(f$expression, f$genotypes, f$covariates,
                                 f$genes, f$variants, window = 2500))
  for (K in c(2, 7)) {
    parts <- lapply(seq_len(K), function(k) suppressWarnings(
      fitCis(f$expression, f$genotypes, f$covariates, f$genes, f$variants,
             window = 2500, chunkGenes = 2, part = sprintf("%d/%d", k, K))))
    whole <- do.call(rbind, parts)
    rownames(whole) <- NULL
    expect_identical(whole, ref, info = K)
  }
  # Genes without a variant in reach give the empty table of fitPairs.
  expect_identical(
    suppressWarnings(fitCis(f$expression, f$genotypes, f$covariates, f$genes,
                            f$variants, window = 0)),
    suppressWarnings(fitPairs(f$expression, f$genotypes, f$covariates,
                              genes = f$genes, variants = f$variants, window = 0)))
})

test_that("progress is signalled once per chunk with genes, pairs and rate", {
  withr::local_options(progressr.enable = TRUE)
  f <- parallelFixture(5)
  updates <- list()
  fits <- progressr::with_progress(withCallingHandlers(
    suppressWarnings(fitCis(f$expression, f$genotypes, f$covariates, f$genes,
                            f$variants, window = 2500, chunkGenes = 3)),
    progression = function(p) if (identical(p$type, "update"))
      updates[[length(updates) + 1]] <<- p), handlers = progressr::handler_void())
  chunks <- geneChunks(f$genes, 2500, 3)
  expect_length(updates, nrow(chunks))
  expect_identical(vapply(updates, function(p) as.integer(p$amount), 1L),
                   chunks$last - chunks$first + 1L)
  expect_match(updates[[length(updates)]]$message,
               sprintf("^10/10 genes, %d pairs, [0-9,]+ pairs/s$", nrow(fits)))
  expect_match(updates[[1]]$message, "^3/10 genes, .* left$")
})

test_that("a failing chunk stops the scan with its error; later chunks are not consumed", {
  seen <- integer()
  fails <- function(task) if (task == 3) stop("chunk 3 cannot be read") else task
  expect_error(runInOrder(6, function(i) i, fails,
                          function(result, i) seen <<- c(seen, i)),
               "chunk 3 cannot be read")
  expect_identical(seen, 1:2)
})

test_that("progress text gives the rate and the time left", {
  cases <- list(
    list(args = list(5, 10, 2e4, 10), text = "5/10 genes, 20,000 pairs, 2,000 pairs/s, 10s left"),
    list(args = list(1, 100, 1234567, 100), text = "1/100 genes, 1,234,567 pairs, 12,346 pairs/s, 2h 45m left"),
    list(args = list(1, 4, 10, 30), text = "1/4 genes, 10 pairs, 0 pairs/s, 1m 30s left"),
    list(args = list(4, 4, 10, 0), text = "4/4 genes, 10 pairs"),
    # Genes cut across chunks: the time left follows the work done.
    list(args = list(0, 40, 5e4, 20, 0.8), text = "0/40 genes, 50,000 pairs, 2,500 pairs/s, 5s left"),
    list(args = list(30, 40, 5e4, 20, 1), text = "30/40 genes, 50,000 pairs, 2,500 pairs/s"))
  for (cs in cases)
    expect_identical(do.call(progressText, cs$args), cs$text)
})

test_that("genes fitted in slabs, their windows cut across chunks, give the same table", {
  f <- apiFixture(nGenes = 5, nVariants = 2500, n = 24, nCov = 1, seed = 4)
  f$variants$pos <- sort(sample(6000, 2500))
  ref <- fitPairs(f$expression, f$genotypes, f$covariates, genes = f$genes,
                  variants = f$variants, window = 6000)
  study <- studyFromMatrices(f$expression, f$genotypes, f$covariates,
                             checkGenes(f$genes), checkVariants(f$variants),
                             6000, NULL)
  chunks <- studyChunks(study, NULL, NULL)
  expect_gt(nrow(chunks), 1)
  expect_true(all(chunks$first == 1 & chunks$last == 5))
  localPlan()
  for (plan in list(list(future::sequential),
                    list(future::multisession, workers = 2))) {
    do.call(future::plan, plan)
    expect_identical(fitCis(f$expression, f$genotypes, f$covariates, f$genes,
                            f$variants, window = 6000), ref)
  }
})
