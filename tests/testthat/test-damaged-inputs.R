# Damaged input files through the whole scan: every kind of damage to every
# input gives one clear R error, and nothing is left in the output
# directory, neither the results file nor a partial one; nor after an
# interrupt midway, once the first chromosome's rows are written.

# The study's files, its VCF also as htslib compresses it.
goodFiles <- function(dir) {
  files <- studyFiles(dir, fileFixture(nVariants = 40, n = 30, nGenes = 4, seed = 11))
  files$bgzipped <- convertVcf(files$genotypes, file.path(dir, "g.vcf.gz"))
  files
}

fileLines <- function(path) {
  con <- gzfile(path)
  on.exit(close(con))
  readLines(con)
}

writeLinesLike <- function(lines, to) {
  con <- if (grepl("\\.gz$", to)) gzfile(to, "w") else file(to, "w")
  on.exit(close(con))
  writeLines(lines, con)
  to
}

# The header: VCF meta and column lines, or a table's first line.
headerLines <- function(lines) {
  meta <- grepl("^#", lines)
  if (any(meta) && grepl("^##", lines[1])) lines[meta] else lines[1]
}

# Damages, each writing a copy of `from` to `to`.
damages <- list(
  empty = function(from, to) {
    writeBin(raw(0), to)
    to
  },
  # A compressed file loses its end; a text file stops inside its last line.
  truncated = function(from, to) {
    if (grepl("\\.gz$", from))
      return(truncatedCopy(from, to, floor(file.size(from) * 0.4)))
    lines <- fileLines(from)
    last <- lines[length(lines)]
    writeBin(charToRaw(paste0(paste(lines[-length(lines)], collapse = "\n"),
                              "\n", substr(last, 1, nchar(last) %/% 2))), to)
    to
  },
  garbage = function(from, to) {
    set.seed(3)
    writeBin(as.raw(sample(0:255, 3000, replace = TRUE)), to)
    to
  },
  headerOnly = function(from, to) writeLinesLike(headerLines(fileLines(from)), to),
  # A value that is not a number, and a line one field short, both near
  # the end so that the lines before them read well.
  badValue = function(from, to) {
    lines <- fileLines(from)
    k <- length(lines) - 1
    fields <- strsplit(lines[k], "\t")[[1]]
    fields[length(fields) - 1] <- "x1"
    lines[k] <- paste(fields, collapse = "\t")
    writeLinesLike(lines, to)
  },
  shortLine = function(from, to) {
    lines <- fileLines(from)
    k <- length(lines) - 1
    lines[k] <- sub("\t[^\t]*$", "", lines[k])
    writeLinesLike(lines, to)
  })

# What each damage must say; NA: only that it names the file.
expectedErrors <- rbind(
  c("expression", "empty", "the expression file is empty"),
  c("expression", "truncated", "truncated or corrupt"),
  c("expression", "garbage", "cannot be read as an expression table"),
  c("expression", "headerOnly", "the expression file has no genes"),
  c("expression", "badValue", "non-numeric expression value \"x1\""),
  c("expression", "shortLine", "malformed expression table"),
  c("genotypes", "empty", "the genotype file is empty"),
  c("genotypes", "truncated", "malformed VCF record"),
  c("genotypes", "garbage", "not a VCF or BCF file"),
  c("genotypes", "headerOnly", "no gene has a variant within its cis window"),
  c("genotypes", "badValue", "malformed VCF record"),
  c("genotypes", "shortLine", "malformed VCF record"),
  c("bgzipped", "empty", "the genotype file is empty"),
  c("bgzipped", "truncated", "truncated"),
  c("bgzipped", "garbage", "not a VCF or BCF file"),
  c("bgzipped", "headerOnly", "no gene has a variant within its cis window"),
  c("covariates", "empty", "the covariate file is empty"),
  c("covariates", "truncated", NA),
  c("covariates", "garbage", "cannot be read as a covariate table"),
  c("covariates", "badValue", "non-numeric covariate value \"x1\""),
  c("covariates", "shortLine", NA))

scanWith <- function(files, output) {
  cisScan(files$expression, files$genotypes, files$covariates, output,
          window = 5000)
}

