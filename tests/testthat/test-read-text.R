# Text readers: expression BED, covariates, plain matrices and location
# files, plain and compressed, and the errors for malformed tables.

test_that("expression BED files read the same plain, gzip and bgzip, with annotation columns", {
  f <- fileFixture()
  dir <- withr::local_tempdir()
  plain <- writeExpressionBed(file.path(dir, "e.bed"), f)
  annotated <- writeExpressionBed(
    file.path(dir, "a.bed.gz"), f,
    data.frame(gid = f$genes$geneId, length = 1000 + seq_len(nrow(f$genes)),
               strand = c("+", "-", "+")))
  files <- list(plain = plain, gzip = writeExpressionBed(file.path(dir, "e.bed.gz"), f),
                annotated = annotated,
                members = gzipMembers(readLines(plain), file.path(dir, "m.bed.gz")))
  if (nzchar(Sys.which("bgzip"))) {
    bgz <- file.path(dir, "e.bed.bgz")
    system2("bgzip", c("-c", shQuote(plain)), stdout = bgz)
    files$bgzip <- bgz
  }
  for (kind in names(files)) {
    x <- readExpressionBed(files[[kind]])
    expect_identical(x$expression, f$expression, info = kind)
    expect_identical(x$genes[c("geneId", "chrom", "tss")], f$genes, info = kind)
  }
  expect_identical(readExpressionBed(annotated)$genes$strand, c("+", "-", "+"))
  expect_null(readExpressionBed(annotated)$genes$geneName)

  # A gene's name from gene_name, else from name.
  names <- list(list(columns = data.frame(name = c("x1", "x2", "x3"),
                                          gene_name = c("A1", "B2", "C3")),
                     want = c("A1", "B2", "C3")),
                list(columns = data.frame(name = c("x1", "x2", "x3")),
                     want = c("x1", "x2", "x3")))
  for (k in seq_along(names)) {
    named <- writeExpressionBed(file.path(dir, sprintf("n%d.bed", k)), f,
                                names[[k]]$columns)
    x <- readExpressionBed(named)
    expect_identical(x$genes$geneName, names[[k]]$want, info = k)
    expect_identical(x$expression, f$expression, info = k)
  }
})

test_that("covariates are read in either layout, told apart by the sample IDs", {
  f <- fileFixture()
  dir <- withr::local_tempdir()
  wide <- writeTable(file.path(dir, "c.txt"),
                     cbind(id = colnames(f$covariates), as.data.frame(t(f$covariates))))
  long <- writeTable(file.path(dir, "c-long.txt.gz"),
                     cbind(sample = rownames(f$covariates), as.data.frame(f$covariates)))
  expect_identical(readCovariates(wide), f$covariates)
  expect_identical(readCovariates(wide, f$samples), f$covariates)
  expect_identical(readCovariates(long, f$samples), f$covariates)
  expect_error(readCovariates(long, c("pc1", f$samples[1])),
               "cannot tell whether the covariate file is covariates x samples")
  expect_error(readCovariates(wide, c("x", "y")), "no sample ID of the study")
})

test_that("plain matrices and location files read back what was written", {
  f <- fileFixture()
  dir <- withr::local_tempdir()
  m <- writeTable(file.path(dir, "g.txt.gz"),
                  cbind(id = rownames(f$dosage), as.data.frame(f$dosage)))
  loc <- writeTable(file.path(dir, "loc.txt"), f$variants)
  expect_identical(readTextMatrix(m, "genotype"), f$dosage * 1.0)
  g <- readGenotypes(m, locations = loc, region = "chr1:1-5000",
                     samples = f$samples[3:1])
  chr1 <- f$variants$chrom == "chr1" & f$variants$pos <= 5000
  expect_identical(g$genotypes, f$dosage[chr1, f$samples[3:1]] * 1.0)
  expect_identical(g$variants$alt, f$variants$alt[chr1])
  genes <- writeTable(file.path(dir, "genes.txt"), f$genes)
  expect_identical(readLocations(genes, "genes"), f$genes)
  expect_error(readLocations(genes, "variants"), "lacks the columns \"variantId\", \"pos\"")
})

test_that("malformed tables give one clear error naming the file and the fault", {
  f <- fileFixture()
  dir <- withr::local_tempdir()
  bed <- writeExpressionBed(file.path(dir, "e.bed.gz"), f)
  text <- readLines(bed)
  cases <- list(
    list(lines = text[-1], message = "not an expression BED file"),
    list(lines = sub("\t3\\.", "\tabc3.", text), message = "non-numeric expression value \"abc3"),
    list(lines = sub("gene2", "gene1", text), message = "duplicated gene identifiers: \"gene1\""),
    list(lines = sub("id03", "id02", text), message = "duplicated sample names"),
    list(lines = c(text, "chr1\t5"), message = "malformed expression table"),
    list(lines = sub("\t2499\t", "\t2499.5\t", text), message = "whole numbers"))
  for (case in cases) {
    path <- file.path(dir, "bad.bed")
    writeLines(case$lines, path)
    expect_error(readExpressionBed(path), case$message, info = case$message)
  }
  for (drop in c(5, 30)) {
    cut <- truncatedCopy(bed, file.path(dir, "cut.bed.gz"), drop)
    expect_error(readExpressionBed(cut), "truncated or corrupt", info = drop)
  }
  # Several members: each must be whole, and nothing may follow the last.
  members <- gzipMembers(text, file.path(dir, "members.bed.gz"))
  bytes <- readBin(members, "raw", file.size(members))
  damaged <- list(cut = bytes[-(length(bytes) - 0:3)],
                  trailing = c(bytes, charToRaw("chr1\t1\n")),
                  flipped = replace(bytes, 30, xor(bytes[30], as.raw(1))))
  for (kind in names(damaged)) {
    writeBin(damaged[[kind]], members)
    expect_error(readExpressionBed(members), "truncated or corrupt", info = kind)
  }
  cov <- writeTable(file.path(dir, "c.txt"),
                    cbind(id = c("pc1", "pc2"), as.data.frame(t(f$covariates))))
  lines <- readLines(cov)
  writeLines(sub("\t[-0-9.]+$", "\tNA", lines), cov)
  expect_error(readCovariates(cov), "missing covariate value in column \"id01\", line 2")
  writeLines(sub("pc2", "pc1", lines), cov)
  expect_error(readCovariates(cov), "duplicated covariate names")
  expect_error(readCovariates(file.path(dir, "none.txt")), "no such covariate file")
  expect_error(readExpressionBed(dir), "is a directory")
})
