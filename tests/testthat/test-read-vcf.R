# VCF/BCF reader: GT and DS dosages, allele orientation, sample order,
# skipped records, regions with and without an index, and damaged files.

skip_if_not_installed("vcfppR")

test_that("GT calls become ALT dosages in every encoding, keeping sample order", {
  f <- fileFixture()
  dir <- withr::local_tempdir()
  plain <- writeVcf(file.path(dir, "g.vcf"), f)
  phased <- writeVcf(file.path(dir, "p.vcf"), f, gtCalls(f$dosage, phased = TRUE))
  files <- list(plain = plain, phased = phased,
                bgzip = convertVcf(plain, file.path(dir, "g.vcf.gz")),
                bcf = convertVcf(plain, file.path(dir, "g.bcf")))
  for (kind in names(files)) {
    g <- readVcf(files[[kind]])
    expect_identical(g$genotypes, f$dosage * 1.0, info = kind)
    expect_identical(g$variants$ref, f$variants$ref, info = kind)
    expect_identical(g$variants$alt, f$variants$alt, info = kind)
    expect_identical(g$variants$pos, f$variants$pos, info = kind)
  }
  # Requested samples come back in the order asked for.
  wanted <- rev(f$samples)[c(2, 5, 1)]
  g <- readVcf(files$bcf, samples = c(wanted, "absent"))
  expect_identical(colnames(g$genotypes), wanted)
  expect_identical(g$genotypes, f$dosage[, wanted] * 1.0)
})

test_that("half-missing and haploid calls, unnamed records and skipped records", {
  f <- fileFixture(nVariants = 3, n = 4)
  cells <- rbind(c("0|1", "1|.", ".", "1/1"),
                 c("0/0", "./1", "1/0", "0|0"),
                 c("0/1", "1/1", "0/0", "./."))
  f$variants$variantId[2] <- "."
  path <- writeVcf(file.path(withr::local_tempdir(), "m.vcf"), f, cells,
                   extra = paste(c("chr1", 90000, "multi", "A", "G,T", ".", "PASS",
                                   ".", "GT", "0/1", "1/2", "0/0", "2/2"),
                                 collapse = "\t"))
  expect_message(g <- readVcf(path), "Skipped 1 record .* not biallelic")
  expect_equal(unname(g$genotypes),
               rbind(c(1, NA, NA, 2), c(0, NA, 1, 0), c(1, 2, 0, NA)))
  expect_identical(rownames(g$genotypes),
                   c("rs1", paste("chr2", f$variants$pos[2], "C", "T", sep = ":"), "rs3"))
})

test_that("DS is used where the header declares it, GT where a record lacks it", {
  f <- fileFixture(nVariants = 3, n = 4)
  cells <- rbind(c("0/0:0.25", "0/1:1.5", "1/1:.", "./.:2"),
                 c("0/0:0", "0/1:1", "1/1:2", "./.:0.75"),
                 c("0/1:1", "1/1:2", "0/0:0", "0/0:0"))
  dir <- withr::local_tempdir()
  path <- writeVcf(file.path(dir, "ds.vcf"), f, cells, format = "GT:DS", ds = TRUE)
  expect_equal(unname(readVcf(path)$genotypes),
               rbind(c(0.25, 1.5, NA, 2), c(0, 1, 2, 0.75), c(1, 2, 0, 0)))
  # The third record carries GT only: its calls are counted instead.
  lines <- readLines(path)
  last <- length(lines)
  lines[last] <- sub("GT:DS", "GT", gsub(":[0-9.]+", "", lines[last]))
  writeLines(lines, path)
  expect_equal(unname(readVcf(path)$genotypes),
               rbind(c(0.25, 1.5, NA, 2), c(0, 1, 2, 0.75), c(1, 2, 0, 0)))
})