test_that("damaged inputs give one clear error and leave no results file", {
  skip_if_not_installed("vcfppR")
  dir <- withr::local_tempdir()
  outDir <- withr::local_tempdir()
  good <- goodFiles(dir)
  out <- file.path(outDir, "results.tsv.gz")
  for (k in seq_len(nrow(expectedErrors))) {
    role <- expectedErrors[k, 1]
    damage <- expectedErrors[k, 2]
    info <- paste(role, damage)
    bad <- damages[[damage]](good[[role]],
                             file.path(dir, paste0("bad-", basename(good[[role]]))))
    files <- good
    files[[if (role == "bgzipped") "genotypes" else role]] <- bad
    err <- tryCatch(scanWith(files, out), error = identity)
    expect_s3_class(err, "error")
    message <- conditionMessage(err)
    expect_length(message, 1)
    if (is.na(expectedErrors[k, 3]) || !grepl("cis window", expectedErrors[k, 3]))
      expect_match(message, basename(bad), fixed = TRUE, info = info)
    if (!is.na(expectedErrors[k, 3]))
      expect_match(message, expectedErrors[k, 3], fixed = TRUE, info = info)
    expect_identical(list.files(outDir, all.files = TRUE, no.. = TRUE),
                     character(), info = info)
    unlink(bad)
  }
  # The same session still reads good files after all those failures.
  expect_gt(scanWith(good, out), 0)
})

test_that("an interrupt after the first chromosome leaves no results file", {
  skip_if_not_installed("vcfppR")
  skip_on_os("windows")
  dir <- withr::local_tempdir()
  outDir <- withr::local_tempdir()
  files <- goodFiles(dir)
  out <- file.path(outDir, "results.tsv.gz")
  seen <- new.env()
  seen$calls <- 0
  # The second chromosome's fit: interrupt the way Ctrl-C does.
  onFit <- function() {
    seen$calls <- seen$calls + 1
    if (seen$calls == 2) {
      seen$files <- list.files(outDir, all.files = TRUE, no.. = TRUE)
      tools::pskill(Sys.getpid(), tools::SIGINT)
      Sys.sleep(5)
    }
  }
  suppressMessages(trace("fitCisChunk", where = asNamespace("Morvane"), print = FALSE,
                         tracer = substitute(f(), list(f = onFit))))
  on.exit(suppressMessages(untrace("fitCisChunk", where = asNamespace("Morvane"))))
  # The chunked route, whose chunks this traces (the engine's interrupt is
  # tested with it).
  result <- withr::with_options(list(morvane.scanEngine = FALSE),
    tryCatch(scanWith(files, out), interrupt = function(e) "interrupted"))
  expect_identical(result, "interrupted")
  expect_match(seen$files, "^\\.results\\.tsv\\.gz\\.partial-")
  expect_identical(list.files(outDir, all.files = TRUE, no.. = TRUE), character())
})

test_that("names that are not UTF-8 text stop the command line in one line naming the file and line", {
  skip_if_not_installed("vcfppR")
  withr::local_locale(c(LC_CTYPE = "C.UTF-8"))
  skip_if_not(isTRUE(l10n_info()[["UTF-8"]]), "no UTF-8 locale")
  dir <- withr::local_tempdir()
  outDir <- withr::local_tempdir()
  good <- goodFiles(dir)
  latin1 <- "M\xfcller"
  # The first sample's name in a header, or a gene's identifier, in Latin-1.
  renamed <- function(role, line, field) {
    lines <- fileLines(good[[role]])
    at <- if (is.na(line)) which(startsWith(lines, "#CHROM")) else line
    fields <- strsplit(lines[at], "\t")[[1]]
    fields[field] <- latin1
    lines[at] <- paste(fields, collapse = "\t")
    to <- file.path(dir, sprintf("latin1-%d-%s", field, basename(good[[role]])))
    con <- if (grepl("\\.gz$", to)) gzfile(to, "wb") else file(to, "wb")
    writeLines(lines, con, useBytes = TRUE)
    close(con)
    list(role = role, path = to, line = if (is.na(line)) at else line)
  }
  cases <- list(renamed("expression", 1, 5), renamed("expression", 2, 4),
                renamed("covariates", 1, 2), renamed("genotypes", NA, 10))
  before <- dirSnapshot(dir)
  for (case in cases) {
    files <- good
    files[[case$role]] <- case$path
    r <- runQuietly(c("--expression", files$expression, "--genotypes", files$genotypes,
                      "--covariates", files$covariates, "--window", "5000",
                      "--output", file.path(outDir, "r.tsv")))
    expectCommandFailure(r, 1L, sprintf("^morvane: .*%s: line %d holds \"M<fc>ller\", which is not UTF-8 text: names must be UTF-8 .*iconv -f latin1 -t UTF-8$",
                                        basename(case$path), case$line),
                         info = basename(case$path))
    expect_identical(list.files(outDir, all.files = TRUE, no.. = TRUE), character())
  }
  expect_identical(dirSnapshot(dir), before)
})
