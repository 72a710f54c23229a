# The manifest beside each part of a split scan (`--chunk k/K`): what the
# join needs to prove a part whole and to place it, since a results file
# has no end marker (a part cut where a gzip member ends reads as a sound,
# shorter file) and its rows do not say which scan or which part they are.
# The part file itself keeps the bytes a reader of the table expects; the
# manifest is a second file, PART.manifest, written after the part is
# complete and renamed into place right after it.
#
# The format, version 1: UTF-8 text, one `key<TAB>value` line each, keys in
# this order, then any number of `setting.NAME<TAB>value` lines:
#
#   morvane-part-manifest  1
#   kind       the table the part holds: pairs, genes or signals (more kinds may come)
#   part       k
#   parts      K
#   study      md5 of the samples and the genes in scan order (what the K
#              parts divide)
#   settings   md5 of the setting.* lines (everything else that changes the
#              rows: the inputs' identities, window, region, filters, ...)
#   format     text, gzip or parquet
#   rows       data rows
#   members    gzip members (the header's included) or Parquet row groups;
#              NA for plain text
#   bytes      size of the part file
#   md5        md5 of the part file
#   version    the Morvane version that wrote it (informative)
#   setting.NAME  one line per setting, in a fixed order: what `settings`
#              sums up, readable, so that a job script can compare a value
#
# A part whose manifest is missing (an older Morvane wrote it, or it was
# moved or copied alone) is refused: nothing else tells a whole part from
# a cut one, or part 2 from a renamed copy of part 1. The join takes parts
# in any order and refuses a part that is not described by its manifest,
# a part given twice, a part of another scan (study, settings or K), and a
# missing part.

manifestVersion <- "1"

manifestKeys <- c("morvane-part-manifest", "kind", "part", "parts", "study",
                  "settings", "format", "rows", "members", "bytes", "md5",
                  "version")

manifestPath <- function(part) paste0(part, ".manifest")

# What a part's run knows before it writes: the kind of table, c(k, K), the
# study's fingerprint and the settings (a named list of strings and
# numbers, see scanSettings()).
partDescription <- function(kind, part, study, settings) {
  list(kind = kind, part = part, study = study, settings = settings)
}

# The manifest of a finished part `file` (its temporary name), for the part
# that will be `path`, staged beside it; its commit follows the part's.
stageManifest <- function(description, path, file, format, rows, members) {
  if (is.null(description)) return(NULL)
  settings <- settingLines(description$settings)
  values <- c("morvane-part-manifest" = manifestVersion,
              kind = description$kind, part = description$part[1],
              parts = description$part[2], study = description$study,
              settings = textMd5(settings), format = format,
              rows = sprintf("%.0f", rows),
              members = if (is.na(members)) "NA" else sprintf("%.0f", members),
              bytes = sprintf("%.0f", file.size(file)),
              md5 = unname(tools::md5sum(file)),
              version = as.character(utils::packageVersion("Morvane")))
  target <- manifestPath(path)
  checkOutputPath(target, what = "part manifest")
  staged <- stagedFile(target, "part manifest", recorded = FALSE)
  stream <- stagedStream(staged)
  on.exit(stream$abort())
  stream$put(charToRaw(paste0(paste(c(paste(names(values), values, sep = "\t"),
                                      settings), collapse = "\n"), "\n")))
  stream$finish()
  on.exit()
  staged
}

# The setting.* lines of a settings list, in its order.
settingLines <- function(settings) {
  text <- vapply(settings, function(value) {
    if (is.null(value) || !length(value)) return("")
    if (is.numeric(value)) value <- sprintf("%.17g", value)
    paste(oneLine(as.character(value)), collapse = ":")
  }, "")
  paste0("setting.", names(settings), "\t", text)
}

