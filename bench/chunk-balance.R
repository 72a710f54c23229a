# How evenly the chunks of a cis scan share the fit work when some genes'
# searches are long (zero-inflated genes, whose searches may run to the pass
# cap). The study is the simulated one of capped-study.R, or, with dir=, the
# files bench/whole-study.R wrote (run it with extreme=88 for capped
# searches at the real share). Every pair is fitted once; a gene's work is
# the passes its searches evaluate, literally or stopping at the first
# repeated pass as the batch scan does (a capped pair then costs the 57
# passes bench/capped-searches.R measures). For each worker count and each
# way of cutting the scan -- runs of equal numbers of genes (chunkGenes
# given), slabs of equal numbers of pairs, and slabs of equal expected work
# (pairs weighted by expectedPassesPerPair(), as the scan cuts by default)
# -- it prints the heaviest chunk's share of the work, its ratio to the mean
# chunk, and the wall time that in-order scheduling gives (as the chunk
# runner launches chunks: one per free worker, at most twice as many as
# workers ahead of the oldest unfinished one) against the ideal, total /
# workers. With timed=TRUE (simulated study only) it also runs fitCis() on
# multicore workers, cut by count and as the scan cuts, and prints the wall
# times.
#
# Usage: R_LIBS=<library with Morvane> Rscript bench/chunk-balance.R
#          [dir=DIR] [workers=2,4,15] [timed=FALSE]

settings <- list(dir = "", workers = "2,4,15", timed = "FALSE")
for (arg in commandArgs(trailingOnly = TRUE)) {
  kv <- strsplit(arg, "=", fixed = TRUE)[[1]]
  if (length(kv) != 2 || !kv[1] %in% names(settings))
    stop(sprintf("unknown argument %s", arg))
  settings[[kv[1]]] <- kv[2]
}
workerCounts <- as.integer(strsplit(settings$workers, ",")[[1]])
suppressPackageStartupMessages(library(Morvane))
ns <- asNamespace("Morvane")
benchDir <- dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE),
                                              value = TRUE)))

# The study as an analyst's inputs (genes x samples, variants x samples).
simulatedInputs <- function() {
  source(file.path(benchDir, "scan-cases.R"))
  source(file.path(benchDir, "capped-study.R"))
  st <- simulateStudy()
  n <- nrow(st$snps)
  samples <- sprintf("s%03d", seq_len(n))
  variantIds <- sprintf("v%05d", seq_len(ncol(st$snps)))
  geneIds <- sprintf("g%03d", seq_len(ncol(st$gene)))
  # Variant v at position 100 v, each TSS in the middle of its window.
  list(expression = matrix(t(st$gene), ncol(st$gene),
                           dimnames = list(geneIds, samples)),
       genotypes = matrix(t(st$snps), ncol(st$snps),
                          dimnames = list(variantIds, samples)),
       covariates = matrix(st$cvrt[, -1], n, dimnames = list(samples, NULL)),
       genes = data.frame(geneId = geneIds, chrom = "1",
                          tss = 100 * ((st$from + st$to) / 2 + 1)),
       variants = data.frame(variantId = variantIds, chrom = "1",
                             pos = 100 * seq_len(ncol(st$snps))),
       window = 100 * (st$to[1] - st$from[1]) / 2)
}

fileInputs <- function(dir) {
  g <- suppressMessages(readVcf(file.path(dir, "genotypes.vcf.gz")))
  e <- readExpressionBed(file.path(dir, "expression.bed.gz"))
  samples <- colnames(e$expression)
  list(expression = e$expression, genotypes = g$genotypes[, samples],
       covariates = readCovariates(file.path(dir, "covariates.txt"), samples),
       genes = e$genes, variants = g$variants, window = 1e6)
}

inputs <- if (nzchar(settings$dir)) fileInputs(settings$dir) else simulatedInputs()
study <- suppressWarnings(ns$studyFromMatrices(
  inputs$expression, inputs$genotypes, inputs$covariates,
  ns$checkGenes(inputs$genes), ns$checkVariants(inputs$variants),
  inputs$window, NULL))
G <- nrow(study$genes)

# Every pair once, in one call, with missing dosages as the variant's mean;
# the scan skips a variant with one observed value, so it costs nothing.
ranges <- ns$cisRanges(study$genes, study$genotypes$variants, study$window)
pairs <- ranges$windows$nVariants
X <- study$genotypes$dosage[, ranges$order, drop = FALSE]
varies <- apply(X, 2, function(x) length(unique(x[!is.na(x)])) > 1)
for (j in which(colSums(is.na(X)) > 0)) {
  x <- X[, j]
  X[is.na(x), j] <- mean(x, na.rm = TRUE)
}
fitted <- pairs > 0
out <- matrix(0, 10, sum(pairs))
invisible(.Call("effectSizeManyC", study$expression[, fitted, drop = FALSE], X,
                ranges$windows$from[fitted] - 1, ranges$windows$to[fitted] - 1,
                study$basis, out, PACKAGE = "Morvane"))
