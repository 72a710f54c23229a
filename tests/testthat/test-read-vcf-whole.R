# A VCF/BCF file without an index read whole in compiled code
# (R/read-vcf-whole.R, src/genotypes/vcf_whole_read.cpp): the same dosages,
# variant table, messages and errors as the R reader (readVcfRecords()),
# for every encoding and the records each rule is about; a file it cannot
# decide goes back to the R reader.

skip_if_not_installed("vcfppR")
skip_if(!Morvane:::compiledFacts()$htslib, "built without htslib")

# Both readers on one file: value (or error message) and messages.
bothReaders <- function(path, region = NULL, samples = NULL) {
  run <- function(read) {
    messages <- character()
    value <- withCallingHandlers(
      tryCatch(read(path, region, samples), error = function(e) conditionMessage(e)),
      message = function(m) {
        messages <<- c(messages, conditionMessage(m))
        invokeRestart("muffleMessage")
      })
    list(value = value, messages = messages)
  }
  list(compiled = run(Morvane:::readVcfDosage), R = run(Morvane:::readVcfRecords))
}

expectSameRead <- function(path, region = NULL, samples = NULL, info = "") {
  both <- bothReaders(path, region, samples)
  expect_identical(both$compiled, both$R, info = info)
  invisible(both$R)
}

# Whether the compiled read decided the file itself.
compiledDecides <- function(path, samples = NULL) {
  header <- Morvane:::openVcf(path)
  # An error of its own (a record twice) is decided too.
  tryCatch(suppressMessages(!is.null(Morvane:::compiledVcfWhole(path, header, NULL, samples))),
           morvane_error_file = function(e) TRUE)
}

record <- function(chrom, pos, id, ref, alt, format, calls)
  paste(c(chrom, format(pos, scientific = FALSE), id, ref, alt, ".", "PASS", ".", format, calls),
        collapse = "\t")

# Records of every kind the rules tell apart, 6 samples.
wholeVcfLines <- function(ds = FALSE, allDs = FALSE) {
  samples <- sprintf("s%d", c(3, 1, 6, 2, 5, 4))
  gt <- list(
    record("chr1", 100, "rs1", "A", "G", "GT", c("0/0", "0|1", "1/1", "./.", ".|1", "1")),
    record("chr1", 200, ".", "C", "T", "GT", c("0", "1", "0/1", "1/0", ".", "0/0")),
    record("chr1", 300, "rs3", "A", "G,T", "GT", c("0/1", "1/2", "0/0", "2/2", "0/0", "0/1")),
    record("chr1", 350, "rs4", "A", ".", "GT", c("0/0", "0/0", "0/0", "0/0", "0/0", "0/0")),
    record("chr1", 400, "rs5", "G", "A", "GT", c("0/1/1", "0/0", "0/0", "0/1", "0/0", "1/1")),
    record("chr1", 500, "split", "A", "G", "GT", c("0/1", "0/0", "1/1", "0/1", "0/0", "0/0")),
    record("chr1", 500, "split", "A", "T", "GT", c("0/0", "0/1", "0/0", "0/0", "1/1", "0/1")),
    record("chr2", 100000, ".", "T", "C", "GT", c("1/1", "0/1", "0/0", "./1", "0/0", "0/1")),
    record("chr2", 150000, "rs9", "T", "C", "FT", rep("PASS", 6)))
  if (ds) {
    dsOf <- function(line, values) {
      fields <- strsplit(line, "\t", fixed = TRUE)[[1]]
      fields[9] <- paste0(fields[9], ":DS")
      fields[10:15] <- paste(fields[10:15], values, sep = ":")
      paste(fields, collapse = "\t")
    }
    values <- c("0.125", "1.7", ".", "2", "0.3333", "1")
    gt <- lapply(gt, dsOf, values)
    # DS of the wrong length: GT decoded, or, when every record has DS,
    # the record skipped.
    gt[[6]] <- sub(":DS", ":DS", sub("\t0/1:0.125\t", "\t0/1:0.125,1\t", gt[[6]], fixed = TRUE))
    if (!allDs) gt[[8]] <- record("chr2", 100000, ".", "T", "C", "GT",
                                  c("1/1", "0/1", "0/0", "./1", "0/0", "0/1"))
  }
  header <- append(vcfHeaderLines(samples, ds = ds),
                   "##FORMAT=<ID=FT,Number=1,Type=String,Description=\"Filter\">", after = 3)
  c(header, unlist(gt))
}

