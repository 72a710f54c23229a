# Slabs: a study's chromosomes cut into consecutive ranges of positions of
# about equal expected fit work. A scan whose chunks are slabs reads every
# variant once, holds only a slab's genotypes at a time however wide the
# windows, and spreads a gene that would outweigh a chunk over several;
# the pieces of each gene's rows are put back in order as they come in
# (see geneOrder()).

# Expected work of one pair of each gene (column of `expression`), as
# whole numbers so that sums of them are exact: four times its expected
# search passes (see expectedPassesPerPair()).
pairWeights <- function(expression, basis) {
  round(4 * expectedPassesPerPair(expression, basis))
}

# The slabs of the chromosomes of `genes` (in their order): a data frame
# of chrom (as normaliseChrom() gives it), from, to and work, the
# positions of the variants (`positions`, chrom and pos) with some gene
# within `window` cut wherever the running work (each variant's pairs,
# weighted by `weight` per gene) passes a multiple of a slab's share. The
# share is `minPairs` pairs' worth, or a `maxSlabs`-th of the whole if
# more, so that the slabs depend on the study alone, not on the plan:
# blocks of the results file cut at them are the same in every run.
studySlabs <- function(genes, positions, window, weight, minPairs = 2^12,
                       maxSlabs = 4096) {
  gchrom <- normaliseChrom(genes$chrom)
  vchrom <- normaliseChrom(positions$chrom)
  chroms <- unique(gchrom)
  byChrom <- lapply(chroms, function(chrom) {
    g <- gchrom == chrom
    pos <- sort(positions$pos[vchrom == chrom])
    work <- positionWork(pos, genes$tss[g] - window, genes$tss[g] + window,
                         weight[g])
    list(pos = pos[work > 0], work = work[work > 0])
  })
  total <- sum(vapply(byChrom, function(b) sum(b$work), 0))
  # Whole numbers throughout, so that every platform cuts alike.
  share <- max(ceiling(minPairs * sum(weight) / length(weight)),
               ceiling(total / maxSlabs))
  slabs <- lapply(seq_along(chroms), function(k) {
    pos <- byChrom[[k]]$pos
    work <- byChrom[[k]]$work
    if (!length(pos)) return(NULL)
    slab <- floor((cumsum(work) - work) / share)
    last <- c(which(diff(slab) != 0), length(pos))
    data.frame(chrom = chroms[k], from = c(1, pos[last[-length(last)]] + 1),
               to = pos[last], work = diff(c(0, cumsum(work)[last])),
               stringsAsFactors = FALSE)
  })
  slabs <- do.call(rbind, slabs)
  if (is.null(slabs))
    slabs <- data.frame(chrom = character(), from = numeric(), to = numeric(),
                        work = numeric(), stringsAsFactors = FALSE)
  slabs
}

# For sorted positions, the summed weight of the windows [start, end]
# holding each.
positionWork <- function(pos, start, end, weight) {
  o <- order(start)
  e <- order(end)
  opened <- c(0, cumsum(weight[o]))[findInterval(pos, start[o]) + 1]
  closed <- c(0, cumsum(weight[e]))[findInterval(pos, end[e], left.open = TRUE) + 1]
  opened - closed
}

# Whether the genes `rows` come chromosome by chromosome, each chromosome
# once and its genes by TSS: then the genes whose windows meet a slab are
# consecutive, and a gene's rows are complete once its last slab is done.
slabsFit <- function(genes, rows) {
  chrom <- normaliseChrom(genes$chrom[rows])
  runs <- rle(chrom)$values
  if (anyDuplicated(runs)) return(FALSE)
  tss <- genes$tss[rows]
  all(diff(tss)[chrom[-1] == chrom[-length(chrom)]] >= 0)
}

# The chunks of slab scans (columns as chunkRows() gives them): runs of
# consecutive slabs of one chromosome, at most `maxSlabs` and, past the
# first, no more than chunkWork of work; for each, the genes of `rows`
# whose windows meet it, and the slabs' span as the region. Slabs that no
# such gene meets are left out.
slabChunks <- function(genes, rows, window, slabs, chunkWork, maxSlabs) {
  gchrom <- normaliseChrom(genes$chrom[rows])
  tss <- genes$tss[rows]
  chunks <- lapply(unique(gchrom), function(chrom) {
    r <- which(gchrom == chrom)
    s <- slabs[slabs$chrom == chrom, , drop = FALSE]
    a <- findInterval(s$from - window, tss[r], left.open = TRUE) + 1L
    b <- findInterval(s$to + window, tss[r])
    s <- s[a <= b, , drop = FALSE]
    if (!nrow(s)) return(NULL)
    run <- integer(nrow(s))
    k <- 0L
    held <- Inf
    count <- 0L
    for (j in seq_len(nrow(s))) {
      if (count >= maxSlabs || held + s$work[j] > chunkWork) {
        k <- k + 1L
        held <- 0
        count <- 0L
      }
      run[j] <- k
      held <- held + s$work[j]
      count <- count + 1L
    }
    from <- as.vector(tapply(s$from, run, min))
    to <- as.vector(tapply(s$to, run, max))
    a <- findInterval(from - window, tss[r], left.open = TRUE) + 1L
    b <- findInterval(to + window, tss[r])
    data.frame(first = rows[r[a]], last = rows[r[b]], chrom = genes$chrom[rows[r[a]]],
               from = from, to = to, work = as.vector(tapply(s$work, run, sum)),
               stringsAsFactors = FALSE)
  })
  chunks <- do.call(rbind, chunks)
  if (is.null(chunks))
    chunks <- data.frame(first = integer(), last = integer(), chrom = character(),
                         from = numeric(), to = numeric(), work = numeric(),
                         stringsAsFactors = FALSE)
  chunks$done <- finishedGenes(chunks, rows)
  chunks
}

# For each chunk, how many genes of `rows` are complete once it and the
# chunks before it are done (the genes before it being complete too).
finishedGenes <- function(chunks, rows) {
  at <- pmax(1L, cummax(lastChunk(chunks, rows)))
  tabulate(at[seq_along(rows)], nrow(chunks))
}

# The last chunk holding each gene of `rows` (0 for none).
lastChunk <- function(chunks, rows) {
  last <- integer(length(rows))
  for (i in seq_len(nrow(chunks))) {
    held <- match(chunks$first[i]:chunks$last[i], rows)
    last[held] <- i
  }
  last
}

# Pieces of the genes' output handed on gene by gene in the order of `rows`
# (see lastChunk()): returns add(i, genes, pieces), to be called with the
# pieces of chunk i (pieces[[k]] of study row genes[k]) for i = 1, 2, ...;
# emit(piece) gets each gene's pieces, in chunk order, once the last chunk
# holding the gene and every gene before it is in.
geneOrder <- function(chunks, rows, emit) {
  last <- lastChunk(chunks, rows)
  pending <- vector("list", length(rows))
  nextGene <- 1L
  function(i, genes, pieces) {
    at <- match(genes, rows)
    for (k in seq_along(pieces))
      pending[[at[k]]] <<- c(pending[[at[k]]], pieces[k])
    while (nextGene <= length(rows) && last[nextGene] <= i) {
      for (piece in pending[[nextGene]]) emit(piece)
      pending[nextGene] <<- list(NULL)
      nextGene <<- nextGene + 1L
    }
  }
}
