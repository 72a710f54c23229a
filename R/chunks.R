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

planWorkers <- function() {
  workers <- future::nbrOfWorkers()
  if (!is.finite(workers)) workers <- 32
  workers
}

# Chunks of the genes `rows`, cut where the chromosome changes, after
# chunkGenes genes, and before the chunk's expected work (`work`, one value
# per gene; NULL to cut by count alone) would pass chunkWork. Columns:
# first and last (rows of `genes`), chrom, from and to (the region whose
# variants the chunk fits), done, the genes the chunk finishes, and work,
# its expected work (0 when cut by count alone).
chunkRows <- function(genes, rows, window, chunkGenes, work = NULL,
                      chunkWork = Inf) {
  n <- length(rows)
  if (!n)
    return(data.frame(first = integer(), last = integer(), chrom = character(),
                      from = numeric(), to = numeric(), done = integer(),
                      work = numeric(), stringsAsFactors = FALSE))
  chrom <- normaliseChrom(genes$chrom[rows])
  w <- if (is.null(work)) numeric(n) else as.double(work[rows])
  cut <- logical(n)
  start <- 1L
  held <- 0
  for (g in seq_len(n)) {
    if (g > start && (chrom[g] != chrom[start] || g - start >= chunkGenes ||
                      held + w[g] > chunkWork)) {
      cut[g] <- TRUE
      start <- g
      held <- 0
    }
    held <- held + w[g]
  }
  chunk <- cumsum(c(TRUE, cut[-1]))
  tss <- genes$tss[rows]
  first <- rows[match(unique(chunk), chunk)]
  last <- rows[n - match(unique(chunk), rev(chunk)) + 1L]
  data.frame(first = first, last = last, chrom = genes$chrom[first],
             from = pmax(1, as.vector(tapply(tss, chunk, min)) - window),
             to = as.vector(tapply(tss, chunk, max)) + window,
             done = last - first + 1L, work = as.vector(tapply(w, chunk, sum)),
             stringsAsFactors = FALSE)
}

# The chunks of a prepared study: by count when the caller gave chunkGenes;
# otherwise slabs (see studySlabs()) where the genes come in position order
# and may be cut into pieces; otherwise whole genes balanced by expected
# work. With pieces = FALSE every gene's window stays whole in one chunk
# (as a gene-level pass needs it).
studyChunks <- function(study, part, chunkGenes, pieces = TRUE) {
  genes <- study$genes
  rows <- partRows(nrow(genes), part)
  if (!is.null(chunkGenes))
    return(chunkRows(genes, rows, study$window, chunkGenes))
  workers <- planWorkers()
  chunkWork <- sum(study$work[rows]) / (8 * workers)
  # In one process a chunk costs nothing but its memory; a worker's chunk
  # also costs a process, so a few workers get longer runs of slabs.
  if (pieces && slabsFit(genes, rows))
    return(slabChunks(genes, rows, study$window, study$slabs, chunkWork,
                      maxSlabs = if (workers > 1) 32 else 16))
  chunkRows(genes, rows, study$window, 20L, study$work, chunkWork)
}

# Rows 1..n split into K near-equal runs; the k-th run (possibly empty when
# K exceeds n).
partRows <- function(n, part) {
  if (is.null(part)) return(seq_len(n))
  k <- part[1]
  K <- part[2]
  seq_len(n)[floor((seq_len(n) - 1) * K / n) + 1 == k]
}