test_that("the compiled whole read gives the R reader's dosages, names and messages", {
  skipWithoutTools("bgzip", "bcftools")
  dir <- withr::local_tempdir()
  sets <- list(gt = wholeVcfLines(), mixed = wholeVcfLines(ds = TRUE),
               ds = wholeVcfLines(ds = TRUE, allDs = TRUE))
  for (set in names(sets)) {
    plain <- file.path(dir, paste0(set, ".vcf"))
    writeLines(sets[[set]], plain)
    gz <- file.path(dir, paste0(set, "-gzip.vcf.gz"))
    con <- gzfile(gz, "w")
    writeLines(sets[[set]], con)
    close(con)
    bgz <- paste0(plain, ".gz")
    runTool("bgzip", c("-c", shQuote(plain)), stdout = bgz)
    bcf <- file.path(dir, paste0(set, ".bcf"))
    runTool("bcftools", c("view", "-Ob", "-o", shQuote(bcf), shQuote(plain)))
    for (path in c(plain, gz, bgz, bcf)) {
      info <- paste(set, basename(path))
      expect_true(compiledDecides(path), info = info)
      r <- expectSameRead(path, info = info)
      expect_true(is.matrix(r$value$dosage) && ncol(r$value$dosage) > 3, info = info)
      expectSameRead(path, samples = c("s4", "absent", "s1", "s6"), info = info)
      # The call of three alleles is in a sample left out.
      expectSameRead(path, samples = c("s2", "s1"), info = info)
      expectSameRead(path, region = "chr2", info = info)
      expectSameRead(path, region = "1:150-450", samples = "s5", info = info)
    }
  }
  expect_match(bothReaders(file.path(dir, "gt.vcf"))$R$messages,
               "Skipped 4 records|share their ID", all = FALSE)
})

test_that("files the compiled read cannot decide get the R reader's reading and errors", {
  dir <- withr::local_tempdir()
  lines <- wholeVcfLines()
  n <- length(lines)
  repeated <- append(lines, lines[n - 1], after = n - 1)
  cases <- list(
    list(lines = replace(lines, n - 3, sub("\t[^\t]+$", "\t0/x", lines[n - 3])),
         compiled = FALSE, info = "a call that does not parse"),
    list(lines = append(lines, "chr1\tx\t.\tA\tG\t.\t.\t.\tGT\t0/1", after = n - 4),
         compiled = FALSE, info = "a position that is not a number"),
    list(lines = append(lines, "", after = n - 2), compiled = FALSE, info = "an empty line"),
    list(lines = sub("\t100000\t", "\t1e+05\t", lines), compiled = FALSE,
         info = "a position htslib reads in part"),
    list(lines = c(lines[-n], paste0(lines[n], "\r")), compiled = FALSE, error = FALSE,
         info = "a carriage return"),
    list(lines = repeated, compiled = TRUE, info = "the same record twice"))
  for (case in cases) {
    path <- file.path(dir, "bad.vcf")
    writeLines(case$lines, path)
    expect_identical(compiledDecides(path), case$compiled, info = case$info)
    both <- expectSameRead(path, info = case$info)
    if (!isTRUE(is.na(case$error)))
      expect_identical(is.character(both$value), !identical(case$error, FALSE), info = case$info)
  }
  # A DS declared as anything but numbers is refused by every reader.
  for (type in c("String", "Integer")) {
    path <- file.path(dir, paste0("ds-", type, ".vcf"))
    writeLines(sub("ID=DS,Number=A,Type=Float", paste0("ID=DS,Number=1,Type=", type),
                   wholeVcfLines(ds = TRUE), fixed = TRUE), path)
    both <- expectSameRead(path, info = type)
    expect_identical(both$value, sprintf(
      "%s: declares its DS field as Type=%s, but dosages are numbers: correct the header line to Type=Float (bcftools reheader can)",
      path, type), info = type)
  }
})

