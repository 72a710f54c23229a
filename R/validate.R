# The checks of the exported functions' arguments, each written once here:
# an exported function checks each argument once, on entry, and what it
# calls trusts the checked values; the command line turns its strings into
# values and takes these checks' errors as usage errors. Each error names
# the argument as the caller wrote it, so that a message points at the fix.

# Quoted, comma-separated list of at most `max` values, with a count of the
# rest.
showValues <- function(x, max = 5L) {
  x <- as.character(x)
  shown <- paste0("\"", utils::head(x, max), "\"", collapse = ", ")
  if (length(x) > max) shown <- sprintf("%s and %d more", shown, length(x) - max)
  shown
}

# A numeric matrix from a matrix or a data frame of numeric columns; logical,
# character and factor data are refused rather than silently coerced.
# Infinite values are refused unless the caller checks the part it uses.
asNumericMatrix <- function(x, arg, finite = TRUE) {
  if (is.data.frame(x)) {
    bad <- !vapply(x, function(col) is.numeric(col) && !is.factor(col),
                   logical(1))
    if (any(bad))
      stopArgument(arg, "must hold numeric columns only; %s %s not numeric",
              showValues(names(x)[bad]), if (sum(bad) == 1) "is" else "are")
    rn <- attr(x, "row.names")
    x <- as.matrix(x)
    if (is.integer(rn)) rownames(x) <- NULL
  }
  if (!is.matrix(x) || !is.numeric(x))
    stopArgument(arg, "must be a numeric matrix, not %s", describeValue(x))
  if (finite && any(is.infinite(x)))
    stopArgument(arg, "contains infinite values")
  x
}

describeValue <- function(x) {
  if (is.matrix(x)) return(sprintf("%s matrix", withArticle(typeof(x))))
  if (is.data.frame(x)) return("a data frame")
  if (is.null(x)) return("NULL")
  # A vector of the wrong length is told by its length, not by its class.
  if (is.atomic(x) && is.null(dim(x)) && !is.factor(x) && length(x) != 1)
    return(if (!length(x)) sprintf("an empty %s vector", typeof(x))
           else sprintf("%s vector of %d values", withArticle(typeof(x)), length(x)))
  sprintf("an object of class %s", paste(class(x), collapse = "/"))
}

withArticle <- function(word) paste(if (grepl("^[aeiou]", word)) "an" else "a", word)

checkNumericVector <- function(x, arg) {
  if (!is.numeric(x) || is.factor(x) || sum(dim(x) > 1) > 1)
    stopArgument(arg, "must be a numeric vector, not %s", describeValue(x))
  if (any(is.infinite(x))) stopArgument(arg, "contains infinite values")
  if (!is.null(dim(x))) {
    if (length(dim(x)) != 2)
      stopArgument(arg, "must be a numeric vector, not an array")
    nm <- if (nrow(x) == length(x)) rownames(x) else colnames(x)
    x <- as.vector(x)
    names(x) <- nm
  }
  x
}

# The fit a caller asks for: "grouped" or "literal" (see fitPairs()).
checkFit <- function(fit) {
  if (!is.character(fit) || length(fit) != 1 || is.na(fit) ||
      !fit %in% c("grouped", "literal"))
    stopArgument("fit", "must be \"grouped\" or \"literal\", not %s",
            if (is.character(fit) && length(fit) == 1) sprintf("\"%s\"", fit)
            else describeValue(fit))
  fit
}

checkUnique <- function(ids, arg, what) {
  if (anyNA(ids) || any(ids == ""))
    stopArgument(arg, "has missing or empty %s", what)
  dup <- unique(ids[duplicated(ids)])
  if (length(dup))
    stopArgument(arg, "has duplicated %s: %s", what, showValues(dup))
  invisible(ids)
}

# Data frame columns that must be present; returns the frame.
checkColumns <- function(x, arg, required) {
  if (!is.data.frame(x))
    stopArgument(arg, "must be a data frame, not %s", describeValue(x))
  missing <- setdiff(required, names(x))
  if (length(missing))
    stopArgument(arg, "lacks the column%s %s", if (length(missing) > 1) "s" else "",
            showValues(missing))
  x
}

checkIdColumn <- function(x, arg, column) {
  ids <- x[[column]]
  if (!is.character(ids) && !is.factor(ids) && !is.numeric(ids))
    stopArgument(arg, "column `%s` must hold identifiers, not %s", column,
            describeValue(ids))
  as.character(ids)
}

checkWholeColumn <- function(x, arg, column) {
  v <- x[[column]]
  if (!is.numeric(v) || anyNA(v) || any(!is.finite(v)) || any(v != round(v)))
    stopArgument(arg, "column `%s` must hold finite whole-number positions", column)
  as.double(v)
}


# --- numbers ---

