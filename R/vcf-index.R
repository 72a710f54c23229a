# The index beside a bgzipped VCF or a BCF file (.csi, else .tbi: the one
# htslib picks). Its sequence names are the ones a region query must use,
# whatever the header's ##contig lines say, and its record counts tell an
# index that no longer describes its file: read through a stale index,
# regions come back short or empty without any error from htslib.

# NULL when the file has no index; otherwise list(path, sequences, records):
# the names of the indexed sequences in index order (NULL for a BCF file's
# .csi, whose sequences are the header's contigs) and the number of records
# the index counted on each (NA where it keeps no count).
vcfIndex <- function(path) {
  candidates <- paste0(path, c(".csi", ".tbi"))
  index <- candidates[file.exists(candidates)][1]
  if (is.na(index)) return(NULL)
  parseVcfIndex(indexBytes(index), index)
}

indexBytes <- function(index) {
  if (file.access(index, 4) != 0) stopFile(index, "the index cannot be read")
  if (!isBgzf(index)) stopFile(index, "not a tabix or CSI index")
  chunks <- list()
  eachGzipChunk(index, function(chunk) chunks[[length(chunks) + 1L]] <<- chunk)
  unlist(chunks, use.names = FALSE)
}

# The layouts are htslib's: a header (TBI: the tabix fields; CSI: its bin
# geometry and the tabix fields as auxiliary data, or none for a BCF file),
# then per sequence its bins, each a list of file offset ranges. One bin
# past the last real one holds the sequence's statistics: its first and
# last offsets, then its counts of placed and unplaced records.
parseVcfIndex <- function(bytes, index) {
  damaged <- function() stopFile(index, "the index is damaged or truncated")
  at <- 0
  take <- function(n) {
    if (n < 0 || at + n > length(bytes)) damaged()
    x <- bytes[at + seq_len(n)]
    at <<- at + n
    x
  }
  int <- function(n = 1) readBin(take(4 * n), "integer", n, size = 4,
                                 endian = "little")
  magic <- take(4)
  if (identical(magic, charToRaw("TBI\001"))) {
    nSequences <- int()
    fields <- int(7)
    sequences <- sequenceNames(take(fields[7]))
    depth <- 5
    csi <- FALSE
  } else if (identical(magic, charToRaw("CSI\001"))) {
    geometry <- int(3)
    depth <- geometry[2]
    aux <- take(geometry[3])
    sequences <- if (length(aux) >= 28) {
      size <- readBin(aux[25:28], "integer", 1, size = 4, endian = "little")
      if (size < 0 || 28 + size > length(aux)) damaged()
      sequenceNames(aux[28 + seq_len(size)])
    }
    nSequences <- int()
    csi <- TRUE
  } else stopFile(index, "not a tabix or CSI index")
  if (is.na(nSequences) || nSequences < 0 || depth < 0 || depth > 10 ||
      (!is.null(sequences) && length(sequences) != nSequences)) damaged()

  # After the names every field is a 32-bit word, so the rest is walked as
  # one integer vector.
  rest <- length(bytes) - at
  words <- readBin(take(rest - rest %% 4), "integer", rest %/% 4, size = 4,
                   endian = "little")
  statsBin <- (8^(depth + 1) - 1) / 7 + 1
  binWords <- if (csi) 3L else 1L
  records <- rep(NA_real_, nSequences)
  w <- 1L
  word <- function() {
    if (w > length(words)) damaged()
    w <<- w + 1L
    words[w - 1L]
  }
  for (s in seq_len(nSequences)) {
    nBins <- word()
    if (nBins < 0) damaged()
    for (b in seq_len(nBins)) {
      bin <- word()
      w <- w + binWords - 1L
      nChunks <- word()
      if (nChunks < 0 || w + 4L * nChunks - 1L > length(words)) damaged()
      if (bin == statsBin && nChunks == 2)
        records[s] <- unsigned64(words[w + 4:7])
      w <- w + 4L * nChunks
    }
    if (!csi) {
      nOffsets <- word()
      if (nOffsets < 0) damaged()
      w <- w + 2L * nOffsets
    }
    if (w - 1L > length(words)) damaged()
  }
  list(path = index, sequences = sequences, records = records)
}

