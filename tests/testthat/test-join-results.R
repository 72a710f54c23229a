# Joining the results files of a split scan: the whole scan's contents byte
# for byte from plain or gzip parts, placed by their manifests, and every
# refusal (missing, damaged, duplicated, foreign or mismatched parts, an
# output that is a part) leaving no file and every part as it was.

# The bundled study's chr2 in three parts, plain and gzip-compressed, and
# the one-process file; a part of another scan of it; a part without any
# pair in reach. Made once for this file.
joinFixture <- fixtureOnce("join-", function(dir) {
  scan <- function(output, ...) exampleScan(output, region = "chr2", ...)
  whole <- file.path(dir, "whole.tsv")
  scan(whole)
  wholeGz <- file.path(dir, "whole.tsv.gz")
  scan(wholeGz)
  plain <- file.path(dir, sprintf("chr2.part-%d-of-3.tsv", 1:3))
  packed <- paste0(plain, ".gz")
  for (k in 1:3) {
    scan(plain[k], part = c(k, 3))
    scan(packed[k], part = c(k, 3))
  }
  # Part 2 of a scan with another window, and of the scan cut in four.
  foreign <- file.path(dir, "other-window.part-2-of-3.tsv.gz")
  scan(foreign, part = c(2, 3), window = 5e5)
  fourth <- file.path(dir, "chr2.part-2-of-4.tsv.gz")
  scan(fourth, part = c(2, 4))
  # No variant within 0 bases of a TSS: the header alone.
  empty <- file.path(dir, "empty.tsv")
  expect_warning(scan(empty, part = c(1, 1), window = 0), "unusually small")
  list(dir = dir, whole = whole, wholeGz = wholeGz, plain = plain,
       packed = packed, foreign = foreign, fourth = fourth, empty = empty)
})

# A copy of a part with its manifest, under another name; `bytes` replaces
# its contents.
copyPart <- function(from, to, bytes = fileBytes(from)) {
  writeBin(bytes, to)
  file.copy(paste0(from, ".manifest"), paste0(to, ".manifest"))
  to
}

# Where each gzip member of a file Morvane wrote begins: its members all
# start with the same ten header bytes.
memberStarts <- function(path) {
  # The first member's header may carry the fit's record; the others share
  # one header, which compressed data does not repeat by chance.
  bytes <- fileBytes(path)
  n <- length(bytes)
  at <- which(bytes[1:(n - 9)] == as.raw(0x1f) & bytes[2:(n - 8)] == as.raw(0x8b) &
                bytes[3:(n - 7)] == as.raw(8))
  key <- vapply(at, function(i) paste(bytes[i:(i + 9)], collapse = ""), "")
  common <- names(which.max(table(key[-1])))
  c(1L, at[-1][key[-1] == common])
}

test_that("joined parts are the one-process file, plain or gzip, in or out, in any order", {
  skip_if_not_installed("vcfppR")
  f <- joinFixture()
  out <- withr::local_tempdir()
  rows <- length(readLines(f$whole)) - 1
  cases <- list(
    list(parts = f$plain, output = "plain.tsv"),
    list(parts = f$packed, output = "packed.tsv.gz"),
    list(parts = c(f$plain[3], f$packed[1], f$plain[2]), output = "mixed.tsv"))
  for (case in cases) {
    target <- file.path(out, case$output)
    expect_identical(joinResults(case$parts, target), rows, info = case$output)
    # identical(): a diff of megabytes of bytes would take minutes.
    expect_true(identical(contentBytes(target), fileBytes(f$whole)), info = case$output)
  }
  # Uncompressed output is the very file of the one-process scan; so is
  # gzip output from gzip parts, whose members are copied as they are.
  expect_true(identical(fileBytes(file.path(out, "plain.tsv")), fileBytes(f$whole)))
  expect_true(identical(fileBytes(file.path(out, "packed.tsv.gz")), fileBytes(f$wholeGz)))
  mixed <- file.path(out, "mixed.tsv.gz")
  joinResults(c(f$packed[1], f$plain[2], f$packed[3]), mixed)
  expect_true(isGzip(mixed))
  expect_true(identical(contentBytes(mixed), fileBytes(f$whole)))
  # A part without any pair in reach is the header alone.
  header <- file.path(out, "header.tsv")
  expect_identical(joinResults(f$empty, header), 0)
  expect_identical(readLines(header), readLines(f$whole, 1))
  expect_setequal(list.files(out, all.files = TRUE, no.. = TRUE),
                  c(vapply(cases, `[[`, "", "output"), "mixed.tsv.gz", "header.tsv"))
})