# A value as a message shows it: a number as itself, else what it is.
shownValue <- function(x) {
  if (is.numeric(x) && length(x) == 1) format(x) else describeValue(x)
}

isOneNumber <- function(x) is.numeric(x) && length(x) == 1 && !is.na(x)

# One number from `min` to `max` (`minOpen`, `maxOpen`: that bound
# excluded; `finite`: infinity refused): else the error "`arg` must be
# <must>", followed by ", not <x>" with `show`. Returns it as a double.
checkNumber <- function(x, min = -Inf, max = Inf, arg, must, show = FALSE,
                        minOpen = FALSE, maxOpen = FALSE, finite = FALSE) {
  ok <- isOneNumber(x) && (!finite || is.finite(x)) &&
    (if (minOpen) x > min else x >= min) && (if (maxOpen) x < max else x <= max)
  if (!ok) {
    if (show) stopArgument(arg, "must be %s, not %s", must, shownValue(x))
    stopArgument(arg, "must be %s", must)
  }
  as.double(x)
}

# One whole number from `min` to `max`, as an R integer.
checkWhole <- function(x, min, max, arg, must, show = TRUE) {
  if (!isOneNumber(x) || x < min || x > max || x != round(x)) {
    if (show) stopArgument(arg, "must be %s, not %s", must, shownValue(x))
    stopArgument(arg, "must be %s", must)
  }
  as.integer(x)
}

# A rate strictly between 0 and 1.
checkRate <- function(x, arg, must = "one number between 0 and 1") {
  checkNumber(x, 0, 1, arg, must, minOpen = TRUE, maxOpen = TRUE)
}

# A count of things, at least 1.
checkCount <- function(x, arg) {
  checkWhole(x, 1, .Machine$integer.max, arg, "one whole number, at least 1")
}

# Threads of a scan in one process.
checkThreads <- function(threads) {
  checkWhole(threads, 1, 1024, "threads", "one whole number of threads from 1 to 1024")
}

checkWindow <- function(window) {
  checkNumber(window, 0, Inf, "window", "one non-negative number of bases",
              show = TRUE)
}

checkSeed <- function(seed) {
  checkWhole(seed, -.Machine$integer.max, .Machine$integer.max, "seed",
             "one whole number (an R integer)")
}

# c(min, max) permutation counts from one number (a fixed count) or two.
checkPermutations <- function(permutations) {
  if (!is.numeric(permutations) || !length(permutations) %in% 1:2 ||
      anyNA(permutations) || any(permutations != round(permutations)) ||
      any(permutations < 1) || any(permutations > 2^20) ||
      (length(permutations) == 2 && permutations[1] > permutations[2]))
    stopArgument("permutations", "must be one whole number of permutations, or c(min, max) with 1 <= min <= max <= %d",
                 2^20)
  as.integer(rep_len(permutations, 2))
}

# The minor-allele filters (see R/allele-filters.R): c(maf, mac).
checkAlleleFilters <- function(minMaf, minMac) {
  c(maf = checkNumber(minMaf, 0, 0.5, "minMaf",
                      "one minor-allele frequency from 0 to 0.5"),
    mac = checkNumber(minMac, 0, Inf, "minMac", "one non-negative minor-allele count"))
}

# NULL (keep every pair) or one p-value threshold in (0, 1].
checkPThreshold <- function(pThreshold) {
  if (is.null(pThreshold)) return(NULL)
  checkNumber(pThreshold, 0, 1, "pThreshold",
              "one p-value threshold above 0 and at most 1", minOpen = TRUE)
}

# Signals of a gene's joint fit: at most what the compiled fit allows.
checkMaxSignals <- function(maxSignals) {
  maxSignals <- checkCount(maxSignals, "maxSignals")
  if (maxSignals > maxJointSignals)
    stopArgument("maxSignals", "must be at most %d", maxJointSignals)
  maxSignals
}

# c(k, K) from c(k, K) or "k/K"; NULL stays NULL.
parseChunkPart <- function(part, arg = "part") {
  if (is.null(part)) return(NULL)
  if (is.character(part) && length(part) == 1 && !is.na(part)) {
    pieces <- regmatches(part, regexec("^ *([0-9]+) */ *([0-9]+) *$", part))[[1]]
    if (!length(pieces))
      stopArgument(arg, "must be \"k/K\" with whole numbers 1 <= k <= K, not \"%s\"", part)
    part <- as.numeric(pieces[2:3])
  }
  if (!is.numeric(part) || length(part) != 2 || anyNA(part) ||
      any(part != round(part)) || part[1] < 1 || part[1] > part[2] ||
      part[2] > .Machine$integer.max)
    stopArgument(arg, "must be c(k, K) or \"k/K\" with whole numbers 1 <= k <= K")
  as.integer(part)
}