# NUL-terminated names, one after the other.
sequenceNames <- function(raw) {
  if (!length(raw)) return(character())
  ends <- which(raw == as.raw(0))
  starts <- c(1L, ends[-length(ends)] + 1L)
  vapply(seq_along(ends), function(i)
    rawToChar(raw[seq.int(starts[i], length.out = ends[i] - starts[i])]),
    character(1))
}

# The counts of placed and unplaced records, as two little-endian 64-bit
# unsigned numbers in four words: their sum.
unsigned64 <- function(words) {
  u <- as.numeric(words)
  u[u < 0] <- u[u < 0] + 2^32
  u[1] + u[2] * 2^32 + u[3] + u[4] * 2^32
}

# The names a region query must use: the index's own, or for a BCF file the
# header's contigs, in the order of its dictionary.
indexSequences <- function(index, header) {
  sequences <- if (!is.null(index$sequences)) index$sequences else header$contigs
  length(sequences) <- length(index$records)
  sequences
}

# Stops with a line naming the index when it does not describe the file:
# a sequence of the file it does not list, a count of records that differs
# from the count read in order, or a region read through it that does not
# give the records read in order there (read on `threads` threads). An
# index older than its file (as a plain copy leaves it) that passes is
# used, with a warning.
checkVcfIndex <- function(path, index, header, sites, threads = 1L) {
  sequences <- indexSequences(index, header)
  chroms <- unique(sites$chrom)
  inFile <- tabulate(match(sites$chrom, chroms), length(chroms))
  at <- match(chroms, sequences)
  listed <- index$records[at]
  problem <- NULL
  if (anyNA(at)) {
    problem <- sprintf("it lists no records on %s, which the file holds",
                       showValues(chroms[is.na(at)]))
  } else if (any(!is.na(listed) & listed != inFile)) {
    k <- which(!is.na(listed) & listed != inFile)[1]
    problem <- sprintf("it counts %.0f records on %s, the file holds %d",
                       listed[k], chroms[k], inFile[k])
  } else if (length(k <- setdiff(which(index$records > 0), at))) {
    problem <- sprintf("it counts %.0f records on %s, the file holds none",
                       index$records[k[1]], sequences[k[1]])
  } else {
    problem <- indexReadProblem(path, sites, header, threads = threads)
  }
  if (!is.null(problem)) {
    rebuild <- if (endsWith(index$path, ".tbi")) "tabix -f -p vcf" else "bcftools index -f"
    stopFile(index$path, "the index does not match %s (%s); it was made for an earlier version of the file: rebuild it with %s %s",
             path, problem, rebuild, path)
  }
  if (file.mtime(index$path) < file.mtime(path))
    warnMorvane("%s: the index is older than %s, but it matches the file's records, so it is used",
                index$path, path, kind = "old_index")
  invisible(TRUE)
}

# Reads each sequence through the index in consecutive 1 Mb regions, which
# between them use every finest bin of the index, and compares the records
# that start in each region with those read in order. NULL when they agree.
indexReadProblem <- function(path, sites, header, span = 1e6, threads = 1L) {
  sample <- vcfSiteSample(header)
  for (chrom in unique(sites$chrom)) {
    expected <- sites$pos[sites$chrom == chrom]
    starts <- seq(1, max(expected), by = span)
    ends <- starts + span - 1
    read <- vcfRegionStarts(path, sprintf("%s:%.0f-%.0f", chrom, starts, ends), sample, threads)
    got <- unlist(lapply(seq_along(starts), function(i)
      read[[i]][read[[i]] >= starts[i] & read[[i]] <= ends[i]]), use.names = FALSE)
    if (!identical(as.numeric(got), as.numeric(expected)))
      return(sprintf("read through it, %s gives %d records, read in order %d",
                     chrom, length(got), length(expected)))
  }
  NULL
}
