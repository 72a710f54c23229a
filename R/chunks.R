# Cutting a cis scan into chunks of genes: the k-th of K parts for one job
# of a cluster array, and within it runs of neighbouring genes on one
# chromosome, each with the genomic region its cis windows cover.

#' Chunks of genes for a cis scan
#'
#' Cuts the genes of a scan into chunks of at most `chunkGenes` consecutive
#' genes (in the order given) that lie on one chromosome, and gives each the
#' region covering its genes' cis windows, from which the genotypes of the
#' chunk are read. Genes sorted by position (as in an expression BED file)
#' give compact regions.
#'
#' With `part = c(k, K)` only the k-th of K near-equal runs of consecutive
#' genes is cut, so that K independent jobs, each writing its own results
#' file, cover the scan: the K files concatenated in order hold the rows of
#' the whole scan, in its order.
#'
#' @param genes A data frame with `geneId`, `chrom` and `tss` (or the columns
#'   [cisWindows()] derives the TSS from).
#' @param window The cis window in bases.
#' @param chunkGenes Most genes in one chunk.
#' @param part `NULL` for the whole scan, or the job's share: `c(k, K)` or a
#'   string `"k/K"`, with 1 <= k <= K.
#' @return A data frame with one row per chunk: `first` and `last` (rows of
#'   `genes`), `chrom` (as given for those genes), and `from` and `to`, the
#'   1-based inclusive bounds of the region holding every variant within
#'   `window` of the chunk's genes.
#' @examples
#' genes <- data.frame(geneId = paste0("g", 1:7),
#'                     chrom = rep(c("chr1", "chr2"), c(5, 2)),
#'                     tss = c(1, 2, 3, 4, 5, 1, 2) * 1e5)
#' geneChunks(genes, window = 1e4, chunkGenes = 2)
#' geneChunks(genes, window = 1e4, chunkGenes = 2, part = "2/3")
#'
#' # The bundled example study.
#' files <- system.file("extdata", package = "Morvane")
#' expr <- readExpressionBed(file.path(files, "expression.bed.gz"))
#' geneChunks(expr$genes, window = 1e6, chunkGenes = 10)
#' @export
geneChunks <- function(genes, window = 1e6, chunkGenes = 20, part = NULL) {
  window <- checkWindow(window)
  genes <- checkGenes(genes)
  chunkGenes <- checkCount(chunkGenes, "chunkGenes")
  rows <- partRows(nrow(genes), parseChunkPart(part))
  chunkRows(genes, rows, window, chunkGenes)[c("first", "last", "chrom", "from", "to")]
}

# Up to 20 genes a chunk, fewer when that gives a worker of the plan fewer
# than about eight chunks, so that uneven chunks still even out; but not
# fewer than 4, as each chunk reads the flanks of its windows anew.
defaultChunkGenes <- function(nGenes) {
  as.integer(min(20, max(4, ceiling(nGenes / (8 * planWorkers())))))
}

planWorkers <- function() {
  workers <- future::nbrOfWorkers()
  if (!is.finite(workers)) workers <- 32
  workers
}

