# Seeded fuzzing of the four .Call routines: each call must return a value
# of its documented shape or raise an R error, write nothing it should not,
# and -- when the arguments are valid -- give the reference results.
# MORVANE_FUZZ_CALLS sets the number of calls, MORVANE_FUZZ_SEED the seed.

quietly <- function(expr) {
  tryCatch(suppressWarnings(expr), error = function(e) e)
}

# Bit for bit, except that a missing value may be any NaN: which payload
# an operation on two NaNs keeps is the hardware's (or valgrind's) choice.
sameNumbers <- function(a, b) {
  length(a) == length(b) && identical(is.na(a), is.na(b)) &&
    identical(a[!is.na(a)], b[!is.na(b)])
}

isPlainDouble <- function(x, len) {
  is.double(x) && is.null(attributes(x)) && length(x) == len
}

# Outcome counts for the closing summary line.
tally <- function(counts, what, by = 1) {
  counts[[what]] <- (if (is.null(counts[[what]])) 0 else counts[[what]]) + by
}

# One call of a single-call routine; returns a problem description or NULL.
fuzzKernelCall <- function(routine, args, known, counts) {
  before <- lapply(args, snapshot)
  r <- switch(routine,
    vecmatProductC = quietly(.Call("vecmatProductC", args[[1]], args[[2]],
                                   PACKAGE = "Morvane")),
    orthogonolizeVectorC = quietly(.Call("orthogonolizeVectorC", args[[1]],
                                         args[[2]], PACKAGE = "Morvane")),
    effectSizeSingleC = quietly(.Call("effectSizeSingleC", args[[1]],
                                      args[[2]], args[[3]],
                                      PACKAGE = "Morvane")))
  if (!all(mapply(identical, args, before)))
    return("an argument was modified")
  ok <- !inherits(r, "error")
  tally(counts, if (ok) "returned" else "errors")
  if (!all(vapply(args, atomicArgument, TRUE)))
    return(if (ok && !is.double(r)) "a non-double result")
  expected <- kernelOracle(routine, args)
  if (is.null(expected))
    return(if (ok) "an invalid call returned a value")
  if (!ok) return(paste("a valid call failed:", conditionMessage(r)))
  if (!isPlainDouble(r, expected$length))
    return(sprintf("result of length %d, expected %d", length(r),
                   expected$length))
  if (routine == "effectSizeSingleC" && !(r[3] %in% 0:maxPasses))
    return(sprintf("iterations %g", r[3]))
  if (known) {
    x <- suppressWarnings(lapply(args, as.double))
    n <- length(x[[1]])
    reference <- switch(routine,
      vecmatProductC = refVecmat(x[[1]], x[[2]], n, length(x[[2]]) %/% n),
      orthogonolizeVectorC = refProject(x[[1]], x[[2]], n,
                                        length(x[[2]]) %/% n),
      effectSizeSingleC = refFit(x[[1]], x[[2]][seq_len(n)], x[[3]]))
    tally(counts, "compared with the reference")
    if (!sameNumbers(r, reference)) return("result differs from the reference")
  }
  NULL
}

# Valid-looking arguments of a single-call routine, now and then with one of
# them replaced by a value of any kind. `known` says whether the reference
# is cheap enough to compare with.
fuzzKernelArgs <- function(routine) {
  n <- fuzzSamples()
  cvrt <- fuzzBasis(n)
  args <- switch(routine,
    effectSizeSingleC = {
      y <- fuzzExpression(n + pick(c(0, 0, 0, 0, -1, 1, 5)))
      list(reshape(fuzzGenotypes(n)), reshape(y), reshape(cvrt))
    },
    list(reshape(fuzzExpression(n)),
         reshape(if (stats::runif(1) < 0.1) cvrt[seq_len(n - 1)] else cvrt)))
  wild <- stats::runif(1) < 0.15
  if (wild) args[sample.int(length(args), 1)] <- list(wildValue())
  small <- if (routine == "effectSizeSingleC") {
    n <= 40 && length(cvrt) <= 3 * n && stats::runif(1) < 0.3
  } else {
    length(cvrt) <= 4000
  }
  list(args = args, known = !wild && small)
}

# Ends of a gene's variant range: inside the columns (empty, fractional or
# touching the last column) or, at the edges, beyond them or not numbers.
fuzzRangeStart <- function(snpCount, edgy) {
  if (!edgy) return(pick(list(0, sample(0:(snpCount - 1), 1), -0.5,
                              min(2.9, snpCount - 0.1))))
  pick(list(0, 1, snpCount - 1, snpCount, -1, -0.5, 2.9, NaN, Inf, -Inf, 2^31,
            -2^31, -2^31 - 1),
       prob = c(6, 3, 4, 1, 1, 1, 1, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5))
}