# The engine's scan of the study files `s` with genotypes `g` against the
# chunked route's with the R reader: conditions and bytes. Returns the
# file's lines.
expectScanAsR <- function(s, g, dir, ext) {
  ref <- file.path(dir, paste0("ref", ext))
  out <- file.path(dir, paste0("out", ext))
  on.exit(unlink(c(out, ref)))
  want <- withr::with_options(list(morvane.compiledVcfRead = FALSE),
    scanWithConditions(s$expression, g, s$covariates, ref, window = 5000, engine = FALSE))
  got <- scanWithConditions(s$expression, g, s$covariates, out, window = 5000, threads = 2L)
  got[-1] <- lapply(got[-1], function(x) gsub(out, ref, x, fixed = TRUE))
  expect_identical(got, want, info = g)
  expect_identical(fileBytes(out), fileBytes(ref), info = g)
  readLines(out)
}

test_that("a scan of a file without index writes the R reader's bytes", {
  skipWithoutTools("bgzip", "bcftools")
  dir <- withr::local_tempdir()
  f <- sortedFixture(fileFixture(nVariants = 60, n = 30, nGenes = 5, seed = 3))
  cells <- gtCalls(f$dosage)
  cells[4, 2] <- "1"
  f$variants$alt[7] <- "G,T"
  f$variants$variantId[c(9, 11)] <- c(".", f$variants$variantId[12])
  s <- studyFiles(dir, f, genotypes = NULL)
  gt <- writeVcf(file.path(dir, "gt.vcf"), f, cells)
  dsCells <- matrix(sprintf("%s:%.3f", cells, ifelse(is.na(f$dosage), 1, f$dosage) * 0.97),
                    nrow(cells))
  dsCells[5, 3] <- "0/1:."
  ds <- writeVcf(file.path(dir, "ds.vcf"), f, dsCells, format = "GT:DS", ds = TRUE)
  bgz <- paste0(ds, ".gz")
  runTool("bgzip", c("-c", shQuote(ds)), stdout = bgz)
  bcf <- file.path(dir, "gt.bcf")
  runTool("bcftools", c("view", "-Ob", "-o", shQuote(bcf), shQuote(gt)))
  for (g in c(gt, bgz, bcf)) expectScanAsR(s, g, dir, ".tsv.gz")
})

test_that("a call of three alleles in a sample the study leaves out keeps its record on every route", {
  skipWithoutTools("bgzip", "tabix")
  dir <- withr::local_tempdir()
  f <- sortedFixture(fileFixture(nVariants = 30, n = 20, nGenes = 3, seed = 5))
  s <- studyFiles(dir, f, genotypes = NULL)
  # One more sample in the VCF only, with a call of three alleles.
  g <- f
  g$dosage <- cbind(f$dosage, extra = 1)
  cells <- gtCalls(g$dosage)
  cells[4, "extra"] <- "0/1/1"
  vcf <- writeVcf(file.path(dir, "g.vcf"), g, cells)
  indexed <- indexedVcf(vcf)
  for (path in c(vcf, indexed)) {
    rows <- expectScanAsR(s, path, dir, ".tsv")
    expect_true(any(grepl(f$variants$variantId[4], rows, fixed = TRUE)), info = path)
  }
})

test_that("the entry points check their arguments", {
  values <- writeBin(c(0, 1, 2, 0.5, 1, 2), raw(), size = 4)
  widen <- function(...) .Call(Morvane:::support$vcfWholeDosageC, ...)
  expect_identical(widen(values, 3L, c(3L, 1L), 2L), matrix(c(2, 0.5), 2, 1))
  expect_error(widen(values, 4L, 1L, 1L), "whole records")
  expect_error(widen(values, 3L, 4L, 1L), "`rows`")
  expect_error(widen(values, 3L, 1L, c(1L, NA)), "`columns`")
  expect_error(widen(values, 3L, 1L, 3L), "`columns`")
  expect_error(.Call(Morvane:::support$vcfWholeStartC, "x.vcf", NA_character_, TRUE, 1L), "`subset`")
  expect_error(.Call(Morvane:::support$vcfWholeStartC, "x.vcf", "-", TRUE, 0L), "`threads`")
  # A read that ended is freed: its pointer is refused after.
  read <- .Call(Morvane:::support$vcfWholeStartC, file.path(tempdir(), "absent.vcf"), "-", TRUE, 1L)
  expect_identical(.Call(Morvane:::support$vcfWholeStepC, read, 100L), 1L)
  expect_identical(.Call(Morvane:::support$vcfWholeResultC, read)$status, 1L)
  expect_error(.Call(Morvane:::support$vcfWholeStepC, read, 100L), "not yet finished")
})
