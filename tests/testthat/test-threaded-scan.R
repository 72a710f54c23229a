# The compiled scan engine (R/threaded-scan.R, src/pipeline/): its results
# file is cisScan(fit = "literal")'s, byte for byte, for every genotype
# source it reads and every thread count; a damaged record, a failed run and
# an interrupt leave no file.

engineStudy <- fixtureOnce("engine", function(dir) {
  f <- sortedFixture(fileFixture(nVariants = 80, n = 30, nGenes = 6, seed = 11))
  s <- studyFiles(dir, f, genotypes = NULL)
  plink <- writePlink(file.path(dir, "p"), f)
  # Counting the other allele of every third variant turns its dosage round.
  counted <- data.frame(variantId = f$variants$variantId,
                        allele = ifelse(seq_len(nrow(f$variants)) %% 3 == 0,
                                        f$variants$ref, f$variants$alt))
  clean <- writeVcf(file.path(dir, "clean.vcf"), f)
  cells <- gtCalls(f$dosage, phased = TRUE)
  # A haploid record, a haploid call beside diploid ones, a multiallelic
  # record, a record without an ID and two that share one.
  cells[3, ] <- ifelse(is.na(f$dosage[3, ]), ".", ifelse(f$dosage[3, ] > 0, "1", "0"))
  cells[5, 2] <- "1"
  f$variants$alt[7] <- "G,T"
  f$variants$variantId[9] <- "."
  f$variants$variantId[11] <- f$variants$variantId[12]
  gt <- writeVcf(file.path(dir, "gt.vcf"), f, cells)
  dsCells <- matrix(sprintf("%s:%.3f", cells, ifelse(is.na(f$dosage), 1, f$dosage) * 0.97),
                    nrow(cells))
  dsCells[4, 3] <- "0/1:."
  dsCells[6, ] <- cells[6, ]
  formats <- rep("GT:DS", nrow(cells))
  formats[6] <- "GT"
  ds <- writeVcf(file.path(dir, "ds.vcf"), f, dsCells, format = formats, ds = TRUE)
  list(s = s, dir = dir, gt = gt, ds = ds, plink = paste0(plink, ".bed"),
       counted = counted, clean = clean)
})

# cisScan()'s file of the literal fit, whose bits the engine's batch fit
# gives, and the engine's at 1, 2 and 4 threads.
expectEngineBytes <- function(genotypes, ext = ".tsv.gz", ...) {
  e <- engineStudy()
  ref <- tempfile(fileext = ext)
  out <- tempfile(fileext = ext)
  on.exit(unlink(c(ref, out)))
  suppressWarnings(suppressMessages(
    cisScan(e$s$expression, genotypes, e$s$covariates, ref, window = 5000,
            fit = "literal", ...)))
  for (threads in c(1L, 2L, 4L)) {
    totals <- suppressWarnings(suppressMessages(
      engineScanFiles(e$s$expression, genotypes, e$s$covariates, out, threads = threads,
                      window = 5000, ...)))
    expect_identical(fileBytes(out), fileBytes(ref), info = sprintf("%d threads", threads))
    expect_gt(totals$rows, 0)
  }
}

test_that("the engine writes cisScan()'s bytes from every genotype source", {
  skipWithoutTools("bgzip", "tabix", "bcftools")
  skip_if_not(.Call(Morvane:::support$scanEngineFactsC)$htslib, "built without htslib")
  e <- engineStudy()
  expectEngineBytes(indexedVcf(e$gt))
  expectEngineBytes(indexedVcf(e$gt, csi = TRUE), ext = ".tsv")
  expectEngineBytes(indexedBcf(e$gt))
  expectEngineBytes(indexedVcf(e$ds))
  expectEngineBytes(indexedVcf(e$gt), minMaf = 0.2)
})

test_that("the engine writes cisScan()'s bytes for PLINK files and genotypes read whole", {
  e <- engineStudy()
  expectEngineBytes(e$plink)
  expectEngineBytes(e$plink, countedAlleles = e$counted)
  expectEngineBytes(e$gt, ext = ".tsv")
})