fuzzRangeEnd <- function(start, snpCount, edgy) {
  if (!edgy) return(pick(list(trunc(start) - 1, trunc(start), snpCount - 1,
                              snpCount - 0.5, NaN)))
  pick(list(start, start + 1, snpCount - 1, snpCount - 0.5, snpCount,
            start - 1, NaN, Inf, -Inf, 2^31),
       prob = c(3, 3, 6, 1, 1, 2, 0.5, 0.5, 0.5, 0.5))
}

# A batch call, valid more often than not. At the edges its output matrix
# may be short, long, of the wrong type, or one of the inputs, and its other
# arguments may miss a value or be of any kind.
fuzzBatchArgs <- function() {
  edgy <- stats::runif(1) < 0.4
  n <- fuzzSamples()
  genes <- pick(c(0, 1, 1, 2, 3, 5))
  snpCount <- pick(c(1, 2, 3, 7, 17))
  gene <- matrix(fuzzExpression(n * genes), n, genes)
  gene <- switch(pick(c("matrix", "matrix", "vector", "array3",
                        if (edgy) "array1")),
    matrix = reshape(gene),
    vector = if (genes == 1) as.vector(gene) else gene,
    array3 = array(gene, c(n, genes, pick(c(1, 2)))),
    array1 = array(gene))
  snps <- matrix(fuzzGenotypes(n * snpCount), n, snpCount)
  if (edgy && stats::runif(1) < 0.2) snps <- as.vector(snps)[-1]
  from <- vapply(seq_len(genes), function(i) fuzzRangeStart(snpCount, edgy), 1)
  to <- vapply(from, fuzzRangeEnd, 1, snpCount = snpCount, edgy = edgy)
  rows <- sum(pmax(0, floor(to) - trunc(from) + 1), na.rm = TRUE)
  if (edgy && stats::runif(1) < 0.1) from <- from[-1]
  args <- list(gene = gene, snps = reshape(snps), from = reshape(from),
               to = reshape(to), cvrt = reshape(fuzzBasis(n)))
  rows <- if (is.finite(rows)) min(rows, 200) else 0
  size <- max(0, 10 * rows + pick(if (edgy) c(0, 3, 10, -1) else c(0, 0, 7)))
  out <- rep(-7.25, size)
  if (size %% 10 == 0 && stats::runif(1) < 0.5) dim(out) <- c(10, size / 10)
  sharing <- pick(c("alone", "shared", if (edgy)
    c("from", "to", "gene", "snps", "cvrt")))
  if (sharing %in% c("from", "to")) {
    # Long enough to be both the range vector and the output.
    out <- c(as.double(args[[sharing]]), rep(-7.25, size))
    args[[sharing]] <- out
  } else if (sharing %in% c("gene", "snps", "cvrt")) {
    args[[sharing]] <- as.double(args[[sharing]])
    out <- args[[sharing]]
  }
  if (!edgy) return(list(args = args, out = out, sharing = sharing))
  u <- stats::runif(1)
  if (u < 0.03) {
    out <- wildValue()
    sharing <- "alone"
  } else if (u < 0.15) {
    out <- suppressWarnings(pick(list(as.integer(out), as.logical(out),
                                      as.list(out))))
  }
  if (stats::runif(1) < 0.25) {
    wild <- sample.int(5, 1)
    if (names(args)[[wild]] == sharing) sharing <- "alone"
    args[wild] <- list(wildValue())
  }
  list(args = args, out = out, sharing = sharing)
}

fuzzBatchCall <- function(call, counts) {
  a <- call$args
  out <- call$out
  other <- if (call$sharing == "shared") out
  # An empty `out` receives nothing, so it may be anything.
  aliased <- call$sharing %in% names(a) && length(out) > 0
  before <- lapply(a, snapshot)
  outBefore <- snapshot(out)
  r <- quietly(.Call("effectSizeManyC", a$gene, a$snps, a$from, a$to, a$cvrt,
                     out, PACKAGE = "Morvane"))
  ok <- !inherits(r, "error")
  tally(counts, if (ok) "returned" else "errors")
  if (!aliased && !all(mapply(identical, a, before)))
    return("an input was modified")
  if (!ok && !identical(out, outBefore))
    return("`out` was written before an error")
  if (!is.null(other) && !identical(other, out))
    return("a shared `out` differs between its names")
  if (!all(vapply(c(a, list(out)), atomicArgument, TRUE)))
    return(if (ok && !is.null(r) && !is.integer(r)) "a return of the wrong type")
  expected <- suppressWarnings(batchOracle(a$gene, a$snps, a$from, a$to, out,
                                           aliased))
  if (is.null(expected))
    return(if (ok) "an invalid call returned a value")
  if (!ok) return(paste("a valid call failed:", conditionMessage(r)))
  if (!identical(r, expected$dim)) return("returned a wrong dimension vector")
  rows <- nrow(expected$pairs)
  written <- seq_len(10 * rows)
  if (!identical(out[-written], outBefore[-written]))
    return("values written beyond the rows")
  tally(counts, "pairs fitted", rows)
  if (rows == 0) return(NULL)
  got <- matrix(out[written], 10)
  if (!identical(t(got[1:2, , drop = FALSE]), expected$pairs * 1))
    return("wrong pair indices")
  x <- suppressWarnings(lapply(a, as.double))
  n <- if (is.null(expected$dim)) length(x$gene) else expected$dim[[1]]
  for (p in sample.int(rows, min(rows, 3))) {
    i <- got[1, p]; s <- got[2, p]
    single <- .Call("effectSizeSingleC", x$snps[s * n + seq_len(n)],
                    x$gene[i * n + seq_len(n)], x$cvrt, PACKAGE = "Morvane")
    tally(counts, "rows compared with the single fit")
    if (!sameNumbers(got[3:10, p], single))
      return(sprintf("row %d differs from the single-pair fit", p))
  }
  NULL
}

