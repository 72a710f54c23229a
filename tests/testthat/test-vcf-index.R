# Indexed VCF and BCF files: region queries take the sequence names from the
# index, whatever the header's ##contig lines say; a chromosome the file
# lacks reads as empty; an index that no longer describes its file is
# refused, naming the index, and one merely older than its file is used
# with a warning.

skip_if_not_installed("vcfppR")

# Variants on chr1 and chr2, spread over a few Mb so that a region query
# uses several bins of the index.
indexFixture <- function(nVariants = 120, n = 5) {
  f <- fileFixture(nVariants = nVariants, n = n, seed = 3)
  f$variants$pos <- f$variants$pos * 40 + rep(c(0, 17), length.out = nVariants)
  sortedFixture(f)
}

# The file with its ##contig lines replaced.
withContigs <- function(path, contigs) {
  lines <- readLines(path)
  lines <- lines[!startsWith(lines, "##contig")]
  writeLines(append(lines, contigs, after = 1), path)
  path
}

test_that("regions are queried by the index's names; a chromosome the file lacks is empty", {
  skipWithoutTools("bgzip", "tabix", "bcftools")
  f <- indexFixture()
  dir <- withr::local_tempdir()
  contigs <- function(ids) sprintf("##contig=<ID=%s,length=9000000>", ids)
  headers <- list(
    mismatched = contigs(c("1", "2")),    # the header says 1, records say chr1
    none = character(),
    extra = contigs(c("chr1", "chr2", "chr3", "chrX")))
  truth <- function(chrom, from = 1, to = Inf) {
    at <- f$variants$chrom == chrom & f$variants$pos >= from & f$variants$pos <= to
    f$dosage[at, , drop = FALSE] * 1.0
  }
  for (name in names(headers)) {
    plain <- withContigs(writeVcf(file.path(dir, paste0(name, ".vcf")), f), headers[[name]])
    csi <- file.path(dir, paste0(name, "-csi.vcf"))
    file.copy(plain, csi)
    files <- list(tbi = indexedVcf(plain), csi = indexedVcf(csi, csi = TRUE))
    # A BCF file names its contigs in the header, by construction.
    if (name == "extra") files$bcf <- indexedBcf(plain)
    for (kind in names(files)) {
      info <- paste(name, kind)
      path <- files[[kind]]
      expect_identical(readVcf(path, region = "chr1")$genotypes, truth("chr1"), info = info)
      expect_identical(readVcf(path, region = "2:100000-300000")$genotypes,
                       truth("chr2", 100000, 300000), info = info)
      for (absent in c("chr3", "X", "chrUn_KI270302v1"))
        expect_identical(dim(readVcf(path, region = absent)$genotypes), c(0L, 5L),
                         info = paste(info, absent))
    }
  }
})

test_that("a scan counts the genes on chromosomes the genotypes lack, and scans the rest", {
  skipWithoutTools("bgzip", "tabix")
  f <- indexFixture()
  dir <- withr::local_tempdir()
  # Genes on chr1, chr2 and two chromosomes without variants; the header
  # names the contigs without "chr" and lists chr3 as well.
  f$genes <- data.frame(geneId = sprintf("gene%d", 1:6),
                        chrom = c("chr1", "chr1", "chr2", "chr3", "chr2", "chr7"),
                        tss = c(1e5, 2e6, 1e6, 5e5, 3e6, 1e4), stringsAsFactors = FALSE)
  withr::local_seed(4)
  f$expression <- matrix(round(rnorm(6 * ncol(f$dosage), 3), 6), 6,
                         dimnames = list(f$genes$geneId, f$samples))
  bed <- writeExpressionBed(file.path(dir, "e.bed"), f)
  plain <- withContigs(writeVcf(file.path(dir, "g.vcf"), f),
                       sprintf("##contig=<ID=%s,length=9000000>", 1:3))
  vcf <- indexedVcf(plain)
  for (genotypes in c(vcf, plain)) {
    out <- file.path(dir, paste0(basename(genotypes), ".tsv"))
    expect_message(rows <- cisScan(bed, genotypes, NULL, out, window = 2e5, chunkGenes = 1),
                   "2 of the 6 genes lie on chromosomes without variants in .* \\(chr3, chr7\\)",
                   info = genotypes)
    expect_gt(rows, 0)
  }
  res <- utils::read.delim(file.path(dir, "g.vcf.gz.tsv"))
  expect_identical(res, utils::read.delim(file.path(dir, "g.vcf.tsv")))
  expect_setequal(unique(res$geneId), paste0("gene", c(1:3, 5)))
})

# Rewrites of an indexed file that leave its old index behind, each with
# what the refusal must say.
staleRewrites <- list(
  dropped = list(change = function(lines) lines[-(30:40)], says = "it counts 60 records on chr1, the file holds 49"),
  # Same records, one ID longer: every later offset in the index is off.
  renamed = list(change = function(lines) sub("\trs3\t", "\trs3-with-a-longer-name\t", lines),
                 says = "read through it, chr1 gives"),
  added = list(change = function(lines)
    c(append(lines, "##contig=<ID=chr5,length=9000000>", after = 1),
      "chr5\t100\tnew\tA\tG\t.\tPASS\t.\tGT\t0/1\t0/1\t0/0\t1/1\t0/0"),
    says = "it lists no records on"))

test_that("an index made before its file last changed is refused, naming it; inputs untouched", {
  skipWithoutTools("bgzip", "tabix", "bcftools")
  f <- indexFixture()
  dir <- withr::local_tempdir()
  s <- list(expression = writeExpressionBed(file.path(dir, "e.bed"), f))
  for (name in names(staleRewrites)) for (kind in c("tbi", "csi", "bcf")) {
    info <- paste(name, kind)
    plain <- writeVcf(file.path(dir, paste0(name, "-", kind, ".vcf")), f)
    path <- if (kind == "bcf") indexedBcf(plain) else indexedVcf(plain, csi = kind == "csi")
    index <- paste0(path, if (kind == "tbi") ".tbi" else ".csi")
    rewrite <- staleRewrites[[name]]
    writeLines(rewrite$change(readLines(plain)), plain)
    if (kind == "bcf") runTool("bcftools", c("view", "-Ob", "-o", shQuote(path), shQuote(plain)))
    else runTool("bgzip", c("-c", shQuote(plain)), stdout = path)
    before <- tools::md5sum(c(path, index))
    err <- tryCatch(readVcf(path, region = "chr1:1-100000"), error = conditionMessage)
    expect_match(err, paste0("^", index, ": the index does not match ", path), info = info)
    expect_match(err, rewrite$says, fixed = TRUE, info = info)
    out <- file.path(dir, "out.tsv")
    expect_error(cisScan(s$expression, path, NULL, out, window = 1e5), "does not match",
                 info = info)
    expect_false(file.exists(out))
    expect_identical(tools::md5sum(c(path, index)), before, info = info)
  }
})

test_that("an index older than its file but matching it is used, with a warning", {
  skipWithoutTools("bgzip", "tabix")
  f <- indexFixture()
  dir <- withr::local_tempdir()
  vcf <- indexedVcf(writeVcf(file.path(dir, "g.vcf"), f))
  Sys.setFileTime(paste0(vcf, ".tbi"), Sys.time() - 3600)
  expect_warning(g <- readVcf(vcf, region = "chr2"),
                 "g.vcf.gz.tbi: the index is older than .*g.vcf.gz, but it matches")
  expect_identical(g$genotypes, f$dosage[f$variants$chrom == "chr2", ] * 1.0)
})
