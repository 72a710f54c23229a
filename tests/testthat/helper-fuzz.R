# Random arguments for the fuzz tests of the .Call routines -- values of
# every kind an R session can pass, and valid-looking calls whose lengths and
# ranges sit at the edges -- with the oracle that says which calls must work.

# Settings from the environment: the sanitizer pass raises the call count.
fuzzSetting <- function(name, default) {
  value <- Sys.getenv(name, "")
  if (nzchar(value)) as.numeric(value) else default
}

fuzzCallCount <- function() fuzzSetting("MORVANE_FUZZ_CALLS", 400)

# A fresh seed each run unless one is given; it is printed so that a failing
# run can be repeated with MORVANE_FUZZ_SEED.
fuzzSeed <- function() {
  seed <- fuzzSetting("MORVANE_FUZZ_SEED", NA)
  if (is.na(seed))
    seed <- floor((as.numeric(Sys.time()) * 1000) %% .Machine$integer.max)
  as.integer(seed)
}

pick <- function(x, prob = NULL) x[[sample.int(length(x), 1, prob = prob)]]

# Lengths that matter: empty, single, odd, either side of R's small-vector
# limit (16 doubles; longer vectors get their own malloc block, so an overrun
# reaches the sanitizer's red zone), and large.
fuzzLength <- function() {
  pick(c(0, 1, 2, 3, 5, 15, 16, 17, 33, 129, 1001, 4099),
       prob = c(3, 4, 3, 3, 2, 1, 1, 2, 2, 1, 1, 0.5))
}

specialDoubles <- c(NA, NaN, Inf, -Inf, 0, -0, 1e308, -1e308, 5e-324, 2^31,
                    -2^31 - 1, 2^53, 0.5, -0.5, 1, 2)

# Mostly ordinary numbers with a sprinkling of the special ones.
fuzzDoubles <- function(len, special = 0.2) {
  x <- stats::rnorm(len)
  hit <- stats::runif(len) < special
  x[hit] <- sample(specialDoubles, sum(hit), replace = TRUE)
  x
}

oddDim <- function() pick(c(0, 1, 2, 3, 7, 17, 33))

# One argument of any kind at all.
wildValue <- function() {
  len <- fuzzLength()
  switch(pick(c("null", "logical", "integer", "double", "character",
                "complex", "raw", "factor", "list", "mixedList", "closure",
                "builtin", "environment", "symbol", "call", "pairlist",
                "expression", "dataFrame", "matrix", "array3", "array1",
                "compactSeq", "s4")),
    null = NULL,
    logical = sample(c(TRUE, FALSE, NA), len, replace = TRUE),
    integer = sample(c(-2:3, NA, .Machine$integer.max,
                       -.Machine$integer.max), len, replace = TRUE),
    double = fuzzDoubles(len),
    character = sample(c("1", "2.5", "abc", NA, "Inf", "NaN", "-0", ""),
                       len, replace = TRUE),
    complex = complex(real = fuzzDoubles(len),
                      imaginary = sample(0:1, len, replace = TRUE)),
    raw = as.raw(sample(0:255, len, replace = TRUE)),
    factor = factor(sample(letters[1:3], len, replace = TRUE)),
    list = as.list(fuzzDoubles(len)),
    mixedList = list(1:3, "a", NULL, list(2)),
    closure = function(x) x,
    builtin = sum,
    environment = new.env(),
    symbol = as.name("x"),
    call = quote(f(1, 2)),
    pairlist = as.pairlist(as.list(fuzzDoubles(max(len, 1)))),
    expression = expression(1, x + 1),
    dataFrame = data.frame(a = stats::rnorm(3), b = 1:3),
    matrix = {
      r <- oddDim(); c <- oddDim()
      matrix(fuzzDoubles(r * c), r, c)
    },
    array3 = {
      d <- c(oddDim(), oddDim(), pick(c(1, 2, 3)))
      array(fuzzDoubles(prod(d)), d)
    },
    array1 = array(fuzzDoubles(len)),
    compactSeq = if (stats::runif(1) < 0.5) seq_len(len) else
      as.double(seq_len(len)),
    s4 = methods::getClass("numeric"))
}