test_that("regions read through the index and without one agree", {
  vcf <- exampleFile("genotypes.vcf.gz")
  plain <- file.path(withr::local_tempdir(), "example.vcf.gz")
  file.copy(vcf, plain)  # the same file without its index
  for (region in c("chr2:500000-800000", "2:500000-800000", "chr1")) {
    indexed <- readVcf(vcf, region = region)
    unindexed <- readVcf(plain, region = region)
    expect_identical(indexed, unindexed, info = region)
    expect_true(all(indexed$variants$chrom == sub("^(chr)?", "chr", sub(":.*", "", region))))
  }
  expect_identical(nrow(readVcf(vcf, region = "chr3")$genotypes), 0L)
  expect_error(readVcf(vcf, region = "chr1:500-100"), "from <= to")
})

test_that("damaged and foreign files give one clear error and never crash", {
  f <- fileFixture()
  dir <- withr::local_tempdir()
  good <- writeVcf(file.path(dir, "g.vcf"), f)
  bgz <- convertVcf(good, file.path(dir, "g.vcf.gz"))
  lines <- readLines(good)
  dupSamples <- sub("\tid08\t", "\tid09\t", lines)
  noHeader <- lines[!startsWith(lines, "#CHROM")]
  badRecord <- append(lines, "chr1\tnot-a-number\tx\tA\tG\t.\t.\t.\tGT\t0/1",
                      after = length(lines) - 3)
  cases <- list(
    list(lines = "just text", message = "not a VCF or BCF file"),
    list(lines = dupSamples, message = "duplicated sample names"),
    list(lines = noHeader, message = "no \"#CHROM\" line"),
    list(lines = badRecord, message = "malformed VCF record: data line 10 of 13"))
  for (case in cases) {
    path <- file.path(dir, "bad.vcf")
    writeLines(case$lines, path)
    expect_error(readVcf(path), case$message, info = case$message)
  }
  expect_error(readVcf(truncatedCopy(bgz, file.path(dir, "cut.vcf.gz"), 40)),
               "truncated")
  expect_error(readVcf(file.path(dir, "absent.vcf")), "no such genotype file")
  empty <- file.path(dir, "empty.vcf")
  file.create(empty)
  expect_error(readVcf(empty), "empty")
})

test_that("a malformed record is found through the index too", {
  skip_if(!nzchar(Sys.which("tabix")), "tabix is not installed")
  f <- sortedFixture(fileFixture(nVariants = 30, n = 5))
  dir <- withr::local_tempdir()
  plain <- damageRecord(writeVcf(file.path(dir, "g.vcf"), f), "chr1", 5)
  bgz <- convertVcf(writeVcf(file.path(dir, "ok.vcf"), f), file.path(dir, "ok.vcf.gz"))
  system2("bgzip", c("-f", shQuote(plain)))
  system2("tabix", c("-f", "-p", "vcf", shQuote(paste0(plain, ".gz"))))
  system2("tabix", c("-f", "-p", "vcf", shQuote(bgz)))
  expect_true(all(file.exists(paste0(c(paste0(plain, ".gz"), bgz), ".tbi"))))
  expect_error(readVcf(paste0(plain, ".gz"), region = "chr1"), "malformed VCF record")
  expect_identical(readVcf(bgz, region = "chr1")$genotypes,
                   f$dosage[f$variants$chrom == "chr1", ] * 1.0)
})