test_that("a part's manifest places it and proves it whole; each part is the bytes of a run's share", {
  skip_if_not_installed("vcfppR")
  f <- joinFixture()
  m <- readManifest(f$packed[2])
  expect_identical(m[c("kind", "part", "parts", "format", "bytes", "md5")],
                   list(kind = "pairs", part = 2, parts = 3, format = "gzip",
                        bytes = file.size(f$packed[2]),
                        md5 = unname(tools::md5sum(f$packed[2]))))
  expect_identical(m$rows, length(readLines(f$plain[2])) - 1)
  expect_identical(m$members, .Call(support$gzipStreamFactsC, f$packed[2])[1])
  expect_identical(readManifest(f$plain[2])$members, NA_real_)
  expect_true("setting.window\t1000000" %in% m$settingLines)
  # Parts of one scan share the study and the settings; another window
  # changes the settings only, another K the parts' count only.
  same <- function(path, key) readManifest(path)[[key]] == m[[key]]
  expect_true(all(vapply(c(f$plain, f$packed), same, TRUE, "settings")))
  expect_true(same(f$foreign, "study"))
  expect_false(same(f$foreign, "settings"))
  expect_true(same(f$fourth, "settings"))
  expect_false(same(f$fourth, "parts"))
  # The part file holds only the table: its rows are the one-process file's.
  whole <- readLines(f$whole)
  expect_identical(unlist(lapply(f$plain, function(p) readLines(p)[-1])), whole[-1])
})

test_that("a full disk fails every join in one line, leaving nothing and every part as it was", {
  skip_if_not_installed("vcfppR")
  f <- joinFixture()
  before <- dirSnapshot(f$dir)
  disk <- smallDisk()
  # Gzip members copied as they are, compressed anew, and uncompressed.
  cases <- list(
    list(parts = f$plain, output = "plain.tsv"),
    list(parts = f$packed, output = "verbatim.tsv.gz"),
    list(parts = f$plain, output = "packed.tsv.gz"),
    list(parts = f$packed, output = "unpacked.tsv"))
  for (case in cases) {
    r <- runQuietly(c("join", "--output", file.path(disk, case$output), case$parts))
    expectCleanFailure(r, 1L, sprintf("^morvane: .*%s: the joined results file could not be written in full.*\\(is the disk full\\?\\)$",
                                      case$output), disk, info = case$output)
  }
  expect_identical(dirSnapshot(f$dir), before)
})

test_that("Parquet parts join into the one-process table; Parquet and text do not mix", {
  skip_if_not_installed("vcfppR")
  skip_if_not_installed("nanoparquet")
  f <- joinFixture()
  dir <- withr::local_tempdir()
  scan <- function(output, ...) exampleScan(output, region = "chr2", ...)
  whole <- file.path(dir, "whole.parquet")
  scan(whole)
  parts <- file.path(dir, sprintf("chr2.part-%d-of-3.parquet", 1:3))
  for (k in 1:3) scan(parts[k], part = c(k, 3))
  out <- file.path(dir, "joined.parquet")
  rows <- joinResults(parts, out)
  expect_identical(as.data.frame(nanoparquet::read_parquet(out)),
                   as.data.frame(nanoparquet::read_parquet(whole)))
  expect_identical(rows, as.numeric(nrow(nanoparquet::read_parquet(whole))))
  expect_error(joinResults(c(parts[1], f$plain[2]), file.path(dir, "mixed.parquet")),
               "mixed.parquet is a Parquet file and .*chr2.part-2-of-3.tsv is not")
  expect_error(joinResults(parts, file.path(dir, "mixed.tsv")),
               "mixed.tsv is not")
  expect_setequal(list.files(dir, all.files = TRUE, no.. = TRUE),
                  c(basename(c(whole, parts, out)), paste0(basename(parts), ".manifest")))
  disk <- smallDisk()
  r <- runQuietly(c("join", "--output", file.path(disk, "joined.parquet"), parts))
  expectCleanFailure(r, 1L, "^morvane: .*joined.parquet: the joined results file could not be written in full \\(is the disk full\\?\\)$",
                     disk)
})