# Numbers as R code often holds them: sometimes integer or logical (where
# that is exact), sometimes with an odd dimension attribute.
reshape <- function(x) {
  u <- stats::runif(1)
  whole <- all(is.na(x) | (is.finite(x) & x == round(x) & abs(x) < 1e9))
  if (u < 0.15 && whole) return(as.integer(x))
  if (u < 0.2 && all(is.na(x) | x %in% 0:1)) return(as.logical(x))
  if (u < 0.3 && length(x) > 0) {
    r <- pick(Filter(function(d) length(x) %% d == 0, c(1, 2, 3, length(x))))
    return(matrix(x, r))
  }
  x
}

# Genotypes: dosages or 0/1/2 calls, now and then a missing or huge value.
fuzzGenotypes <- function(n) {
  x <- if (stats::runif(1) < 0.5) sample(0:2, n, replace = TRUE) * 1 else
    stats::runif(n, 0, 2)
  if (n > 0 && stats::runif(1) < 0.2) x[sample.int(n, 1)] <- pick(specialDoubles)
  x
}

fuzzExpression <- function(n) {
  y <- stats::rnorm(n, 3)
  if (n > 0 && stats::runif(1) < 0.15) y[sample.int(n, 1)] <- pick(specialDoubles)
  y
}

fuzzSamples <- function() {
  pick(c(1, 2, 3, 5, 17, 33, 129, 600), prob = c(2, 2, 3, 3, 4, 3, 2, 0.5))
}

# A covariate basis: usually orthonormal with the all-ones column, sometimes
# arbitrary numbers, and with a length that may miss a whole column by one.
# Now and then wide enough for the batch kernels' second and third panel.
fuzzBasis <- function(n) {
  m <- sample(0:min(n, if (stats::runif(1) < 0.15) 20 else 6), 1)
  Q <- if (stats::runif(1) < 0.8) makeBasis(n, m) else
    matrix(fuzzDoubles(n * m, 0.05), n, m)
  Q <- as.vector(Q)
  switch(pick(c("exact", "exact", "exact", "short", "long")),
    exact = Q,
    short = Q[-length(Q)],
    long = c(Q, stats::rnorm(1)))
}

# Same numbers in a fresh vector, so a later comparison sees any write.
snapshot <- function(x) if (is.double(x)) x * 1 else x

# Atomic values convert element by element, so their lengths decide a call.
atomicArgument <- function(x) is.null(x) || is.atomic(x)

# The documented result of the single-call routines for converted
# arguments, or NULL where the call must raise an error.
kernelOracle <- function(routine, args) {
  lens <- vapply(args, length, 1)
  n <- lens[[1]]
  if (n == 0) return(NULL)
  if (routine == "effectSizeSingleC" && lens[[2]] < n) return(NULL)
  list(length = switch(routine,
    vecmatProductC = lens[[2]] %/% n,
    orthogonolizeVectorC = n,
    effectSizeSingleC = 8))
}

# Which rows the batch scan must write, or NULL where it must refuse the
# call. Mirrors the documented contract, not the code's order of checks.
batchOracle <- function(gene, snps, from, to, out, aliased) {
  if (aliased || !is.double(out)) return(NULL)
  d <- dim(gene)
  if (is.null(d)) {
    n <- length(gene); genes <- 1
  } else {
    if (length(d) < 2) return(NULL)
    n <- d[[1]]; genes <- d[[2]]
  }
  if (n < 1 || length(from) < genes || length(to) < genes) return(NULL)
  from <- as.double(from); to <- as.double(to)
  columns <- min(length(snps) %/% n, .Machine$integer.max)
  pairs <- matrix(0, 0, 2)
  for (i in seq_len(genes)) {
    first <- trunc(from[i])
    if (!is.finite(first) || first < -2^31 || first > 2^31 - 1) return(NULL)
    if (!isTRUE(to[i] >= first)) next
    if (first < 0 || !(to[i] < columns)) return(NULL)
    s <- seq(first, floor(to[i]))
    pairs <- rbind(pairs, cbind(i - 1, s))
  }
  if (length(out) < 10 * nrow(pairs)) return(NULL)
  list(pairs = unname(pairs), dim = d)
}