test_that("records without an ALT allele are skipped and counted with the multi-allelic ones", {
  skipWithoutTools("bgzip", "tabix", "bcftools")
  f <- fileFixture(nVariants = 5, n = 4)
  f$variants$chrom <- "chr1"
  dir <- withr::local_tempdir()
  # One record with no ALT allele (".") and one with two, in the middle.
  odd <- function(ds) {
    calls <- function(x) paste(c("0/0", "0/0", "./.", "0/0"), x, sep = if (ds) ":" else "")
    paste(c("chr1", "2500", "none", "A", ".", ".", "PASS", ".", if (ds) "GT:DS" else "GT",
            if (ds) calls(c("0", "0", ".", "0")) else calls("")), collapse = "\t")
  }
  multi <- function(ds) paste(c("chr1", "2600", "multi", "A", "G,T", ".", "PASS", ".",
                                if (ds) "GT:DS" else "GT",
                                if (ds) c("0/1:1,0", "1/2:1,1", "0/0:0,0", "2/2:0,2")
                                else c("0/1", "1/2", "0/0", "2/2")), collapse = "\t")
  for (ds in c(FALSE, TRUE)) {
    cells <- gtCalls(f$dosage)
    if (ds) cells[] <- paste(cells, ifelse(is.na(f$dosage), ".", f$dosage), sep = ":")
    plain <- writeVcf(file.path(dir, sprintf("g%d.vcf", ds)), f, cells,
                      format = if (ds) "GT:DS" else "GT", ds = ds)
    lines <- readLines(plain)
    writeLines(append(lines, c(odd(ds), multi(ds)), after = length(lines) - 3), plain)
    reads <- list(whole = function() readVcf(plain),
                  indexed = function() readVcf(indexedVcf(plain), region = "chr1"),
                  bcf = function() readVcf(indexedBcf(plain), region = "chr1:1-6000"))
    for (kind in names(reads)) {
      info <- paste(kind, if (ds) "DS" else "GT")
      expect_message(g <- reads[[kind]](), "Skipped 2 records .* not biallelic", info = info)
      expect_identical(g$genotypes, f$dosage * 1.0, info = info)
      expect_identical(g$variants$alt, f$variants$alt, info = info)
    }
  }
})

test_that("records of a split multi-allelic site are told apart as chrom:pos:ref:alt", {
  skipWithoutTools("bgzip", "tabix", "bcftools")
  f <- fileFixture(nVariants = 6, n = 5)
  f$variants$chrom <- "chr1"
  dir <- withr::local_tempdir()
  plain <- writeVcf(file.path(dir, "multi.vcf"), f)
  lines <- readLines(plain)
  site <- "chr1\t3500\trs77\tA\tG,T\t.\tPASS\t.\tGT\t0/1\t1/2\t2/2\t0/0\t./."
  writeLines(append(lines, site, after = length(lines) - 3), plain)
  split <- file.path(dir, "split.vcf")
  runTool("bcftools", c("norm", "-m-any", "-Ov", "-o", shQuote(split), shQuote(plain)))
  expect_message(whole <- readVcf(split),
                 "2 records share their ID with another .* chr1:3500:A:G")
  expected <- rbind(f$dosage[1:3, ], "chr1:3500:A:G" = c(1, 1, 0, 0, NA),
                    "chr1:3500:A:T" = c(0, 1, 2, 0, NA), f$dosage[4:6, ])
  expect_identical(whole$genotypes, expected)
  expect_identical(whole$variants$alt[4:5], c("G", "T"))
  # Read by region through the index, every region names them alike.
  vcf <- indexedVcf(split)
  for (region in c("chr1", "chr1:3000-4000", "chr1:3500-3500")) {
    g <- suppressMessages(readVcf(vcf, region = region))
    expect_identical(g, readVcf(split, region = region) |> suppressMessages(), info = region)
    expect_true(all(c("chr1:3500:A:G", "chr1:3500:A:T") %in% rownames(g$genotypes)))
  }
  # The same record twice stays ambiguous.
  twice <- file.path(dir, "twice.vcf")
  lines <- readLines(split)
  writeLines(append(lines, lines[length(lines)]), twice)
  for (path in c(twice, indexedVcf(twice)))
    expect_error(suppressMessages(readVcf(path, region = "chr1")),
                 "records that repeat a variant .*: \"chr1:6007:A:G\"", info = path)
})

