# cisScan() on the compiled engine (R/threaded-scan.R, src/pipeline/): its
# results file, part manifest and conditions are those of the chunked R
# route, byte for byte, for every genotype source, option and thread
# count; a damaged record, a failed run and an interrupt leave no file.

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
  # Expression without variance once the covariates are out (a constant,
  # a multiple of the first covariate's column), with a few samples
  # missing (a sample group of its own) and with too few samples left to
  # fit (its pairs skipped).
  odd <- f
  odd$expression[2, ] <- 4.5
  odd$expression[3, ] <- 3 + 0.5 * f$covariates[1, ]
  odd$expression[4, c(2, 9)] <- NA
  odd$expression[5, -(1:3)] <- NA
  oddExpression <- writeExpressionBed(file.path(dir, "odd.bed.gz"), odd)
  list(s = s, dir = dir, gt = gt, ds = ds, plink = paste0(plink, ".bed"),
       counted = counted, clean = clean, odd = oddExpression)
})

test_that("the engine writes the chunked route's bytes from every genotype source", {
  skipWithoutTools("bgzip", "tabix", "bcftools")
  e <- engineStudy()
  cases <- list(
    list(g = indexedVcf(e$gt), info = "indexed VCF, GT"),
    list(g = indexedVcf(e$gt, csi = TRUE), ext = ".tsv", info = "CSI index"),
    list(g = indexedBcf(e$gt), info = "BCF"),
    list(g = indexedVcf(e$ds), info = "DS"),
    list(g = e$gt, ext = ".tsv", info = "VCF read whole"),
    list(g = e$plink, info = "PLINK 1"),
    list(g = e$plink, countedAlleles = e$counted, info = "PLINK 1, counted alleles"))
  for (case in cases)
    expectEngineScan(e$s$expression, case$g, e$s$covariates,
                     ext = if (is.null(case$ext)) ".tsv.gz" else case$ext, window = 5000,
                     countedAlleles = case$countedAlleles, info = case$info)
})

test_that("the engine writes the chunked route's bytes for every option of the scan", {
  skipWithoutTools("bgzip", "tabix")
  e <- engineStudy()
  vcf <- indexedVcf(e$gt)
  cases <- list(
    list(info = "literal fit, gzip", fit = "literal"),
    list(info = "literal fit, text", fit = "literal", ext = ".tsv"),
    list(info = "minor-allele filters", minMaf = 0.2, minMac = 15),
    list(info = "nominal cut", pThreshold = 0.2),
    list(info = "nominal cut keeping nothing", pThreshold = 1e-300, ext = ".tsv"),
    list(info = "part 2 of 3", part = c(2, 3)),
    list(info = "part 3 of 3, literal fit", part = c(3, 3), fit = "literal"),
    list(info = "part without genes", part = c(7, 8), ext = ".tsv"),
    list(info = "chunks of two genes", chunkGenes = 2),
    list(info = "flat and partly missing expression", expression = e$odd),
    list(info = "flat expression, literal fit, nominal cut", expression = e$odd,
         fit = "literal", pThreshold = 0.5))
  for (case in cases) {
    expression <- if (is.null(case$expression)) e$s$expression else case$expression
    ext <- if (is.null(case$ext)) ".tsv.gz" else case$ext
    args <- case[setdiff(names(case), c("info", "expression", "ext"))]
    do.call(expectEngineScan, c(list(expression, vcf, e$s$covariates, ext = ext,
                                     window = 5000, info = case$info), args))
  }
  # The odd genes are skipped for what they are.
  got <- scanWithConditions(e$odd, vcf, e$s$covariates, tempfile(fileext = ".tsv"),
                            window = 5000, threads = 2L)
  expect_match(got$warnings, "no expression variance after the covariates", all = FALSE)
  expect_match(got$warnings, "too few samples with expression for the covariates", all = FALSE)
})