test_that("PLINK 2 slabs read by R on this thread feed the engine the same bytes", {
  skipWithoutTools("plink2")
  skip_if_not_installed("pgenlibr")
  e <- engineStudy()
  expectEngineBytes(paste0(plink2FromVcf(e$clean, file.path(e$dir, "p2")), ".pgen"))
})

test_that("the engine's literal fit gives the batch fit's file", {
  e <- engineStudy()
  a <- tempfile(fileext = ".tsv")
  b <- tempfile(fileext = ".tsv")
  on.exit(unlink(c(a, b)))
  suppressMessages(engineScanFiles(e$s$expression, e$plink, e$s$covariates, a, 2L, window = 5000))
  suppressMessages(engineScanFiles(e$s$expression, e$plink, e$s$covariates, b, 3L,
                                   window = 5000, fit = "literal"))
  expect_identical(fileBytes(a), fileBytes(b))
})

test_that("a damaged record stops the engine with the R reader's error and no file", {
  skipWithoutTools("bgzip", "tabix")
  skip_if_not(.Call(Morvane:::support$scanEngineFactsC)$htslib, "built without htslib")
  e <- engineStudy()
  damaged <- file.path(tempfile("damaged"), "d.vcf")
  dir.create(dirname(damaged))
  on.exit(unlink(dirname(damaged), recursive = TRUE))
  file.copy(e$gt, damaged)
  damageRecord(damaged, "chr1", 5)
  vcf <- indexedVcf(damaged)
  out <- file.path(dirname(damaged), "out.tsv.gz")
  expected <- tryCatch(suppressMessages(
    cisScan(e$s$expression, vcf, e$s$covariates, out, window = 5000)),
    error = conditionMessage)
  got <- tryCatch(suppressMessages(
    engineScanFiles(e$s$expression, vcf, e$s$covariates, out, threads = 2L, window = 5000)),
    error = conditionMessage)
  expect_identical(got, expected)
  expect_identical(list.files(dirname(damaged), "out"), character())
})

test_that("an interrupted engine leaves no thread and no file", {
  skip_on_os("windows")
  dir <- tempfile("interrupted")
  dir.create(dir)
  on.exit(unlink(dir, recursive = TRUE))
  # Work for about a second on one thread, so that the scan is still
  # running at its first progress signal.
  f <- sortedFixture(fileFixture(nVariants = 3000, n = 150, nGenes = 30, seed = 3))
  f$genes$tss <- seq(1000, by = 100000, length.out = 30)
  f$variants$pos <- rep(seq(10, by = 1000, length.out = 1500), each = 2)
  f$genes$chrom <- f$variants$chrom <- "chr1"
  s <- studyFiles(dir, f, genotypes = NULL)
  bed <- paste0(writePlink(file.path(dir, "p"), f), ".bed")
  before <- list.files(dir)
  out <- file.path(dir, "out.tsv")
  threads <- function() length(list.files(sprintf("/proc/%d/task", Sys.getpid())))
  threadsBefore <- threads()
  # The interrupt arrives at the first progress signal, as Ctrl-C or
  # SIGTERM would (progress is signalled non-interactively only when asked).
  withr::local_options(progressr.enable = TRUE)
  got <- tryCatch(
    withCallingHandlers(
      suppressMessages(engineScanFiles(s$expression, bed, s$covariates, out,
                                       threads = 1L, window = 1e6)),
      progression = function(p) {
        tools::pskill(Sys.getpid(), tools::SIGINT)
        Sys.sleep(5)
      }),
    interrupt = function(i) "interrupted")
  expect_identical(got, "interrupted")
  expect_identical(list.files(dir, all.files = TRUE, no.. = TRUE), before)
  expect_identical(threads(), threadsBefore)
})

test_that("the engine refuses a plan that would read outside its arrays", {
  plan <- list(n = 2L)
  expect_error(.Call(Morvane:::support$scanEngineStartC, plan), "no `geneIds`")
  expect_error(.Call(Morvane:::support$scanEngineStartC, list(1)), "named list")
  expect_error(.Call(Morvane:::support$scanEngineStepC, NULL, 10L), "stopped")
  facts <- .Call(Morvane:::support$scanEngineFactsC)
  expect_identical(facts$fitValues, length(Morvane:::fitColumns))
  expect_identical(facts$passCap, as.integer(Morvane:::maxPasses))
})