test_that("each call keeps its ploidy: haploid calls beside diploid ones, in every encoding", {
  skipWithoutTools("bgzip", "tabix", "bcftools")
  f <- fileFixture(nVariants = 6, n = 4)
  f$variants$chrom <- "chr1"
  # A haploid sample among diploid ones (as on chrX), a record of haploid
  # calls, a triploid call (skipped with the records that are not
  # biallelic), a FORMAT with GT after another key, a column cut short
  # before its GT, and missing calls of every kind.
  cells <- rbind(c("0",      "0/1",    "1",      "1|1"),
                 c("1",      ".",      "0",      "1"),
                 c("0/1",    "0/0/1",  "1/1",    "0/0"),
                 c("7:0|1",  "7:1|1",  "7:.",    "7"),
                 c("./.",    ".|1",    "1/.",    "."),
                 c("1|0",    "0",      "1/1",    "0|0"))
  format <- c("GT", "GT", "GT", "DP:GT", "GT", "GT")
  dir <- withr::local_tempdir()
  plain <- writeVcf(file.path(dir, "p.vcf"), f, cells)
  lines <- readLines(plain)
  body <- which(!startsWith(lines, "#"))
  lines[body] <- mapply(function(line, key) sub("\tGT\t", paste0("\t", key, "\t"), line),
                        lines[body], format, USE.NAMES = FALSE)
  lines <- append(lines, '##FORMAT=<ID=DP,Number=1,Type=Integer,Description="Depth">',
                  after = 2)
  writeLines(lines, plain)
  expected <- rbind(c(0, 1, 1, 2), c(1, NA, 0, 1), c(1, 2, NA, NA), c(NA, NA, NA, NA),
                    c(1, 0, 2, 0))
  files <- list(vcf = plain, bgzip = indexedVcf(plain), bcf = indexedBcf(plain))
  for (kind in names(files)) {
    expect_message(g <- readVcf(files[[kind]]), "Skipped 1 record", info = kind)
    expect_identical(unname(g$genotypes), expected, info = kind)
    expect_identical(rownames(g$genotypes), f$variants$variantId[-3], info = kind)
    if (kind != "vcf") {
      region <- suppressMessages(readVcf(files[[kind]], region = "chr1:1-4500"))
      expect_identical(region$genotypes, g$genotypes[1:3, ], info = kind)
    }
  }
})

test_that("records decoded in several batches join up", {
  # A batch is 2^21 dosages and at least 256 records: with 8192 samples,
  # 256 records, so these 300 take two, the skipped one in the first.
  f <- fileFixture(nVariants = 300, n = 8192, nGenes = 1, seed = 8)
  f$variants$alt[100] <- "G,T"
  f$dosage[250, 1] <- NA
  dir <- withr::local_tempdir()
  bcf <- convertVcf(writeVcf(file.path(dir, "g.vcf"), f), file.path(dir, "g.bcf"))
  expect_message(g <- readVcf(bcf), "Skipped 1 record")
  expect_identical(g$genotypes, f$dosage[-100, ] * 1.0)
  expect_identical(g$variants$pos, f$variants$pos[-100])
})

test_that("data lines are counted as readLines() splits a plain or gzip file", {
  byReadLines <- function(path) {
    con <- gzfile(path, "r")
    on.exit(close(con))
    lines <- suppressWarnings(readLines(con, warn = FALSE))
    sum(!startsWith(lines, "#") & nzchar(lines))
  }
  cases <- list(charToRaw("#h\na\nb\n"), charToRaw("a\r\nb\r\n\r\n#c\nd"),
                charToRaw("a\rb\r\rc"), as.raw(c(0x61, 0x0a, 0x00, 0x62, 0x0a,
                                                 0x23, 0x0a, 0x0a)),
                raw(), charToRaw("\n\n"), charToRaw("x"))
  plain <- tempfile()
  packed <- tempfile(fileext = ".gz")
  for (k in seq_along(cases)) {
    writeBin(cases[[k]], plain)
    con <- gzfile(packed, "wb")
    writeBin(cases[[k]], con)
    close(con)
    for (path in c(plain, packed))
      expect_identical(.Call(Morvane:::support$dataLineCountC, path),
                       as.double(byReadLines(path)), info = sprintf("case %d", k))
  }
  expect_error(.Call(Morvane:::support$dataLineCountC, file.path(plain, "none")),
               "cannot be opened")
})