test_that("PLINK 2 slabs read by R on this thread feed the engine the same bytes", {
  skipWithoutTools("plink2")
  skip_if_not_installed("pgenlibr")
  e <- engineStudy()
  expectEngineScan(e$s$expression, paste0(plink2FromVcf(e$clean, file.path(e$dir, "p2")), ".pgen"),
                   e$s$covariates, window = 5000, info = "PLINK 2")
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
  failure <- function(engine) tryCatch(
    scanWithConditions(e$s$expression, vcf, e$s$covariates, out, window = 5000,
                       threads = 2L, engine = engine),
    error = conditionMessage)
  expect_identical(failure(TRUE), failure(FALSE))
  expect_identical(list.files(dirname(damaged), "out", all.files = TRUE), character())
})

# The clean file of engineStudy() with records past every window, enough
# to fill several BGZF blocks (bgzip puts 65280 text bytes in each), so
# that threads check it in pieces: one record starts the second block
# exactly, one runs across the start of the third. Their line numbers.
piecedVcf <- function(e, path) {
  lines <- readLines(e$clean)
  last <- strsplit(lines[length(lines)], "\t", fixed = TRUE)[[1]]
  samples <- length(strsplit(lines[startsWith(lines, "#CHROM")], "\t", fixed = TRUE)[[1]]) - 9
  calls <- paste(rep("0/1", samples), collapse = "\t")
  filler <- function(k, pad = 0)
    paste(last[1], as.integer(last[2]) + 1e6 + 10 * k,
          paste0("filler", k, strrep("p", pad)), "A", "G", ".", "PASS", ".", "GT", calls, sep = "\t")
  block <- 65280
  fillers <- vapply(seq_len(1400), filler, "")
  starts <- function(x) cumsum(c(0, nchar(x, "bytes") + 1))[seq_along(x)]
  body <- c(lines, fillers)
  at <- starts(body)
  first <- max(which(at <= block))
  pad <- block - at[first]
  if (pad > 0) body[first - 1] <- filler(first - 1 - length(lines), pad)
  at <- starts(body)
  stopifnot(at[first] == block, at[length(at)] > 3 * block)
  across <- max(which(at < 2 * block))
  writeLines(body, path)
  list(path = path, startsBlock = first, across = across, last = length(body))
}

test_that("the whole-file check, cut into pieces for the threads, finds a damaged record anywhere", {
  skipWithoutTools("bgzip", "tabix")
  skip_if_not(.Call(Morvane:::support$scanEngineFactsC)$htslib, "built without htslib")
  e <- engineStudy()
  dir <- tempfile("pieces")
  dir.create(dir)
  on.exit(unlink(dir, recursive = TRUE))
  good <- piecedVcf(e, file.path(dir, "good.vcf"))
  vcf <- indexedVcf(good$path)
  expectEngineScan(e$s$expression, vcf, e$s$covariates, window = 5000, info = "pieces")
  out <- file.path(dir, "out.tsv.gz")
  failure <- function(vcf, engine, threads) tryCatch({
    scanWithConditions(e$s$expression, vcf, e$s$covariates, out, window = 5000,
                       threads = threads, engine = engine)
    "no error"
  }, error = conditionMessage)
  # Files joined as they are (each its own BGZF stream, end marker and all),
  # as per-chromosome files often are.
  joined <- function(lines, path) {
    half <- good$across + 5
    parts <- paste0(path, c(".1", ".2"))
    writeLines(lines[seq_len(half)], parts[1])
    writeLines(lines[-seq_len(half)], parts[2])
    members <- vapply(parts, function(p) indexedVcf(p), "")
    writeBin(unlist(lapply(members, function(m) readBin(m, "raw", file.size(m)))), path)
    runTool("tabix", c("-f", "-p", "vcf", shQuote(path)))
    path
  }
  expect_identical(failure(joined(readLines(good$path), file.path(dir, "joined.vcf.gz")), TRUE, 3L),
                   "no error")
  unlink(out)
  for (where in c("startsBlock", "across", "last", "joined")) {
    lines <- readLines(good$path)
    k <- good[[if (where == "joined") "last" else where]]
    lines[k] <- sub("\t[^\t]+$", "\t0/x", lines[k])
    damaged <- file.path(dir, paste0(where, ".vcf"))
    vcf <- if (where == "joined") joined(lines, paste0(damaged, ".gz")) else {
      writeLines(lines, damaged)
      indexedVcf(damaged)
    }
    want <- failure(vcf, FALSE, 1L)
    expect_match(want, "malformed VCF record", info = where)
    for (threads in c(1L, 3L)) expect_identical(failure(vcf, TRUE, threads), want, info = where)
    expect_false(file.exists(out), info = where)
    unlink(out)
  }
})