test_that("missing, damaged, duplicated, foreign or unplaced parts are refused, naming them; nothing is written", {
  skip_if_not_installed("vcfppR")
  f <- joinFixture()
  dir <- withr::local_tempdir()
  at <- function(name) file.path(dir, name)
  bytes <- fileBytes(f$packed[2])
  # Cut where a gzip member ends: a sound gzip file of whole lines.
  starts <- memberStarts(f$packed[2])
  boundary <- copyPart(f$packed[2], at("boundary.tsv.gz"), bytes[seq_len(starts[length(starts)] - 1)])
  expect_identical(.Call(support$gzipStreamFactsC, boundary)[1], length(starts) - 1)
  cut <- copyPart(f$plain[2], at("cut.tsv"), fileBytes(f$plain[2])[-(1:10)])
  cutTrailer <- copyPart(f$packed[2], at("trailer.tsv.gz"), bytes[seq_len(length(bytes) - 3)])
  bad <- bytes
  bad[length(bad) %/% 2 + 0:40] <- as.raw(0x55)
  corrupt <- copyPart(f$packed[2], at("corrupt.tsv.gz"), bad)
  renamed <- copyPart(f$packed[1], at("chr2.part-4-of-4.tsv.gz"))
  alone <- at("alone.tsv.gz")
  file.copy(f$packed[1], alone)
  headless <- at("headless.tsv")
  writeBin(charToRaw("geneId\tvariantId"), headless)
  blank <- at("blank.tsv")
  file.create(blank)
  forged <- copyPart(f$packed[3], at("forged.tsv.gz"))
  writeLines(c("morvane-part-manifest\t1", "kind\tpairs"), paste0(forged, ".manifest"))
  absent <- at(c("a.part-2-of-3.tsv", "a.part-3-of-3.tsv"))
  out <- at("whole.tsv")
  p <- f$packed
  cases <- list(
    list(parts = c(p[1], absent), message = "cannot join: 2 of the 3 parts are missing \\(part 2: .*a.part-2-of-3.tsv, part 3: .*a.part-3-of-3.tsv\\)"),
    list(parts = p[-2], message = "^cannot join: part 2 of 3 is not given \\(2 parts given\\)$"),
    list(parts = p[1], message = "^cannot join: parts 2 and 3 of 3 are not given"),
    list(parts = c(p[1], boundary, p[3]), message = "boundary.tsv.gz: does not match its manifest: it was cut or changed"),
    list(parts = c(p[1], cut, p[3]), message = "cut.tsv: does not match its manifest"),
    list(parts = c(p[1], cutTrailer, p[3]), message = "trailer.tsv.gz: does not match its manifest"),
    list(parts = c(p[1], corrupt, p[3]), message = "corrupt.tsv.gz: does not match its manifest"),
    list(parts = c(p, renamed), message = "chr2.part-4-of-4.tsv.gz: is part 1 of 3, as is .*chr2.part-1-of-3.tsv.gz: a part is given twice"),
    list(parts = c(p, alone), message = "alone.tsv.gz: has no manifest alone.tsv.gz.manifest beside it"),
    list(parts = c(p[1], f$foreign, p[3]), message = "other-window.part-2-of-3.tsv.gz: is part 2 of another scan than .*chr2.part-1-of-3.tsv.gz: its settings differ \\(window: [^)]* against [^)]*\\)$"),
    list(parts = c(p[1], f$fourth, p[3]), message = "chr2.part-2-of-4.tsv.gz: is part 2 of another scan than .*: its number of parts differs$"),
    list(parts = c(p[1], forged, p[3]), message = "forged.tsv.gz.manifest: is not a part manifest"),
    list(parts = c(p[1], headless), message = "headless.tsv: has no manifest"),
    list(parts = c(p[1], blank), message = "blank.tsv: the part file is empty"),
    list(parts = c(f$plain[1], f$plain[2], f$plain[1]), message = "chr2.part-1-of-3.tsv is given twice"),
    list(parts = character(), message = "`parts` must be"))
  before <- dirSnapshot(f$dir)
  for (case in cases) {
    expect_error(joinResults(case$parts, out), case$message, info = case$message)
    expect_false(file.exists(out))
  }
  # The output may not be one of the parts, however named.
  relative <- file.path(dirname(f$plain[3]), "..", basename(dirname(f$plain[3])),
                        basename(f$plain[3]))
  expect_error(joinResults(f$plain, relative),
               "is the part .*chr2.part-3-of-3.tsv; name a new path for the joined results file")
  expect_identical(dirSnapshot(f$dir), before)
  expect_false(any(grepl("whole|partial|joining", list.files(dir, all.files = TRUE))))
})

