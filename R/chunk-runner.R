# Running a function over the chunks of a prepared study on the workers of
# the user's future plan: each worker gets only its chunk's share of the
# study (and reads its genotypes itself when they stay in the file); the
# results come back in chunk order, with the chunks' conditions replayed
# once each and progress signalled per chunk.

# Calls perChunk(chunk, ...args) for each row of `chunks` (see chunkRows())
# and consume(value, i) with its value, in chunk order, in this session.
# `chunk` is the list chunkData() describes. perChunk must be a function of
# the package namespace (workers find it by loading the package) and return
# a list with `rows`, the pairs it did (for progress), and `skipped`, the
# pairs it could not fit counted by reason (see skipCounts()), besides what
# consume() needs. `conditions`: captured while preparing the study, to be
# replayed with the chunks' own. A check of the study's genotype file that
# the chunks need not wait for (study$genotypes$alongside: a function of
# the namespace and its arguments) runs as one more task, first, and must
# succeed before the first chunk's value is consumed (or, without chunks,
# before the run ends).
runStudyChunks <- function(study, chunks, perChunk, consume, args = list(),
                           conditions = NULL) {
  replay <- conditionReplay()
  if (!is.null(conditions)) replay$add(conditions)
  progress <- scanProgress(sum(chunks$done), sum(chunks$work))
  alongside <- study$genotypes$alongside
  extra <- as.integer(!is.null(alongside))
  releaseFreeMemory()
  # Workers forked from here from now on follow this process.
  parent <- Sys.getpid()
  followParent(parent)
  runInOrder(nrow(chunks) + extra, function(k) {
    task <- if (k <= extra) alongside
            else chunkTask(study, chunks[k - extra, ], k - extra, perChunk, args)
    task$parent <- parent
    task
  }, runChunkTask, function(result, k) {
    if (k <= extra) return(replay$add(result))
    replay$add(result, result$value$skipped)
    i <- k - extra
    consume(result$value, i)
    progress$update(chunks$done[i], result$value$rows, chunks$work[i])
  }, function(k) if (k <= extra) "checking the genotype file"
                 else sprintf("scanning chunk %d", k - extra))
  replay$finish()
}

# What a worker is sent for chunk i: plain data only.
chunkTask <- function(study, chunk, i, perChunk, args) {
  genes <- chunk$first:chunk$last
  task <- list(perChunk = perChunk, args = args, index = i, geneRows = genes,
               genes = study$genes[genes, , drop = FALSE],
               expression = study$expression[, genes, drop = FALSE],
               covariates = study$covariates, basis = study$basis,
               window = study$window, blockPairs = study$blockPairs,
               region = list(chrom = chunk$chrom, from = chunk$from, to = chunk$to),
               slabStarts = study$slabs$from[study$slabs$chrom == normaliseChrom(chunk$chrom)])
  g <- study$genotypes
  if (is.null(g$dosage)) {
    region <- if (is.finite(chunk$to))
      sprintf("%s:%.0f-%.0f", chunk$chrom, chunk$from, chunk$to) else chunk$chrom
    task$file <- list(path = g$path, format = g$format, samples = study$samples,
                      region = region,
                      opened = if (!is.null(g$opened)) openedForRegion(g$opened, region))
  } else {
    inside <- which(normaliseChrom(g$variants$chrom) == normaliseChrom(chunk$chrom) &
                      g$variants$pos >= chunk$from & g$variants$pos <= chunk$to)
    task$genotypes <- list(dosage = g$dosage[, inside, drop = FALSE],
                           variants = g$variants[inside, , drop = FALSE])
  }
  task
}

# On the worker: the chunk's genotypes (as sent, or read from the file by
# region), then its function, with the conditions it raises captured. A
# task without genes is a plain call.
runChunkTask <- function(task) {
  # First of all: a worker forked from the session ends with it, even when
  # the session is killed outright and cannot tell it to, or was killed
  # just after the fork.
  followParent(task$parent)
  if (is.null(task$genes))
    return(captureConditions(do.call(task$perChunk, task$args)))
  captureConditions({
    g <- task$genotypes
    if (is.null(g)) {
      g <- readGenotypeDosage(task$file$path, task$file$region, task$file$samples,
                              format = task$file$format, opened = task$file$opened)
      if (any(is.infinite(g$dosage))) stopArgument("genotypes", "contains infinite values")
    }
    do.call(task$perChunk, c(list(chunkData(task, g)), task$args))
  })
}

# What this session has read and let go of, given back to the system before
# workers are forked from it (see src/process/free_memory.h).
releaseFreeMemory <- function() {
  gc()
  invisible(returnFreeMemory())
}
