# Progress of a chunked scan, signalled through progressr: genes and pairs
# done, the rate and the time left. Which handler shows it (if any) is the
# caller's choice.

# A tracker whose update() signals one progression per finished chunk; the
# progression ends when the caller (envir) returns.
scanProgress <- function(totalGenes, envir = parent.frame()) {
  signal <- progressr::progressor(steps = max(1, totalGenes), envir = envir)
  started <- proc.time()[["elapsed"]]
  genes <- 0
  pairs <- 0
  update <- function(chunkGenes, chunkPairs) {
    genes <<- genes + chunkGenes
    pairs <<- pairs + chunkPairs
    signal(amount = chunkGenes,
           message = progressText(genes, totalGenes, pairs,
                                  proc.time()[["elapsed"]] - started))
  }
  list(update = update)
}

progressText <- function(genes, totalGenes, pairs, seconds) {
  rate <- if (seconds > 0) pairs / seconds else NA
  left <- if (genes > 0 && genes < totalGenes)
    seconds * (totalGenes - genes) / genes else NA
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