test_that("the command line's threaded scan prints its own lines only: an old index, a damaged record", {
  skipWithoutTools("bgzip", "tabix")
  skip_if(nzchar(Sys.getenv("MORVANE_INSTRUMENTED")),
          "an R started here may not load a sanitizer build")
  skip_if_not(.Call(Morvane:::support$scanEngineFactsC)$htslib, "built without htslib")
  dir <- withr::local_tempdir()
  s <- bundledStudy()
  plain <- file.path(dir, "g.vcf")
  writeLines(readLines(s$genotypes), plain)
  old <- indexedVcf(plain)
  Sys.setFileTime(paste0(old, ".tbi"), Sys.time() - 3600)
  damaged <- file.path(dir, "d.vcf")
  writeLines(readLines(s$genotypes), damaged)
  damaged <- indexedVcf(damageRecord(damaged, "chr1", 5))
  run <- function(genotypes, output) {
    err <- file.path(dir, "err")
    status <- system2(morvaneExecutable(),
                      shQuote(c("--expression", s$expression, "--genotypes", genotypes,
                                "--covariates", s$covariates, "--output", output,
                                "--threads", "4", "--quiet")),
                      stdout = FALSE, stderr = err)
    list(status = status, err = readLines(err))
  }
  r <- run(old, file.path(dir, "old.tsv.gz"))
  expect_identical(r$status, 0L)
  expect_identical(grep("^\\[[A-Z]::", r$err, value = TRUE), character())
  expect_identical(sum(grepl("the index is older than", r$err)), 1L)
  r <- run(damaged, file.path(dir, "damaged.tsv.gz"))
  expect_identical(r$status, 1L)
  expect_length(r$err, 1)
  expect_match(r$err, "^morvane: ")
  expect_false(file.exists(file.path(dir, "damaged.tsv.gz")))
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
      suppressMessages(cisScan(s$expression, bed, s$covariates, out, fit = "literal",
                               threads = 1L)),
      progression = function(p) {
        tools::pskill(Sys.getpid(), tools::SIGINT)
        Sys.sleep(5)
      }),
    interrupt = function(i) "interrupted")
  expect_identical(got, "interrupted")
  expect_identical(list.files(dir, all.files = TRUE, no.. = TRUE), before)
  expect_identical(threads(), threadsBefore)
})

test_that("bad thread counts and plans are refused before anything runs", {
  e <- engineStudy()
  for (threads in list(0, 1.5, NA, "2", 1025, c(1, 2)))
    expect_error(cisScan(e$s$expression, e$plink, e$s$covariates, tempfile(fileext = ".tsv"),
                         threads = threads),
                 class = "morvane_error_argument", info = deparse(threads))
  expect_error(.Call(Morvane:::support$scanEngineStartC, list(n = 2L)), "no `geneIds`")
  expect_error(.Call(Morvane:::support$scanEngineStartC, list(1)), "named list")
  expect_error(.Call(Morvane:::support$scanEngineStepC, NULL, 10L), "stopped")
  facts <- .Call(Morvane:::support$scanEngineFactsC)
  expect_identical(facts$fitValues, length(Morvane:::fitColumns))
  expect_identical(facts$passCap, as.integer(Morvane:::maxPasses))
})

