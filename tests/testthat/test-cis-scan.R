# The scan from files: the same rows as fitPairs() on the matrices read,
# annotated with positions, alleles and allele frequencies; regions; and no
# results file when an input is bad or the run fails midway.

skip_if_not_installed("vcfppR")

scanFixture <- function(dir) {
  studyFiles(dir, fileFixture(nVariants = 40, n = 30, nGenes = 4, seed = 11))
}

test_that("cisScan writes what fitPairs gives on the same data, with annotations", {
  dir <- withr::local_tempdir()
  s <- scanFixture(dir)
  out <- file.path(dir, "res.tsv.gz")
  expect_identical(cisScan(s$expression, s$genotypes, s$covariates, out, window = 5000), 
                   nrow(fits <- fitPairs(s$f$expression, s$f$dosage, s$f$covariates,
                                         genes = s$f$genes, variants = s$f$variants,
                                         window = 5000)) * 1.0)
  res <- utils::read.delim(out, stringsAsFactors = FALSE)
  # Rows come chromosome by chromosome, genes in file order within each.
  chrom <- s$f$genes$chrom[match(fits$geneId, s$f$genes$geneId)]
  fits <- fits[order(match(chrom, unique(s$f$genes$chrom))), ]
  rownames(fits) <- NULL
  numeric <- c("beta0", "beta1", "rss", "rssNull", "fStatistic", "ratio", "ratioSe", "pValue")
  expect_identical(res[c("geneId", "variantId", numeric)], fits[c("geneId", "variantId", numeric)])
  at <- match(res$variantId, s$f$variants$variantId)
  expect_identical(res$alt, s$f$variants$alt[at])
  expect_equal(res$pos, s$f$variants$pos[at])
  d <- s$f$dosage[res$variantId, , drop = FALSE]
  afLoop <- vapply(seq_len(nrow(d)), function(v) {
    s <- 0; k <- 0L
    for (x in d[v, ]) if (!is.na(x)) { s <- s + x; k <- k + 1L }
    s / k / 2
  }, numeric(1))
  expect_identical(res$af, afLoop)

  # A region keeps the genes whose TSS is in it, with their whole windows;
  # PLINK and text genotypes give the same file.
  cisScan(s$expression, s$genotypes, s$covariates, out, window = 5000, region = "chr2")
  chr2 <- utils::read.delim(out, stringsAsFactors = FALSE)
  expect_identical(chr2, res[res$chrom == "chr2", ], ignore_attr = TRUE)
  skip_if_not_installed("BEDMatrix")
  plink <- writePlink(file.path(dir, "g"), s$f)
  cisScan(s$expression, paste0(plink, ".bed"), s$covariates, out, window = 5000)
  expect_identical(utils::read.delim(out, stringsAsFactors = FALSE), res)
})

test_that("a .parquet output holds the text file's table, typed, chunk by chunk", {
  skip_if_not_installed("nanoparquet")
  dir <- withr::local_tempdir()
  s <- scanFixture(dir)
  text <- file.path(dir, "res.tsv")
  parquet <- file.path(dir, "res.parquet")
  rows <- cisScan(s$expression, s$genotypes, s$covariates, text, window = 5000)
  expect_identical(cisScan(s$expression, s$genotypes, s$covariates, parquet,
                           window = 5000, chunkGenes = 1), rows)
  table <- as.data.frame(nanoparquet::read_parquet(parquet))
  expect_identical(vapply(table[c("pos", "nSamples", "pValue", "converged", "skipReason")],
                          typeof, ""),
                   c(pos = "double", nSamples = "integer", pValue = "double",
                     converged = "logical", skipReason = "character"))
  back <- utils::read.delim(text, colClasses = vapply(table, class, ""),
                            stringsAsFactors = FALSE)
  expect_identical(table, back)
})

test_that("bad inputs and failures midway leave no results file", {
  dir <- withr::local_tempdir()
  s <- scanFixture(dir)
  out <- file.path(dir, "res.tsv")
  bad <- file.path(dir, "bad.vcf")
  lines <- readLines(s$genotypes)
  # A malformed record among chr2's: chr1 is fitted first, then reading fails.
  writeLines(append(lines, "chr2\tx\ty\tA\tG\t.\t.\t.\tGT", after = length(lines) - 2), bad)
  expect_error(cisScan(s$expression, bad, s$covariates, out), "malformed VCF record")
  expect_error(cisScan(s$expression, s$genotypes, file.path(dir, "none.txt"), out),
               "no such covariate file")
  expect_error(cisScan(s$expression, s$genotypes, s$covariates, out, region = "chr9"),
               "no gene .* has its TSS in the region chr9")
  expect_identical(sort(list.files(dir, all.files = TRUE, no.. = TRUE)),
                   sort(c("bad.vcf", basename(unlist(s[-1])))))
})

test_that("a VCF with or without its index, and a BCF, give the same file", {
  dir <- withr::local_tempdir()
  s <- scanFixture(dir)
  f <- s$f
  o <- order(f$variants$chrom)
  f$variants <- f$variants[o, ]
  f$dosage <- f$dosage[o, ]
  plain <- writeVcf(file.path(dir, "sorted.vcf"), f)
  indexed <- convertVcf(plain, file.path(dir, "indexed.vcf.gz"))
  expect_identical(system2("tabix", c("-p", "vcf", indexed)), 0L)
  bcf <- convertVcf(plain, file.path(dir, "indexed.bcf"))
  expect_identical(system2("bcftools", c("index", bcf)), 0L)
  unindexed <- file.path(dir, "unindexed.vcf.gz")
  file.copy(indexed, unindexed)
  scan <- function(genotypes) {
    out <- file.path(dir, paste0(basename(genotypes), ".tsv.gz"))
    cisScan(s$expression, genotypes, s$covariates, out, window = 5000, chunkGenes = 1)
    readBin(out, "raw", file.size(out))
  }
  ref <- scan(s$genotypes)
  for (genotypes in c(plain, indexed, unindexed, bcf))
    expect_identical(scan(genotypes), ref, info = genotypes)
})
