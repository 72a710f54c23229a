# Progress of a chunked scan, signalled through progressr: genes and pairs
# done, the rate and the time left. Which handler shows it (if any) is the
# caller's choice.

# A tracker whose update() signals one progression per finished chunk; the
# progression ends when the caller (envir) returns. The time left comes
# from the chunks' expected work where they have one (`totalWork` > 0):
# genes are finished unevenly when their windows are cut across chunks.
scanProgress <- function(totalGenes, totalWork = 0, envir = parent.frame()) {
  signal <- progressr::progressor(steps = max(1, totalGenes), envir = envir)
  started <- proc.time()[["elapsed"]]
  genes <- 0
  pairs <- 0
  work <- 0
  update <- function(chunkGenes, chunkPairs, chunkWork = 0) {
    genes <<- genes + chunkGenes
    pairs <<- pairs + chunkPairs
    work <<- work + chunkWork
    done <- if (totalWork > 0) work / totalWork else genes / max(1, totalGenes)
    signal(amount = chunkGenes,
           message = progressText(genes, totalGenes, pairs,
                                  proc.time()[["elapsed"]] - started, done))
  }
  list(update = update)
}

# `done`: the share of the scan done, for the time left.
progressText <- function(genes, totalGenes, pairs, seconds,
                         done = genes / totalGenes) {
  rate <- if (seconds > 0) pairs / seconds else NA
  left <- if (done > 0 && done < 1 && genes < totalGenes)
    seconds * (1 - done) / done else NA
  paste0(sprintf("%s/%s genes, %s pairs", countText(genes),
                 countText(totalGenes), countText(pairs)),
         if (is.finite(rate)) sprintf(", %s pairs/s", countText(round(rate))),
         if (is.finite(left)) sprintf(", %s left", durationText(left)))
}

countText <- function(x) formatC(x, format = "d", big.mark = ",")

durationText <- function(seconds) {
  if (seconds < 60) return(sprintf("%.0fs", seconds))
  if (seconds < 3600) return(sprintf("%.0fm %02.0fs", seconds %/% 60,
                                     seconds %% 60))
  sprintf("%.0fh %02.0fm", seconds %/% 3600, (seconds %% 3600) %/% 60)
}
