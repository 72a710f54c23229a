# Argument checks shared by the exported functions. Each error names the
# argument as the caller wrote it, so a message points at the fix.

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
      stopArg(arg, "must hold numeric columns only; %s %s not numeric",
              showValues(names(x)[bad]), if (sum(bad) == 1) "is" else "are")
    rn <- attr(x, "row.names")
    x <- as.matrix(x)
    if (is.integer(rn)) rownames(x) <- NULL
  }
  if (!is.matrix(x) || !is.numeric(x))
    stopArg(arg, "must be a numeric matrix, not %s", describeValue(x))
  if (finite && any(is.infinite(x)))
    stopArg(arg, "contains infinite values")
  x
}

describeValue <- function(x) {
  if (is.matrix(x)) return(sprintf("a %s matrix", typeof(x)))
  if (is.data.frame(x)) return("a data frame")
  if (is.null(x)) return("NULL")
  # A vector of the wrong length is told by its length, not by its class.
  if (is.atomic(x) && is.null(dim(x)) && !is.factor(x) && length(x) != 1)
    return(if (!length(x)) sprintf("an empty %s vector", typeof(x))
           else sprintf("a %s vector of %d values", typeof(x), length(x)))
  sprintf("an object of class %s", paste(class(x), collapse = "/"))
}

checkNumericVector <- function(x, arg) {
  if (!is.numeric(x) || is.factor(x) || sum(dim(x) > 1) > 1)
    stopArg(arg, "must be a numeric vector, not %s", describeValue(x))
  if (any(is.infinite(x))) stopArg(arg, "contains infinite values")
  if (!is.null(dim(x))) {
    if (length(dim(x)) != 2)
      stopArg(arg, "must be a numeric vector, not an array")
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
    stopArg("fit", "must be \"grouped\" or \"literal\", not %s",
            if (is.character(fit) && length(fit) == 1) sprintf("\"%s\"", fit)
            else describeValue(fit))
  fit
}

checkUnique <- function(ids, arg, what) {
  if (anyNA(ids) || any(ids == ""))
    stopArg(arg, "has missing or empty %s", what)
  dup <- unique(ids[duplicated(ids)])
  if (length(dup))
    stopArg(arg, "has duplicated %s: %s", what, showValues(dup))
  invisible(ids)
}

# Data frame columns that must be present; returns the frame.
checkColumns <- function(x, arg, required) {
  if (!is.data.frame(x))
    stopArg(arg, "must be a data frame, not %s", describeValue(x))
  missing <- setdiff(required, names(x))
  if (length(missing))
    stopArg(arg, "lacks the column%s %s", if (length(missing) > 1) "s" else "",
            showValues(missing))
  x
}

checkIdColumn <- function(x, arg, column) {
  ids <- x[[column]]
  if (!is.character(ids) && !is.factor(ids) && !is.numeric(ids))
    stopArg(arg, "column `%s` must hold identifiers, not %s", column,
            describeValue(ids))
  as.character(ids)
}

checkWholeColumn <- function(x, arg, column) {
  v <- x[[column]]
  if (!is.numeric(v) || anyNA(v) || any(!is.finite(v)) || any(v != round(v)))
    stopArg(arg, "column `%s` must hold finite whole-number positions", column)
  as.double(v)
}

checkWindow <- function(window) {
  if (!is.numeric(window) || length(window) != 1 || is.na(window) ||
      window < 0)
    stopArg("window", "must be one non-negative number of bases, not %s",
            if (is.numeric(window) && length(window) == 1) format(window)
            else describeValue(window))
  as.double(window)
}