test_that("every routine returns its documented shape or an R error", {
  calls <- fuzzCallCount()
  seed <- fuzzSeed()
  set.seed(seed)
  routines <- c("vecmatProductC", "orthogonolizeVectorC", "effectSizeSingleC",
                "effectSizeManyC")
  problems <- character(0)
  counts <- new.env()
  for (k in seq_len(calls)) {
    routine <- routines[[(k - 1) %% 4 + 1]]
    problem <- if (routine == "effectSizeManyC") {
      fuzzBatchCall(fuzzBatchArgs(), counts)
    } else if (stats::runif(1) < 0.2) {
      args <- replicate(if (routine == "effectSizeSingleC") 3 else 2,
                        wildValue(), simplify = FALSE)
      fuzzKernelCall(routine, args, known = FALSE, counts)
    } else {
      call <- fuzzKernelArgs(routine)
      fuzzKernelCall(routine, call$args, call$known, counts)
    }
    if (!is.null(problem))
      problems <- c(problems, sprintf("call %d (%s): %s", k, routine, problem))
  }
  outcome <- unlist(as.list(counts))
  cat(sprintf("\nfuzz seed %d: %d calls, %s\n", seed, calls,
              paste(outcome[order(names(outcome))], names(outcome)[order(names(outcome))],
                    collapse = ", ")))
  expect_identical(head(problems, 10), character(0),
                   info = sprintf("seed %d", seed))
})

test_that("an output that is also an input is refused before any write", {
  # Found by the fuzz: with `out` also the range vector, the first rows
  # overwrote later genes' bounds and the scan read far past `snps`.
  set.seed(5)
  n <- 5
  inputs <- list(gene = matrix(rnorm(3 * n, 3), n, 3),
                 snps = matrix(sample(0:2, 40 * n, TRUE) * 1, n, 40),
                 from = c(0, 0, 0, rep(-7.25, 40)),
                 to = c(0, 0, 0, rep(-7.25, 40)),
                 cvrt = rep(1 / sqrt(n), 40 * n))
  for (name in names(inputs)) {
    a <- inputs
    out <- a[[name]]
    before <- snapshot(out)
    expect_error(.Call("effectSizeManyC", a$gene, a$snps, a$from, a$to,
                       a$cvrt, out, PACKAGE = "Morvane"),
                 "`out` must be a matrix of its own", info = name)
    expect_identical(out, before, info = name)
  }
  # Equal numbers in separate storage are fine.
  out <- inputs$to * 1
  .Call("effectSizeManyC", inputs$gene, inputs$snps, inputs$from, inputs$to,
        inputs$cvrt, out, PACKAGE = "Morvane")
  expect_identical(out[c(1, 2, 11, 12, 21, 22)], c(0, 0, 1, 0, 2, 0))
})

test_that("a symbol, which R converts to NULL, is refused in every position", {
  # Found by the fuzz under valgrind: a symbol as `cvrt` got past the
  # conversion and failed in REAL() while the fit's scratch was held.
  n <- 17
  good <- list(vecmatProductC = list(rnorm(n), rnorm(2 * n)),
               orthogonolizeVectorC = list(rnorm(n), rnorm(2 * n)),
               effectSizeSingleC = list(rnorm(n), rnorm(n), rep(1 / sqrt(n), n)),
               effectSizeManyC = list(rnorm(n), matrix(0, n, 2), 0, 1,
                                      rep(1 / sqrt(n), n), matrix(0, 10, 2)))
  for (routine in names(good)) {
    for (k in seq_along(good[[routine]])) {
      args <- good[[routine]]
      args[[k]] <- as.name("x")
      expect_error(suppressWarnings(do.call(.Call, c(routine, args,
                                                     PACKAGE = "Morvane"),
                                            quote = TRUE)),
                   "symbol", info = sprintf("%s, argument %d", routine, k))
    }
  }
})