iters <- out[5, ]
cap <- Morvane:::maxPasses  # the pass at which a search gives up
gene <- which(fitted)[out[1, ] + 1]
skipped <- !varies[out[2, ] + 1]
passes <- list(literal = ifelse(skipped, 0, ifelse(iters == cap, cap, iters + 1)),
               `up to a repeat` = ifelse(skipped, 0, ifelse(iters == cap, 57, iters + 1)))
perGene <- function(p) {
  w <- as.vector(tapply(p, factor(gene, levels = seq_len(G)), sum))
  w[is.na(w)] <- 0
  w
}
estimate <- study$work
actual <- perGene(passes[[2]])
cat(sprintf(paste0("%d genes, %s pairs, %.2f%% capped; correlation with the genes' ",
                   "passes: estimate %.3f, pairs alone %s\n"),
            G, format(sum(pairs), big.mark = ","), 100 * mean(iters[!skipped] == cap),
            cor(estimate, actual),
            if (stats::sd(pairs) > 0) sprintf("%.3f", cor(pairs, actual))
            else "(all genes have as many pairs)"))

# In-order launching as runInOrder() does it.
inOrderWall <- function(times, workers) {
  k <- length(times)
  end <- rep(NA_real_, k)
  free <- rep(0, workers)
  launched <- 0L
  head <- 1L
  now <- 0
  while (head <= k) {
    while (launched < k && any(free <= now) && launched - head + 1L < 2L * workers) {
      launched <- launched + 1L
      w <- which(free <= now)[1]
      end[launched] <- free[w] <- now + times[launched]
    }
    now <- min(c(free[free > now], end[head]))
    while (head <= launched && end[head] <= now) head <- head + 1L
  }
  max(end)
}

# A chunk's work: the passes of the pairs it fits. Chunks of whole genes
# fit their genes' pairs; slabs fit the pairs whose variant lies in them.
pairPos <- study$genotypes$variants$pos[ranges$order][out[2, ] + 1]
chunkWork <- function(chunks, passes, slabs) {
  at <- if (slabs) findInterval(pairPos, chunks$from) else
    findInterval(gene, chunks$first)
  as.vector(tapply(passes, factor(at, levels = seq_len(nrow(chunks))), sum,
                   default = 0))
}

pairsOnly <- ns$studySlabs(study$genes, study$genotypes$variants, study$window,
                           rep(1, G))
byCount <- function(workers)
  as.integer(min(20, max(4, ceiling(G / (8 * workers)))))

oldPlan <- future::plan()
for (workers in workerCounts) {
  future::plan(future::multicore, workers = workers)
  plans <- list(
    `by count` = ns$chunkRows(study$genes, seq_len(G), study$window,
                              byCount(workers)),
    `slabs by pairs` = ns$slabChunks(study$genes, seq_len(G), study$window,
                                     pairsOnly, sum(pairs) / (8 * workers),
                                     maxSlabs = if (workers > 1) 32 else 16),
    `as the scan cuts` = ns$studyChunks(study, NULL, NULL))
  slabs <- c(FALSE, TRUE, ns$slabsFit(study$genes, seq_len(G)))
  for (k in seq_along(plans)) for (kind in names(passes)) {
    t <- chunkWork(plans[[k]], passes[[kind]], slabs[k])
    cat(sprintf(paste0("%2d workers, %-16s %3d chunks, passes %-14s heaviest ",
                       "%5.1f%% (%.1f x mean), in-order wall %.2f x ideal\n"),
                workers, names(plans)[k], length(t), paste0(kind, ":"),
                100 * max(t) / sum(t), max(t) / mean(t),
                inOrderWall(t, workers) / (sum(t) / workers)))
  }
}
future::plan(oldPlan)

if (as.logical(settings$timed) && !nzchar(settings$dir)) {
  oldPlan <- future::plan()
  for (workers in workerCounts) {
    future::plan(future::multicore, workers = workers)
    invisible(future::value(future::future(NULL)))
    wall <- list(`by count` = numeric(0), `as the scan cuts` = numeric(0))
    scan <- function(chunkGenes) suppressWarnings(fitCis(
      inputs$expression, inputs$genotypes, inputs$covariates, inputs$genes,
      inputs$variants, inputs$window, chunkGenes = chunkGenes))
    for (r in 1:3) {
      wall[[1]] <- c(wall[[1]], system.time(a <- scan(byCount(workers)))[["elapsed"]])
      wall[[2]] <- c(wall[[2]], system.time(b <- scan(NULL))[["elapsed"]])
    }
    cat(sprintf(paste0("fitCis on %d multicore workers: by count %.2f s, as the scan ",
                       "cuts %.2f s (medians of 3, alternated); same table: %s\n"),
                workers, median(wall[[1]]), median(wall[[2]]), identical(a, b)))
  }
  future::plan(oldPlan)
}