# The manifest of `part`, read and checked for form; an error naming the
# part when it is missing or malformed.
readManifest <- function(part) {
  path <- manifestPath(part)
  if (!file.exists(path))
    stopFile(part, "has no manifest %s beside it: it was written by an older Morvane, or moved or copied without it; run its task again (a part is joined only with its manifest)",
             basename(path))
  lines <- tryCatch(readLines(path, warn = FALSE, encoding = "UTF-8"),
                    error = function(e) stopFile(path, "cannot be read"))
  split <- regexpr("\t", lines, fixed = TRUE)
  keys <- ifelse(split > 0, substr(lines, 1, split - 1), lines)
  values <- ifelse(split > 0, substr(lines, split + 1, nchar(lines)), NA)
  head <- seq_along(manifestKeys)
  if (length(lines) < length(head) || !identical(keys[head], manifestKeys) ||
      values[1] != manifestVersion || anyNA(values[head]))
    stopFile(path, "is not a part manifest of this version of Morvane")
  m <- as.list(stats::setNames(values[head], manifestKeys))
  numbers <- suppressWarnings(as.numeric(unlist(m[c("part", "parts", "rows", "bytes")])))
  if (anyNA(numbers) || numbers[1] < 1 || numbers[1] > numbers[2])
    stopFile(path, "is not a part manifest of this version of Morvane")
  m[c("part", "parts", "rows", "bytes")] <- as.list(numbers)
  m$members <- suppressWarnings(as.numeric(m$members))
  m$settingLines <- lines[-head]
  m
}

# The parts in the order of the whole scan, each checked against its
# manifest: list(parts, manifests), or an error naming the first part that
# is not what the join needs.
placeParts <- function(parts, kind) {
  manifests <- lapply(parts, readManifest)
  first <- manifests[[1]]
  for (i in seq_along(parts)) {
    m <- manifests[[i]]
    if (m$kind != kind)
      stopFile(parts[i], "is a part of a %s table, not of a %s table", kindName(m$kind),
               kindName(kind))
    size <- file.size(parts[i])
    if (size != m$bytes || unname(tools::md5sum(parts[i])) != m$md5)
      stopFile(parts[i], "does not match its manifest: it was cut or changed after its run wrote it (%.0f bytes; %.0f when written)",
               size, m$bytes)
    differs <- c("number of parts" = m$parts != first$parts,
                 study = m$study != first$study, settings = m$settings != first$settings)
    if (any(differs))
      stopFile(parts[i], "is part %d of another scan than %s: its %s differ%s%s",
               m$part, parts[1], paste(names(differs)[differs], collapse = " and "),
               if (sum(differs) == 1 && names(differs)[differs] != "settings") "s" else "",
               if (differs[["settings"]])
                 settingDifferences(m$settingLines, first$settingLines) else "")
  }
  k <- vapply(manifests, `[[`, 0, "part")
  twice <- which(duplicated(k))
  if (length(twice))
    stopFile(parts[twice[1]], "is part %d of %d, as is %s: a part is given twice",
             k[twice[1]], first$parts, parts[match(k[twice[1]], k)])
  absent <- setdiff(seq_len(first$parts), k)
  if (length(absent))
    stopFile(NULL, "cannot join: %s of %d %s not given (%d part%s given)",
              partList(absent), first$parts, if (length(absent) == 1) "is" else "are",
              length(parts), if (length(parts) == 1) "" else "s")
  o <- order(k)
  list(parts = parts[o], manifests = manifests[o])
}

# " (NAME: value against value, ...)" for the settings two parts' setting
# lines hold differently, at most three of them; "" when none can be named.
settingDifferences <- function(lines, others) {
  values <- function(l) {
    l <- l[startsWith(l, "setting.")]
    split <- regexpr("\t", l, fixed = TRUE)
    stats::setNames(substr(l, split + 1, nchar(l)), substr(l, 9, split - 1))
  }
  a <- values(lines)
  b <- values(others)
  names <- union(names(a), names(b))
  shown <- function(v, name) if (name %in% names(v)) v[[name]] else "none"
  differ <- names[vapply(names, function(name) shown(a, name) != shown(b, name), TRUE)]
  if (!length(differ)) return("")
  text <- vapply(differ, function(name) sprintf("%s: %s against %s", name,
                                                shown(a, name), shown(b, name)), "")
  if (length(text) > 3) text <- c(text[1:3], sprintf("%d more", length(text) - 3))
  sprintf(" (%s)", paste(text, collapse = ", "))
}

