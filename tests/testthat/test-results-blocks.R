# Results blocks: the bytes of a chunk's rows as the results file holds
# them -- doubles exact, every other column as before -- and gzip members
# that concatenate into one file.

blockText <- function(results, ...) rawToChar(formatResultsBlock(results, ...))

# One double per line, as formatResultsBlock() writes it.
doubleText <- function(x) {
  strsplit(blockText(data.frame(x = x)), "\n", fixed = TRUE)[[1]]
}

test_that("doubles are written as 15 digits where they identify the double, else 17", {
  # Each double (in hexadecimal, which every parser reads exactly) with the
  # text that identifies it under correct rounding, checked with Python's
  # float(). The writer also needs R's own parser to read the 15-digit text
  # back, and R's parser rounds in long double: on x86-64 it misreads
  # "0.522454833182667", and it reads "9.93625648264706e-58" back to x
  # although that text denotes the next double.
  cases <- matrix(ncol = 2, byrow = TRUE, c(
    "0x1.999999999999ap-4", "0.1",
    "0x1.5555555555555p-2", "0.33333333333333331",
    "0x1.3333333333334p-2", "0.30000000000000004",
    "0x1p-1", "0.5",
    "-0x0p+0", "-0",
    "0x1.9p+6", "100",
    "0x1.86ap+16", "100000",
    "0x1.e2408p+16", "123456.5",
    "0x1.c12218377de4p+46", "123456789012345",
    "0x1.c6bf52634p+49", "1e+15",
    "0x1.1c37937e08p+53", "1e+16",
    "0x1.0000000000001p+53", "9007199254740994",
    "0x1.52d02c7e14af6p+76", "1e+23",
    "0x1.211ede4974a35p+68", "3.3333333333333331e+20",
    "0x1.a36e2eb1c432dp-14", "0.0001",
    "0x1.02c9dedbc309dp-13", "0.0001234",
    "0x1.4f8b588e368f1p-17", "1e-05",
    "-0x1.2492492492492p-3", "-0.14285714285714285",
    "0x1.cb9f5c3f2eb84p+333", "3.1415926535897931e+100",
    "0x1.3069b1f4e4a2bp-331", "2.7182818284590454e-100",
    "0x1.0d4cab14b6bbfp-995", "3.1415926535897929e-300",
    "0x0.0000000000001p-1022", "4.94065645841247e-324",
    "0x0.0000000000003p-1022", "1.48219693752374e-323",
    "0x1p-1022", "2.2250738585072014e-308",
    "0x1.fffffffffffffp+1023", "1.7976931348623157e+308",
    "0x1.8f2c78851515cp-190", "9.9362564826470593e-58",
    "0x1.0b7f332c5039bp-1", "0.522454833182667"))
  x <- as.numeric(cases[, 1])
  correct <- cases[, 2]
  short <- sprintf("%.15g", x)
  expected <- ifelse(correct == short & as.numeric(short) == x, short, sprintf("%.17g", x))
  expect_identical(doubleText(x), expected)
  expect_identical(doubleText(c(NA, NaN, Inf, -Inf)), c("NA", "NaN", "Inf", "-Inf"))
})

test_that("random doubles read back to the same bits, in the form files have had", {
  seed <- 20261224
  set.seed(seed)
  n <- 20000
  bits <- readBin(as.raw(sample(0:255, 8 * n, TRUE)), "double", n)
  x <- c(bits[is.finite(bits)], stats::rnorm(n) * 10^sample(-30:30, n, TRUE),
         stats::runif(n), as.double(sample(1e9, n)))
  text <- doubleText(x)
  short <- sprintf("%.15g", x)
  long <- sprintf("%.17g", x)
  expect_true(all(text == short | text == long), info = paste("seed", seed))
  readable <- as.numeric(short) == x
  expect_true(all(text[!readable] == long[!readable]), info = paste("seed", seed))
  # The rest needs a parser that reads 17 digits back exactly, as R's does
  # on x86-64 -- but not under valgrind, whose long double has only double
  # precision.
  skip_if_not(identical(as.numeric(long), x), "R's parser is not exact here")
  expect_identical(as.numeric(text), x, info = paste("seed", seed))
  # Fifteen digits wherever R reads them back, bar the rare doubles whose
  # fifteen-digit text R reads back although it denotes another double.
  expect_lt(sum(readable & text != short), 1e-3 * length(x))
})

test_that("blocks hold the same bytes as the writer has always written", {
  seed <- 7
  set.seed(seed)
  n <- 300
  results <- data.frame(geneId = sprintf("g%d", seq_len(n)),
                        value = round(stats::rnorm(n), sample(0:12, n, TRUE)),
                        count = sample(c(-5:5, NA, .Machine$integer.max, -.Machine$integer.max),
                                       n, TRUE),
                        converged = sample(c(TRUE, FALSE, NA), n, TRUE),
                        note = sample(c("a b", "", NA, "x,y"), n, TRUE),
                        level = factor(sample(c("low", "high"), n, TRUE)),
                        stringsAsFactors = FALSE)
  results$value[1:4] <- c(NA, NaN, Inf, -Inf)
  # The writer's former path: doubles as character, then data.table::fwrite.
  previous <- function(table, header) {
    table$value <- ifelse(is.na(table$value) & !is.nan(table$value), NA,
                          sprintf("%.15g", table$value))
    file <- withr::local_tempfile()
    data.table::fwrite(table, file, sep = "\t", na = "NA", quote = FALSE,
                       col.names = header, showProgress = FALSE)
    readBin(file, "raw", file.size(file))
  }
  for (header in c(TRUE, FALSE)) {
    expect_identical(formatResultsBlock(results, header = header),
                     previous(results, header), info = paste("header", header))
  }
  expect_identical(blockText(results[0, ], header = TRUE),
                   "geneId\tvalue\tcount\tconverged\tnote\tlevel\n")
  expect_identical(formatResultsBlock(results[0, ]), raw())
})

