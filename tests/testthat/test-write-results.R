# Results writer: exact round trip of doubles, gzip by name, and nothing
# left under the final name when writing fails.

test_that("results read back bit for bit, plain and gzip", {
  seed <- 99
  set.seed(seed)
  x <- c(1 / 3, 0.1 + 0.2, pi * 1e-300, -2^-1074, .Machine$double.xmax,
         rnorm(200) * 10^sample(-20:20, 200, replace = TRUE), NA, NaN, Inf, -Inf)
  results <- data.frame(geneId = sprintf("g%d", seq_along(x)), value = x,
                        count = seq_along(x), converged = x > 0,
                        stringsAsFactors = FALSE)
  dir <- withr::local_tempdir()
  for (name in c("r.tsv", "r.tsv.gz")) {
    path <- writeResults(results, file.path(dir, name))
    back <- utils::read.delim(path, stringsAsFactors = FALSE)
    expect_identical(back$value, x, info = paste(name, "seed", seed))
    expect_identical(back$converged, results$converged)
    expect_identical(back$count, results$count)
    expect_identical(isGzip(path), grepl("gz$", name))
  }
  expect_identical(sort(list.files(dir, all.files = TRUE, no.. = TRUE)),
                   c("r.tsv", "r.tsv.gz"))
})

test_that("a failed write leaves no file under the final name, and an old one untouched", {
  unwritable <- data.frame(a = 1:2)
  unwritable$b <- list(sum, sum)
  names <- c("out.tsv.gz", "out.tsv",
             if (requireNamespace("nanoparquet", quietly = TRUE)) "out.parquet")
  for (name in names) {
    dir <- withr::local_tempdir()
    path <- file.path(dir, name)
    writer <- resultsWriter(path)
    writer$write(data.frame(a = 1))
    expect_error(writer$write(unwritable), "cannot be written", info = name)
    writer$abort()
    expect_identical(list.files(dir, all.files = TRUE, no.. = TRUE), character(), info = name)

    writeLines("previous results", path)
    expect_error(writeResults(unwritable, path))
    expect_identical(readLines(path), "previous results")
    expect_identical(list.files(dir, all.files = TRUE, no.. = TRUE), name, info = name)
  }
  expect_error(writeResults(data.frame(a = 1), file.path(dir, "no", "x.tsv")),
               "does not exist")
})

test_that("blocks appended chunk by chunk make the same file as the whole table", {
  results <- data.frame(geneId = sprintf("g%d", 1:9), x = c(1 / 3, NA, 1:7 / 10),
                        n = 1:9, stringsAsFactors = FALSE)
  dir <- withr::local_tempdir()
  for (name in c("chunks.tsv", "chunks.tsv.gz")) {
    path <- file.path(dir, name)
    writer <- resultsWriter(path)
    # Empty chunks are blocks too: the header comes with the first.
    for (rows in list(integer(), 1:4, integer(), 5:9))
      writer$append(encodeResults(results[rows, ], resultsFormat(path)))
    writer$close()
    whole <- writeResults(results, file.path(dir, paste0("whole-", name)))
    con <- gzfile(path)
    expect_identical(readLines(con), readLines(whole))
    close(con)
    expect_identical(isGzip(path), grepl("gz$", name))
  }
})

test_that("a .parquet file holds typed columns and the exact doubles", {
  skip_if_not_installed("nanoparquet")
  x <- c(1 / 3, 0.1 + 0.2, -0, 2^-1074, .Machine$double.xmax, NA, NaN, Inf, -Inf)
  results <- data.frame(geneId = sprintf("g%d", seq_along(x)), value = x,
                        count = c(NA, seq_along(x)[-1]), converged = c(NA, x[-1] > 0),
                        skipReason = c("no variance", rep(NA, length(x) - 1)),
                        stringsAsFactors = FALSE)
  dir <- withr::local_tempdir()
  path <- writeResults(results, file.path(dir, "r.parquet"))
  back <- nanoparquet::read_parquet(path)
  expect_identical(names(back), names(results))
  for (column in names(results))
    expect_true(identical(back[[column]], results[[column]], num.eq = FALSE), info = column)
  expect_identical(list.files(dir, all.files = TRUE, no.. = TRUE), "r.parquet")
})

test_that("Parquet blocks are gathered into row groups, whatever the first block holds", {
  skip_if_not_installed("nanoparquet")
  g <- parquetGroupRows
  n <- g + 6
  results <- data.frame(geneId = sprintf("g%d", 1:n), x = c(1:(n - 1) / 3, NA),
                        note = c(rep(NA, n - 1), "last"), stringsAsFactors = FALSE)
  dir <- withr::local_tempdir()
  # An empty first block, a first block without NA, then blocks with NA:
  # the group is written once it is full, the rest at the close.
  for (case in list(list(rows = list(integer(), 1:(g - 2), (g - 1):g, integer(), (g + 1):n),
                         groups = 2L),
                    list(rows = list(integer()), groups = 0L))) {
    path <- file.path(dir, "r.parquet")
    writer <- parquetWriter(path)
    for (rows in case$rows) writer$append(encodeResults(results[rows, ], "parquet"))
    writer$close()
    want <- results[unlist(case$rows), ]
    rownames(want) <- NULL
    expect_identical(as.data.frame(nanoparquet::read_parquet(path)), want)
    expect_identical(nrow(nanoparquet::read_parquet_metadata(path)$row_groups), case$groups)
    expect_identical(list.files(dir, all.files = TRUE, no.. = TRUE), "r.parquet")
  }
})