# Chunks of the genes `rows`, cut where the chromosome changes, after
# chunkGenes genes, and before the chunk's expected work (`work`, one value
# per gene; NULL to cut by count alone) would pass chunkWork. A gene whose
# work passes pieceWork is cut into pieces of its window, one chunk each, so
# that no single gene sets the wall time. Columns: first and last (rows of
# `genes`), chrom, from and to (the region whose variants the chunk fits),
# and done, the genes the chunk finishes (0 for a gene's pieces but the
# last).
chunkRows <- function(genes, rows, window, chunkGenes, work = NULL,
                      chunkWork = Inf, pieceWork = Inf) {
  n <- length(rows)
  first <- last <- done <- integer(2 * n)
  from <- to <- numeric(2 * n)
  k <- 0L
  add <- function(a, b, lo, hi, finished) {
    k <<- k + 1L
    if (k > length(first)) {
      length(first) <<- length(last) <<- length(done) <<- 2L * k
      length(from) <<- length(to) <<- 2L * k
    }
    first[k] <<- rows[a]
    last[k] <<- rows[b]
    from[k] <<- max(1, lo)
    to[k] <<- hi
    done[k] <<- finished
  }
  chrom <- normaliseChrom(genes$chrom[rows])
  tss <- genes$tss[rows]
  w <- if (is.null(work)) numeric(n) else as.double(work[rows])
  pieces <- if (is.finite(window) && is.finite(pieceWork))
    ifelse(w > pieceWork, ceiling(w / pieceWork), 1) else rep(1, n)
  start <- 1L
  held <- 0
  for (g in seq_len(n + 1L)) {
    open <- g > start
    cut <- g > n || pieces[g] > 1 ||
      (open && (chrom[g] != chrom[start] || g - start >= chunkGenes ||
                held + w[g] > chunkWork))
    if (open && cut) {
      add(start, g - 1L, min(tss[start:(g - 1L)]) - window,
          max(tss[start:(g - 1L)]) + window, g - start)
      start <- g
      held <- 0
    }
    if (g > n) break
    if (pieces[g] > 1) {
      # Equal spans of the window; the last piece ends at its far end.
      lo <- max(1, tss[g] - window)
      span <- tss[g] + window - lo + 1
      cuts <- lo + floor(seq(0, pieces[g]) * span / pieces[g])
      for (p in seq_len(pieces[g]))
        add(g, g, cuts[p], cuts[p + 1] - 1, as.integer(p == pieces[g]))
      start <- g + 1L
      next
    }
    held <- held + w[g]
  }
  keep <- seq_len(k)
  data.frame(first = first[keep], last = last[keep],
             chrom = genes$chrom[first[keep]], from = from[keep],
             to = to[keep], done = done[keep], stringsAsFactors = FALSE)
}

# The chunks of a prepared study: by count when the caller gave chunkGenes;
# otherwise balanced by expected work where that is known, with the few
# genes that would outweigh a chunk cut into pieces of their windows. The
# pieces depend on the study alone, not on the plan.
# With pieces = FALSE every gene's window stays whole in one chunk (as a
# gene-level pass needs it).
studyChunks <- function(study, part, chunkGenes, pieces = TRUE) {
  genes <- study$genes
  rows <- partRows(nrow(genes), part)
  if (!is.null(chunkGenes))
    return(chunkRows(genes, rows, study$window, chunkGenes))
  work <- expectedGeneWork(study)
  if (is.null(work))
    return(chunkRows(genes, rows, study$window, defaultChunkGenes(length(rows))))
  total <- sum(work)
  chunkRows(genes, rows, study$window, 20L, work,
            chunkWork = sum(work[rows]) / (8 * planWorkers()),
            pieceWork = if (pieces) max(total / 64, 4 * total / length(work))
                        else Inf)
}

# The expected fit work of each gene of a study, in any unit: what chunks
# are balanced by. The number of its cis pairs when the genotypes are in
# memory; NULL when nothing is known before the chunks read them, so that
# chunks are cut by count.
expectedGeneWork <- function(study) {
  g <- study$genotypes
  if (is.null(g$dosage)) return(NULL)
  cisRanges(study$genes, g$variants, study$window)$windows$nVariants
}

# Rows 1..n split into K near-equal runs; the k-th run (possibly empty when
# K exceeds n).
partRows <- function(n, part) {
  if (is.null(part)) return(seq_len(n))
  k <- part[1]
  K <- part[2]
  seq_len(n)[floor((seq_len(n) - 1) * K / n) + 1 == k]
}

# c(k, K) from c(k, K) or "k/K"; NULL stays NULL.
parseChunkPart <- function(part, arg = "part") {
  if (is.null(part)) return(NULL)
  if (is.character(part) && length(part) == 1 && !is.na(part)) {
    pieces <- regmatches(part, regexec("^ *([0-9]+) */ *([0-9]+) *$", part))[[1]]
    if (!length(pieces))
      stopArg(arg, "must be \"k/K\" with whole numbers 1 <= k <= K, not \"%s\"", part)
    part <- as.numeric(pieces[2:3])
  }
  if (!is.numeric(part) || length(part) != 2 || anyNA(part) ||
      any(part != round(part)) || part[1] < 1 || part[1] > part[2] ||
      part[2] > .Machine$integer.max)
    stopArg(arg, "must be c(k, K) or \"k/K\" with whole numbers 1 <= k <= K")
  as.integer(part)
}

checkCount <- function(x, arg) {
  if (!is.numeric(x) || length(x) != 1 || is.na(x) || x < 1 ||
      x != round(x) || x > .Machine$integer.max)
    stopArg(arg, "must be one whole number, at least 1, not %s",
            if (is.numeric(x) && length(x) == 1) format(x) else describeValue(x))
  as.integer(x)
}
