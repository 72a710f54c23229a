# The gene-level pass from files: cisScan(genesOutput =) and --genes-output
# give fitGenes()'s table in one pass with the pairs file, the same bytes on
# every plan; the minor-allele filters in every scan; bad options refused.

test_that("the genes file is fitGenes()'s table, written in the pass of the pairs file", {
  skip_if_not_installed("vcfppR")
  withr::local_options(future.globals.onReference = "error")
  b <- bundledStudy()
  dir <- withr::local_tempdir()
  run <- function(tag, ...) {
    pairs <- file.path(dir, paste0(tag, "-pairs.tsv.gz"))
    genes <- file.path(dir, paste0(tag, "-genes.tsv"))
    cisScan(b$expression, b$genotypes, b$covariates, pairs, region = "chr2",
            genesOutput = genes, permutations = c(100, 1000), seed = 7, ...)
    list(pairs = fileBytes(pairs), genes = fileBytes(genes))
  }
  one <- run("one", chunkGenes = 3)
  localPlan(future::multisession, workers = 2)
  two <- run("two")
  future::plan(future::sequential)
  expect_identical(two, one)
  plain <- file.path(dir, "plain.tsv.gz")
  cisScan(b$expression, b$genotypes, b$covariates, plain, region = "chr2")
  expect_identical(fileBytes(plain), one$pairs)

  expr <- readExpressionBed(b$expression)
  geno <- readVcf(b$genotypes, region = "chr2")
  genes <- fitGenes(expr$expression, geno$genotypes, readCovariates(b$covariates),
                    expr$genes[expr$genes$chrom == "chr2", ], geno$variants,
                    permutations = c(100, 1000), seed = 7)
  ref <- file.path(dir, "ref.tsv")
  writeResults(genes, ref)
  expect_identical(one$genes, fileBytes(ref))
  expect_identical(sum(genes$qValue <= 0.05), 3L)
  pairs <- read.delim(gzfile(file.path(dir, "one-pairs.tsv.gz")))
  expect_true(all(c("log2Afc", "log2AfcLower", "log2AfcUpper") %in% names(pairs)))
  # The genes file holds its top pair's row of the pairs file.
  table <- read.delim(file.path(dir, "one-genes.tsv"))
  top <- pairs[match(paste(table$geneId, table$variantId),
                     paste(pairs$geneId, pairs$variantId)), ]
  expect_identical(table[c("variantChrom", "variantPos", "ref", "alt", "af")],
                   top[c("chrom", "pos", "ref", "alt", "af")], ignore_attr = TRUE)
  expect_identical(table$geneChrom, rep("chr2", nrow(table)))
  expect_true(all(is.na(table$strand)))
})

test_that("minor-allele filters leave the same pairs out of every scan", {
  f <- apiFixture(nGenes = 4, nVariants = 30, n = 40, nCov = 1, seed = 12)
  f$genotypes[1:6, ] <- 0
  f$genotypes[1:6, 1:2] <- 1
  rare <- 1:6
  cis <- function(...) fitPairs(f$expression, f$genotypes, f$covariates,
                                genes = f$genes, variants = f$variants,
                                window = 2000, ...)
  ref <- cis()
  kept <- !ref$variantId %in% rownames(f$genotypes)[rare]
  expect_message(filtered <- cis(minMac = 3),
                 sprintf("Left out %d of %d pairs whose variant has a minor-allele count below 3", sum(!kept), nrow(ref)))
  expect_identical(filtered, Morvane:::sliceRows(ref, which(kept)))
  expect_identical(suppressMessages(
    fitCis(f$expression, f$genotypes, f$covariates, f$genes, f$variants,
           window = 2000, minMaf = 0.03, chunkGenes = 1)), filtered)
  expect_identical(cis(minMaf = 0, minMac = 0), ref)
})

test_that("the command line writes the genes file and refuses bad gene-level options", {
  skip_if_not_installed("vcfppR")
  dir <- withr::local_tempdir()
  out <- file.path(dir, "pairs.tsv")
  genes <- file.path(dir, "genes.tsv")
  base <- exampleArgs(out, "--region", "chr1:1-1500000", "--workers", "1", "--quiet")
  cases <- list(
    list(args = c("--permutations", "10:5"), message = "--permutations must be"),
    list(args = c("--permutations", "many"), message = "--permutations must be"),
    list(args = c("--seed", "1.5"), message = "--seed must be"),
    list(args = c("--fdr", "1"), message = "--fdr must be"),
    list(args = c("--min-maf", "0.7"), message = "--min-maf must be"),
    list(args = "--min-mac=-2", message = "--min-mac must be"))
  for (case in cases) {
    expectCommandFailure(runQuietly(c(base, "--genes-output", genes, case$args)), 2L,
                         case$message, case$message, fixed = TRUE)
    expect_false(file.exists(out) || file.exists(genes))
  }
  r <- withoutPi0Warning(runQuietly(c(base, "--genes-output", genes,
                                      "--permutations", "50:500", "--seed", "3",
                                      "--min-maf", "0.01")))
  expect_identical(r$status, 0L)
  table <- read.delim(genes)
  expect_identical(table$geneId, unique(read.delim(out)$geneId))
  expect_true(all(table$nPermutations %in% seq(50, 500, 50)))
  expect_true(all(c("qValue", "pNominalThreshold") %in% names(table)))
  # A BED file's strand column reaches the genes file.
  fields <- strsplit(readLines(bundledStudy()$expression), "\t")
  strands <- rep(c("+", "-"), length.out = length(fields) - 1)
  stranded <- file.path(dir, "stranded.bed")
  writeLines(vapply(seq_along(fields), function(k)
    paste(append(fields[[k]], c("strand", strands)[k], after = 4), collapse = "\t"), ""),
    stranded)
  args <- c(base, "--genes-output", genes, "--permutations", "20")
  args[match("--expression", args) + 1] <- stranded
  expect_identical(withoutPi0Warning(runQuietly(args))$status, 0L)
  expect_identical(read.delim(genes)$strand, strands[match(table$geneId, sapply(fields[-1], `[`, 4))])
  r <- runQuietly(c(base, "--genes-output", out))
  expect_identical(r$status, 1L)
  expect_match(r$err, "is the results file")
})