kindName <- function(kind) switch(kind, pairs = "gene-variant pair", genes = "gene",
                                  signals = "signal", kind)

# "part 3" or "parts 3, 5 and 9", at most ten numbers shown.
partList <- function(k) {
  shown <- if (length(k) > 10) c(k[1:10], sprintf("%d more", length(k) - 10)) else k
  if (length(shown) == 1) return(sprintf("part %s", shown))
  sprintf("parts %s and %s", paste(shown[-length(shown)], collapse = ", "),
          shown[length(shown)])
}

# A part's rows and members, as the join counted them, must be those of
# its manifest (a cross-check of the writer: the md5 already proved the
# bytes).
checkManifestCounts <- function(part, manifest, rows, members = NA) {
  if (rows != manifest$rows || (!is.na(manifest$members) && !is.na(members) &&
                                members != manifest$members))
    stopFile(part, "holds %.0f rows in %s members where its manifest says %.0f in %s",
             rows, members, manifest$rows, manifest$members)
}

# The md5 of bytes, or of lines of text (UTF-8, each ending in a newline),
# through a checked scratch file.
bytesMd5 <- function(bytes) {
  scratch <- scratchFile("scratch file of a checksum")
  on.exit(scratch$abort())
  scratch$put(bytes)
  file <- scratch$finish()
  on.exit(unlink(file))
  unname(tools::md5sum(file))
}

textMd5 <- function(lines) {
  bytesMd5(charToRaw(paste0(enc2utf8(lines), "\n", collapse = "")))
}

# What the K parts of a scan divide: the study's samples and its genes in
# scan order (all of them, not only the part's).
studyFingerprint <- function(samples, genes) {
  textMd5(c(samples, "", sprintf("%s\t%s\t%.17g", genes$geneId, genes$chrom, genes$tss)))
}

# An input's identity, for the settings: its size and md5, or for a file of
# more than identifiedWhole bytes the md5 of its first and last MiB (a
# checksum of every byte of a large genotype file would cost each task a
# read of it). "none" for an input not given.
identifiedWhole <- 2^26

fileIdentity <- function(path) {
  if (is.null(path)) return("none")
  if (is.data.frame(path)) return(sprintf("table md5 %s", textMd5(do.call(paste, c(unname(path), sep = "\t")))))
  files <- inputFiles(path)
  if (!length(files)) return("absent")
  paste(vapply(files, function(file) {
    size <- file.size(file)
    md5 <- if (size <= identifiedWhole) unname(tools::md5sum(file))
      else paste("ends", bytesMd5(c(readBytes(file, 0, 2^20),
                                    readBytes(file, size - 2^20, 2^20))))
    sprintf("%s %.0f bytes md5 %s", sub("^.*(\\.[^.]+)$", "\\1", basename(file)), size, md5)
  }, ""), collapse = ", ")
}

# The files an input path stands for: itself, or a PLINK set's files.
inputFiles <- function(path) {
  stem <- sub("\\.(bed|bim|fam|pgen|pvar|psam)$", "", path)
  plink <- paste0(stem, c(".bed", ".bim", ".fam", ".pgen", ".pvar", ".pvar.zst", ".psam"))
  candidates <- if (path %in% plink || !file.exists(path)) plink else path
  candidates[file.exists(candidates) & !dir.exists(candidates)]
}

# The settings of a scan that change its rows, as the manifest records
# them (kinds of parts add their own, as the gene table its permutations).
scanSettings <- function(expressionFile, genotypeFile, covariateFile,
                         geneLocations, variantLocations, countedAlleles, pairs,
                         window, region, filters, logOffset = NULL, logBase = NULL) {
  list(expression = fileIdentity(expressionFile),
       genotypes = fileIdentity(genotypeFile),
       covariates = fileIdentity(covariateFile),
       geneLocations = fileIdentity(geneLocations),
       variantLocations = fileIdentity(variantLocations),
       countedAlleles = fileIdentity(countedAlleles),
       pairs = fileIdentity(pairs), window = window,
       region = if (is.null(region)) "" else region,
       minMaf = filters[["maf"]], minMac = filters[["mac"]],
       logOffset = logOffset, logBase = logBase)
}