test_that("gzip blocks are members that append into one file", {
  results <- data.frame(id = c("a", "b", "c"), x = c(1.5, NA, 1 / 3), stringsAsFactors = FALSE)
  member <- formatResultsBlock(results, gzip = TRUE)
  expect_identical(memDecompress(member, "gzip"), formatResultsBlock(results))
  dir <- withr::local_tempdir()
  file <- file.path(dir, "r.tsv.gz")
  writeBin(c(resultsHeader(names(results), "gzip"), member, member), file)
  con <- gzfile(file)
  on.exit(close(con))
  expect_identical(readLines(con),
                   c("id\tx", rep(c("a\t1.5", "b\tNA", "c\t0.33333333333333331"), 2)))
  expect_identical(system2("gzip", c("-t", shQuote(file))), 0L)
})

test_that("a column that cannot be written is one clear error", {
  bad <- list(data.frame(a = 1:2, b = I(list(1, 2))),
              data.frame(a = 1:2, z = complex(real = 1:2, imaginary = 0)))
  for (table in bad)
    expect_error(formatResultsBlock(table), "results column \"[bz]\" cannot be written")
  expect_error(formatResultsBlock(list(a = 1:2, b = 1:3)), "column 2 .* has 3 values")
})

test_that("the block routine returns raw bytes or an R error for any arguments", {
  seed <- fuzzSeed()
  set.seed(seed)
  wrong <- integer()
  for (i in seq_len(200)) {
    columns <- if (i %% 3) lapply(seq_len(sample(0:4, 1)), function(j) wildValue())
               else wildValue()
    header <- pick(list(NULL, "a", c("a", "b"), wildValue()))
    level <- pick(list(0L, 1L, 9L, 10L, -1L, NA_integer_, 1, wildValue()))
    r <- tryCatch(.Call(support$formatTsvBlockC, columns, header, level),
                  error = function(e) e)
    if (!inherits(r, "error") && !is.raw(r)) wrong <- c(wrong, i)
  }
  expect_identical(wrong, integer(), info = paste("fuzz seed", seed))
})

test_that("the block routine gives the same bytes under gctorture", {
  results <- list(sprintf("v%d", 1:40), c(NA, seq(0.1, 3.9, by = 0.1)), 1:40,
                  rep(c(TRUE, NA), 20))
  expected <- .Call(support$formatTsvBlockC, results, c("a", "b", "c", "d"), 1L)
  gctorture(TRUE)
  got <- .Call(support$formatTsvBlockC, results, c("a", "b", "c", "d"), 1L)
  gctorture(FALSE)
  expect_identical(got, expected)
})

test_that("a chunk's blocks made at once are the bytes of each block alone", {
  seed <- 91; set.seed(seed)
  results <- data.frame(geneId = sample(c("g1", "g22", NA), 50, TRUE),
                        pos = as.double(sample(1e8, 50)), iterations = 1:50,
                        ratio = c(NA, NaN, Inf, rnorm(47)),
                        converged = c(NA, rep(c(TRUE, FALSE), length.out = 49)),
                        stringsAsFactors = TRUE)
  ends <- c(0L, 1L, 7L, 7L, 30L, 50L)
  starts <- c(1L, head(ends, -1) + 1L)
  info <- sprintf("seed %d", seed)
  for (format in c("text", "gzip")) {
    alone <- lapply(seq_along(ends), function(k)
      encodeResults(sliceRows(results, seq(starts[k], length.out = ends[k] - starts[k] + 1)),
                    format))
    expect_identical(encodeBlocks(results, format, ends), alone, info = info)
  }
  packed <- encodeBlocks(results, "gzip", ends, "libdeflate")
  text <- encodeBlocks(results, "text", ends)
  for (k in seq_along(ends))
    expect_identical(memDecompress(packed[[k]]$data, "gzip"), text[[k]]$data,
                     info = sprintf("%s, block %d", info, k))
  header <- resultsHeader(names(results), "gzip", "libdeflate")
  expect_identical(memDecompress(header, "gzip"), resultsHeader(names(results), "text"))
  columns <- unname(lapply(results, function(x) if (is.factor(x)) as.character(x) else x))
  bad <- list(list(c(3L, 2L, 50L), 1L, "zlib", "block ends must rise"),
              list(c(10L, 60L), 1L, "zlib", "block ends must rise"),
              list(c(10L, 20L), 1L, "zlib", "the last block ends at row 20 of 50"),
              list(50, 1L, "zlib", "`ends` must be an integer vector"),
              list(c(NA, 50L), 1L, "zlib", "block ends must rise"),
              list(50L, 1L, "gzip", "`engine` must be"),
              list(50L, 1L, NA_character_, "`engine` must be"),
              list(50L, 10L, "zlib", "`level` must be"))
  for (b in bad)
    expect_error(.Call(support$formatTsvBlocksC, columns, b[[1]], b[[2]], b[[3]]),
                 b[[4]], info = b[[4]])
})