test_that("records without an ID, or sharing one, are named by the whole-number position on every path", {
  skipWithoutTools("bgzip", "tabix")
  dir <- withr::local_tempdir()
  f <- fileFixture(nVariants = 8, n = 20, nGenes = 2, seed = 5)
  f$variants$chrom <- f$genes$chrom <- "chr1"
  # Integers, so that the files spell them in full.
  f$variants$pos <- seq(100000L, 800000L, by = 100000L)
  f$genes$tss <- c(300000L, 600000L)
  f$variants$variantId[c(1, 3)] <- "."
  f$variants$variantId[5:6] <- "shared"
  named <- sprintf("chr1:%d:%s:%s", as.integer(f$variants$pos), f$variants$ref, f$variants$alt)
  expected <- ifelse(f$variants$variantId %in% c(".", "shared"), named, f$variants$variantId)
  s <- studyFiles(dir, f, genotypes = NULL)
  gt <- writeVcf(file.path(dir, "gt.vcf"), f)
  ds <- writeVcf(file.path(dir, "ds.vcf"), f, matrix(sprintf("%s:%d", gtCalls(f$dosage),
                                                             ifelse(is.na(f$dosage), 0L, f$dosage)),
                                                     nrow(f$dosage)), format = "GT:DS", ds = TRUE)
  sources <- list(gt = gt, gtIndexed = indexedVcf(gt), dsIndexed = indexedVcf(ds),
                  plink = paste0(writePlink(file.path(dir, "p"), f), ".bed"))
  # paste() writes 100000 held as a double "1e+05", and more so with a
  # negative scipen.
  for (scipen in c(0L, -3L)) {
    withr::local_options(scipen = scipen)
    expect_identical(suppressMessages(readVcf(gt))$variants$variantId, expected, info = scipen)
    for (name in names(sources))
      for (engine in c(TRUE, FALSE)) {
        out <- file.path(dir, "out.tsv")
        scanWithConditions(s$expression, sources[[name]], s$covariates, out, threads = 2L,
                           engine = engine)
        info <- sprintf("%s, scipen %d, engine %s", name, scipen, engine)
        expect_identical(sort(unique(utils::read.delim(out)$variantId)), sort(expected),
                         info = info)
        unlink(out)
      }
  }
})

test_that("the scan takes the engine under a sequential plan and the workers of any other", {
  e <- engineStudy()
  localPlan(future::sequential)
  seen <- new.env()
  seen$calls <- 0
  suppressMessages(trace("engineScan", where = asNamespace("Morvane"), print = FALSE,
                         tracer = substitute(assign("calls", s$calls + 1, envir = s),
                                             list(s = seen))))
  on.exit(suppressMessages(untrace("engineScan", where = asNamespace("Morvane"))))
  out <- withr::local_tempfile(fileext = ".tsv")
  scan <- function() suppressWarnings(suppressMessages(
    cisScan(e$s$expression, e$plink, e$s$covariates, out, window = 5000, threads = 2L)))
  scan()
  expect_identical(seen$calls, 1)
  # The rest goes chunk by chunk to the plan's workers (whose files are the
  # same bytes, test-parallel-files.R).
  routes <- list(
    list(plan = future::sequential, engine = TRUE),
    list(plan = future::multisession, engine = FALSE),
    list(plan = future::sequential, pairs = "pairs.txt", engine = FALSE),
    list(plan = future::sequential, genes = "genes.tsv", engine = FALSE),
    list(plan = future::sequential, report = "report.html", engine = FALSE),
    list(plan = future::sequential, output = "out.parquet", engine = FALSE))
  for (r in routes)
    expect_identical(Morvane:::scanRunsOnEngine(r$pairs, r$genes,
                                                if (is.null(r$output)) out else r$output,
                                                r$report, plan = r$plan),
                     r$engine, info = paste(names(r), collapse = " "))
})