test_that("morvane join: status 0 with a summary, 1 on refusal, 2 on bad usage", {
  skip_if_not_installed("vcfppR")
  f <- joinFixture()
  dir <- withr::local_tempdir()
  run <- function(args) runQuietly(c("join", args))
  out <- file.path(dir, "whole.tsv.gz")
  ok <- run(c("--output", out, f$packed))
  expect_identical(ok$status, 0L)
  expect_identical(ok$err, sprintf("Joined 3 parts, %d result rows, into %s",
                                   length(readLines(f$whole)) - 1, out))
  expect_identical(contentBytes(out), fileBytes(f$whole))
  unlink(out)
  cases <- list(
    list(args = c("--output", out, f$packed[-2], file.path(dir, "gone.tsv")), status = 1L,
         message = "^morvane: cannot join: 1 of the 3 parts is missing \\(part 3: .*gone.tsv\\)"),
    list(args = f$packed, status = 2L, message = "^morvane: join: missing --output"),
    list(args = c("--output", out), status = 2L, message = "^morvane: join: no parts given"),
    list(args = c("--genes", "--fdr", "1.5", "--output", out, f$packed), status = 2L,
         message = "^morvane: join: --fdr must be a rate between 0 and 1"),
    list(args = c("--bogus", "--output", out, f$packed), status = 2L,
         message = "^morvane: .*bogus.*see morvane join --help"))
  for (case in cases)
    expectCommandFailure(run(case$args), case$status, case$message,
                         paste(case$args, collapse = " "))
  expect_identical(list.files(dir, all.files = TRUE, no.. = TRUE), character())
})

test_that("gene tables of the parts join into the one-process gene table, byte for byte", {
  skip_if_not_installed("vcfppR")
  skip_if_not_installed("qvalue")
  dir <- withr::local_tempdir()
  scan <- function(output, genes, ...)
    suppressWarnings(exampleScan(output, genesOutput = genes, permutations = 200,
                                 fdr = 0.1, ...))
  scan(file.path(dir, "whole.tsv"), file.path(dir, "genes.tsv.gz"))
  parts <- file.path(dir, sprintf("genes.part-%d-of-3.tsv.gz", 1:3))
  for (k in 1:3)
    scan(file.path(dir, sprintf("pairs.part-%d-of-3.tsv", k)), parts[k], part = c(k, 3))
  # A part cannot know the q-values: they are left for the join.
  expect_true(all(is.na(utils::read.delim(parts[1])$qValue)))
  out <- file.path(dir, "joined.tsv.gz")
  expect_identical(suppressWarnings(joinResults(parts, out, genes = TRUE, fdr = 0.1)), 50)
  expect_identical(contentBytes(out), contentBytes(file.path(dir, "genes.tsv.gz")))
  # The fdr of the join is the one its thresholds use.
  other <- file.path(dir, "other.tsv")
  suppressWarnings(joinResults(parts, other, genes = TRUE, fdr = 0.5))
  a <- utils::read.delim(other)
  b <- utils::read.delim(out)
  expect_false(identical(a$pNominalThreshold, b$pNominalThreshold))
  expect_identical(a[names(a) != "pNominalThreshold"], b[names(b) != "pNominalThreshold"])
  expect_error(joinResults(file.path(dir, "pairs.part-1-of-3.tsv"),
                           file.path(dir, "bad.tsv"), genes = TRUE),
               "pairs.part-1-of-3.tsv: is a part of a gene-variant pair table, not of a gene table")
  expect_error(joinResults(parts, file.path(dir, "bad.tsv")),
               "genes.part-1-of-3.tsv.gz: is a part of a gene table, not of a gene-variant pair table")
  # Gene parts of another seed are of another scan.
  scan(file.path(dir, "pairs.other.tsv"), file.path(dir, "genes.other.tsv.gz"),
       part = c(2, 3), seed = 2)
  expect_error(joinResults(c(parts[1], file.path(dir, "genes.other.tsv.gz"), parts[3]),
                           file.path(dir, "bad.tsv"), genes = TRUE),
               "genes.other.tsv.gz: is part 2 of another scan than .*: its settings differ")
  disk <- smallDisk()
  r <- runQuietly(c("join", "--genes", "--output", file.path(disk, "genes.tsv"), parts))
  expectCleanFailure(r, 1L, "^morvane: .*genes.tsv: the joined gene table could not be written in full.*\\(is the disk full\\?\\)$",
                     disk)
  expect_false(file.exists(file.path(dir, "bad.tsv")))
})
