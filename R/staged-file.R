# Files written under a temporary name beside their target, checked, and
# only then given its name. writeBin() and close() merely warn when the disk
# is full, and some writers (nanoparquet's, a graphics device) say nothing
# at all, so what reached the disk is compared with what was meant to be
# written before the rename: a full disk, a directory removed or turned
# read-only midway, or a failed close is one error, the temporary file is
# removed, and nothing ever takes the final name short.

# The results files this session has moved into place, so that a command
# interrupted after its file is complete says so instead of claiming that
# nothing was written.
committedFiles <- new.env(parent = emptyenv())
committedFiles$paths <- character()

# A temporary name beside `path` (the `what` of the messages) for a file
# being written: commit() gives it the final name, discard() (safe at any
# time, also after commit) removes it unless committed, and revoke()
# removes the committed file again, for a run that fails after it.
# `recorded`: whether the commit counts among committedFiles.
stagedFile <- function(path, what = "results file", recorded = TRUE) {
  partial <- tempfile(paste0(".", basename(path), ".partial-"), tmpdir = dirname(path))
  done <- FALSE
  commit <- function() {
    # The rename and its record are one step: an interrupt waits until both
    # are done, so a command never misreports what is in place.
    suspendInterrupts({
      done <<- suppressWarnings(file.rename(partial, path))
      if (done && recorded) committedFiles$paths <- c(committedFiles$paths, path)
    })
    if (!done) {
      unlink(partial)
      stopFile(path, "cannot move the finished %s into place%s", what,
               writeFailureReason(path))
    }
    invisible(path)
  }
  discard <- function() {
    if (!done) unlink(partial)
    invisible(NULL)
  }
  revoke <- function() {
    if (done) {
      unlink(path)
      committedFiles$paths <- setdiff(committedFiles$paths, path)
      done <<- FALSE
    }
    invisible(NULL)
  }
  list(path = partial, commit = commit, discard = discard, revoke = revoke,
       fail = function(detail = NULL) writeFailed(path, what, partial, detail))
}

# Removes the temporary file and raises the one error of a file that could
# not be written in full.
writeFailed <- function(path, what, partial, detail = NULL) {
  unlink(partial)
  reason <- writeFailureReason(path)
  if (!nzchar(reason)) reason <- " (is the disk full?)"
  stopFile(path, "the %s could not be written in full%s%s", what,
           if (!is.null(detail)) paste(":", oneLine(detail)) else "", reason)
}

# Why the directory of `path` takes no file, if it is plain to see.
writeFailureReason <- function(path) {
  dir <- dirname(path)
  if (!dir.exists(dir)) return(sprintf(" (its directory %s is gone)", dir))
  if (file.access(dir, 2) != 0) return(sprintf(" (its directory %s is not writable)", dir))
  ""
}

# Commits staged files (writers' commit functions) as one: should one fail,
# those already in place are revoked, so that a run leaves all or none.
commitTogether <- function(writers) {
  done <- list()
  # Not one without the other, even when interrupted between the two.
  suspendInterrupts(tryCatch(
    for (w in writers) {
      w$commit()
      done[[length(done) + 1L]] <- w
    },
    error = function(e) {
      for (w in done) w$revoke()
      stop(e)
    }))
  invisible(NULL)
}

# A byte stream into a staged file: put() appends raw bytes (compressed on
# the way with `gzip`), finish() closes the file and checks that it holds
# every byte put, and returns the staged file, ready to commit. Any
# failure removes the temporary file and is one error naming `path`.
stagedStream <- function(staged, gzip = FALSE) {
  con <- NULL
  bytes <- 0
  # A warning of the connection is as fatal as its error.
  attempt <- function(expr) tryCatch(
    withCallingHandlers(expr, warning = function(w) stop(conditionMessage(w), call. = FALSE)),
    error = function(e) {
      closeQuietly()
      staged$fail(conditionMessage(e))
    })
  closeQuietly <- function() {
    if (!is.null(con)) try(suppressWarnings(base::close(con)), silent = TRUE)
    con <<- NULL
  }
  put <- function(data) {
    # Whatever computing the data raises is not the connection's.
    force(data)
    if (is.null(con)) con <<- attempt((if (gzip) gzfile else file)(staged$path, "wb"))
    attempt(writeBin(data, con))
    bytes <<- bytes + length(data)
    invisible(NULL)
  }
  finish <- function() {
    if (is.null(con)) put(raw())
    attempt(base::close(con))
    con <<- NULL
    written <- if (!gzip) file.size(staged$path)
      else tryCatch(gzipStreamFacts(staged$path)[2], error = function(e) NA)
    if (!identical(as.numeric(written), as.numeric(bytes)))
      staged$fail(if (!is.na(written))
        sprintf("%.0f of %.0f bytes reached the disk", written, bytes))
    staged
  }
  abort <- function() {
    closeQuietly()
    staged$discard()
  }
  list(put = put, finish = finish, abort = abort, bytes = function() bytes)
}

# A checked stream into a new file of the session's temporary directory,
# the `what` of its messages: finish() returns the file's path.
scratchFile <- function(what, fileext = "") {
  path <- tempfile("morvane-", fileext = fileext)
  stream <- stagedStream(stagedFile(path, what, recorded = FALSE))
  finish <- stream$finish
  stream$finish <- function() {
    finish()$commit()
    path
  }
  stream
}

# Whether a finished Parquet file has `rows` rows and a readable footer:
# nanoparquet reports no failed write.
checkParquetWritten <- function(staged, rows) {
  info <- tryCatch(nanoparquet::read_parquet_info(staged$path),
                   error = function(e) staged$fail())
  if (!identical(as.numeric(info$num_rows), as.numeric(rows)) ||
      !identical(as.numeric(info$file_size), as.numeric(file.size(staged$path))))
    staged$fail(sprintf("the file holds %.0f of %.0f rows", info$num_rows, rows))
  staged
}

# Whether a drawn plot ends as its format requires: a PNG file with its
# closing IEND chunk, a PDF file with its end-of-file marker, an SVG file
# with its closing tag (each perhaps followed by a line end).
plotEnds <- list(png = as.raw(c(0, 0, 0, 0, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82)),
                 pdf = charToRaw("%%EOF"), svg = charToRaw("</svg>"))

isWholePlot <- function(path, format) {
  end <- plotEnds[[format]]
  size <- file.size(path)
  if (is.null(end) || is.na(size) || size < length(end)) return(FALSE)
  tail <- readBytes(path, max(0, size - length(end) - 2), length(end) + 2)
  # The marker, then nothing but line ends.
  at <- length(tail) - length(end) - 0:2
  any(vapply(at[at >= 0], function(k)
    identical(tail[k + seq_along(end)], end) &&
      all(tail[-seq_len(k + length(end))] %in% as.raw(c(10, 13))), TRUE))
}
