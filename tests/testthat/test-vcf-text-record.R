# The compiled decoder of VCF records given as text: which records it keeps,
# what it makes of odd text, and that no argument crashes it.

decodeLines <- function(lines, ns, ds = NULL) {
  .Call(support$vcfTextDosageC, lines, as.integer(ns), ds)
}

record <- function(alt, format, ...) {
  paste(c("chr1", "100", "rs1", "A", alt, ".", "PASS", ".", format, ...), collapse = "\t")
}

test_that("records are kept or skipped, and their calls decoded, as the reader needs", {
  lines <- c(record("G", "GT", "0/1", "1|1", "."),         # kept
             record("G,T", "GT", "0/1", "1/2", "0/0"),     # several ALT alleles
             record(".", "GT", "0/0", "0/0", "0/0"),       # no ALT allele
             record("G", "DP", "3", "4", "5"),             # no GT
             paste(c("chr1", "300", ".", "A", "G", ".", "PASS", "."), collapse = "\t"),
             record("G", "GT:DP", "1:3", "0/0/1:4", "0"),  # a triploid call
             record("G", "DP:GT", "3:1", "3", "3:-65"),    # GT after DP, cut short
             record("G", "GT", "0/0", "0/0", "0/0"))       # kept, DS given below
  ds <- rep(list(NULL), length(lines))
  ds[[8]] <- c(0.25, 1.5, NA)
  got <- decodeLines(lines, 3, ds)
  expect_identical(got$dosage, cbind(c(1, 2, NA), c(1, NA, NA), c(0.25, 1.5, NA)))
  expect_identical(got$id, rep("rs1", 3))
  expect_identical(got$pos, c(100, 100, 100))
  expect_identical(got$alt, rep("G", 3))
  empty <- decodeLines(character(), 2)
  expect_identical(dim(empty$dosage), c(2L, 0L))
})

test_that("text the decoder cannot read is one clear error", {
  cases <- list(
    list(record("G", "GT", "0/x", "1/1"), "not allele codes"),
    list(record("G", "GT", "0/", "1/1"), "not allele codes"),
    list(record("G", "GT", "0/1"), "fewer sample columns"),
    list("chr1\tabc\trs1\tA\tG\t.\tPASS\t.\tGT\t0/1\t1/1", "numeric position"),
    list("chr1\t100\trs1", "numeric position"))
  for (case in cases)
    expect_error(decodeLines(case[[1]], 2), case[[2]], info = case[[1]])
})

test_that("the decoder returns a value or an R error for any arguments", {
  seed <- fuzzSeed()
  set.seed(seed)
  good <- record("G", "GT:DP", "0|1:3", "1/1:.", "./.:4", "0:1")
  wrong <- integer()
  for (i in seq_len(300)) {
    # Valid-looking lines with random damage, or values of any kind.
    lines <- if (i %% 2) {
      bytes <- charToRaw(good)
      at <- sample(length(bytes), sample(1:4, 1))
      bytes[at] <- as.raw(sample(c(9, 10, 32:126), length(at), TRUE))
      if (i %% 3 == 0) bytes <- bytes[-at]
      rep(rawToChar(bytes), sample(1:3, 1))
    } else wildValue()
    ns <- pick(list(4L, 1L, 5L, 0L, NA_integer_, 4, wildValue()))
    ds <- pick(list(NULL, as.list(rep(NA, length(lines))), wildValue()))
    r <- tryCatch(.Call(support$vcfTextDosageC, lines, ns, ds), error = function(e) e)
    if (!inherits(r, "error") && !(is.list(r) && is.matrix(r$dosage))) wrong <- c(wrong, i)
  }
  expect_identical(wrong, integer(), info = paste("fuzz seed", seed))
})

test_that("the decoder gives the same value under gctorture", {
  lines <- c(record("G", "GT", "0/1", "1|1", "."), record("G,T", "GT", "0", "1", "1"),
             record("C", "GT", "1", "0/0", "1/1"))
  expected <- decodeLines(lines, 3)
  gctorture(TRUE)
  got <- decodeLines(lines, 3)
  gctorture(FALSE)
  expect_identical(got, expected)
})
