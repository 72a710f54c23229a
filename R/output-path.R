# Where a run may write: the results file the user named (a new path in an
# existing directory, or a regular file that is none of the inputs) and the
# plot files. Checked before anything is read, so that a run never replaces
# anything a user owns but the results file they named: not an input under
# another name, not the file behind a link, not a device or a pipe.

fileKindNames <- c("absent", "regular", "directory", "symlink", "other", "unknown")

# For each path: its kind (not following a final link) and the identity of
# the file it leads to (device and inode, NA where there is none).
fileFacts <- function(paths) {
  facts <- pathFacts(as.character(paths))
  list(kind = fileKindNames[facts[, 1] + 1],
       identity = ifelse(is.na(facts[, 2]), NA_character_,
                         paste(facts[, 2], facts[, 3], facts[, 4], facts[, 5])))
}

# The path as the file system resolves its directory, for comparing names
# of files that need not exist.
resolvedPath <- function(path) {
  file.path(normalizePath(dirname(path), mustWork = FALSE), basename(path))
}

# The files a scan reads, named by their role: the inputs themselves, the
# indexes beside them, and the other files of a PLINK set.
scanInputs <- function(expression = NULL, genotypes = NULL, covariates = NULL,
                       geneLocations = NULL, variantLocations = NULL,
                       countedAlleles = NULL) {
  given <- list("expression file" = expression, "genotype file" = genotypes,
                "covariate file" = covariates, "gene location file" = geneLocations,
                "variant location file" = variantLocations,
                "counted-allele file" = countedAlleles)
  given <- unlist(given[vapply(given, function(p)
    is.character(p) && length(p) == 1 && !is.na(p) && nzchar(p), logical(1))])
  indexes <- c(paste0(given, ".tbi"), paste0(given, ".csi"))
  names(indexes) <- paste("index of the", rep(names(given), 2))
  inputs <- c(given, indexes)
  if ("genotype file" %in% names(given)) {
    stem <- sub("\\.(bed|bim|fam|pgen|pvar|psam)$", "", given[["genotype file"]])
    plink <- paste0(stem, c(".bed", ".bim", ".fam", ".pgen", ".pvar", ".psam", ".pvar.zst"))
    names(plink) <- rep("PLINK file", length(plink))
    inputs <- c(inputs, plink)
  }
  inputs
}

# The first of `inputs` that `path` would replace: the same name once
# resolved, or the same file under another name (a hard link); NULL if none.
replacedInput <- function(path, inputs) {
  if (!length(inputs)) return(NULL)
  same <- resolvedPath(inputs) == resolvedPath(path)
  facts <- fileFacts(c(path, inputs))
  mine <- facts$identity[1]
  if (!is.na(mine)) same <- same | (!is.na(facts$identity[-1]) & facts$identity[-1] == mine)
  if (any(same)) inputs[which(same)[1]]
}

# Refuses, in one line naming both paths where an input is at stake, a
# `path` that is not a regular file or a new name in an existing writable
# directory, or that would replace one of `inputs` (see scanInputs()).
checkOutputPath <- function(path, inputs = character(), what = "results file") {
  if (!is.character(path) || length(path) != 1 || is.na(path) || path == "")
    stopArgument(NULL, "the %s must be given as one path", what)
  kind <- fileFacts(path)$kind
  refuse <- function(...) stopFile(path, ...)
  switch(kind,
    directory = refuse("is a directory, not a %s", what),
    symlink = refuse("is a symbolic link; name the %s itself, or a new path", what),
    other = refuse("is not a regular file (a device or a pipe); name a new path for the %s", what),
    unknown = refuse("cannot be looked at; name a new path for the %s", what))
  dir <- dirname(path)
  if (!dir.exists(dir)) refuse("the output directory %s does not exist", dir)
  if (file.access(dir, 2) != 0) refuse("the output directory %s is not writable", dir)
  input <- replacedInput(path, inputs)
  if (!is.null(input))
    refuse("is the %s %s; name a new path for the %s, inputs are never written over",
           names(input), input, what)
  if (resultsFormat(path) == "parquet") needPackage("nanoparquet", "write Parquet files")
  invisible(path)
}

# The names plots take in the plot directory (see plotTopGenes()).
plotFilePattern <- "^[0-9]{2,}-.+-(window|fit)\\.(png|pdf|svg)$"

# The plot directory: an existing directory (or a link to one) or a new
# path, not the results file; and no file there that a plot could replace
# may be an input, the results file, a link or anything but a regular file.
checkPlotDir <- function(dir, output, inputs = character()) {
  if (!is.character(dir) || length(dir) != 1 || is.na(dir) || dir == "")
    stopArgument(NULL, "the plot directory must be one path")
  refuse <- function(...) stopFile(NULL, "cannot write plots into %s: %s", dir, sprintf(...))
  kind <- fileFacts(dir)$kind
  if (kind %in% c("regular", "other") || (kind == "symlink" && !dir.exists(dir)))
    refuse("it is a file")
  if (resolvedPath(dir) == resolvedPath(output)) refuse("it is the results file")
  if (grepl(plotFilePattern, basename(output)) &&
      resolvedPath(dirname(output)) == resolvedPath(dir))
    refuse("a plot could take the name of the results file %s", output)
  if (!dir.exists(dir)) return(invisible(dir))
  protected <- c(inputs, "results file" = output)
  for (file in list.files(dir, plotFilePattern, all.files = TRUE, full.names = TRUE))
    tryCatch(checkOutputPath(file, protected, "plot file"),
             error = function(e) refuse("%s", conditionMessage(e)))
  invisible(dir)
}
