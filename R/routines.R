# Every call into compiled code, one wrapper per routine, all in the same
# form: .Call() of the registered symbol, from `core` (the fit's library)
# or `support` (the pipeline's), both filled when the package loads
# (R/support.R). Callers elsewhere see only these R functions. Below them,
# the documentation of the core's four routines, which users may call.

#' The compiled routines
#'
#' The package's compiled core registers four routines for [.Call()]. They are
#' the engine of [fitPair()] and [fitPairs()]; call them directly only to
#' reproduce a fit to the bit with a basis of your own.
#'
#' \describe{
#'   \item{`vecmatProductC(vec, mat)`}{`t(mat) %*% vec` over the whole columns
#'     of `mat` (length(mat) / length(vec) of them), each sum taken in
#'     ascending order.}
#'   \item{`orthogonolizeVectorC(vec, mat)`}{the residual of `vec` after
#'     projection onto the columns of `mat`, assumed orthonormal.}
#'   \item{`effectSizeSingleC(snp, gene, cvrt)`}{the eight values of one fit:
#'     `beta0`, `beta1`, `iterations`, `rss`, `rssNull`, `fStatistic`,
#'     `ratio` and `ratioSe`. Genotype first, expression second.}
#'   \item{`effectSizeManyC(gene, snps, snpFrom, snpTo, cvrt, out)`}{fits, for
#'     every column i of the samples x genes matrix `gene`, the variant columns
#'     `snpFrom[i]` to `snpTo[i]` (0-based, inclusive) of `snps`, and writes
#'     one 10-value row per pair (gene index, variant index, then the eight
#'     values) into the double matrix `out` in place.}
#' }
#' `cvrt` is an orthonormal basis whose span contains the all-ones vector,
#' as made by [covariateBasis()].
#'
#' @name morvaneRoutines
#' @keywords internal
#' @examples
#' set.seed(1)
#' x <- sample(0:2, 30, replace = TRUE)
#' y <- log(2 + 0.5 * x) + rnorm(30, sd = 0.1)
#' .Call("effectSizeSingleC", x, y, covariateBasis(NULL, 30),
#'       PACKAGE = "Morvane")
NULL

# The facts the compiled fit fixes: how many values one fit gives (named,
# in order, by fitColumns) and the pass at which its search gives up. Set
# by .onLoad from the support library; read nowhere else.
fitValues <- NA_integer_
maxPasses <- NA_real_

# The names of a fit's values, in the order the compiled fit writes them.
fitColumns <- c("beta0", "beta1", "iterations", "rss", "rssNull",
                "fStatistic", "ratio", "ratioSe")

# What the compiled engine was built with and fixes: list(fitValues,
# passCap, htslib).
compiledFacts <- function() .Call(support$scanEngineFactsC)

# --- the core library: projections and the literal and batch fits ---

# The residual of `vec` after projection onto the orthonormal `basis`, and
# t(b) %*% a by whole columns, in the exact kernels' order of operations
# (the same on every platform, unlike BLAS).
project <- function(vec, basis) .Call(core$orthogonolizeVectorC, vec, basis)

dot <- function(a, b) .Call(core$vecmatProductC, a, b)

# The batch fit of the variant columns from[i]..to[i] (0-based) of X with
# column i of Y, written into `out` in place (see morvaneRoutines).
batchFit <- function(Y, X, from, to, basis, out) {
  .Call(core$effectSizeManyC, Y, X, from, to, basis, out)
}

# --- the support library ---

# The grouped fit from pair `done` on until `work` is spent, written into
# `out`; returns the pairs done so far.
groupedFit <- function(Y, X, runGene, from, to, basis, out, done, work) {
  .Call(support$groupedFitC, Y, X, runGene, from, to, basis, out, done, work)
}

# The joint fit of a gene's signals: status, passes, rss, rssNull, theta,
# covariance, as one double vector.
jointFitValues <- function(y, X, basis) .Call(support$jointFitC, y, X, basis)

# The permutation statistic's projected window of one gene, and the best
# statistic of permutations first..first + count - 1 (see R/gene-permutations.R).
permutationScoresWindow <- function(y, X, basis, lanes) {
  .Call(support$permutationWindowC, y, X, basis, lanes)
}

permutedBestScores <- function(window, basis, seed, geneId, first, count, lanes) {
  .Call(support$permutedBestC, window$e, window$xr, window$xx, basis, seed,
        geneId, first, count, lanes)
}

# Columns whose observed values are all one value; missing dosages replaced
# by their variant's mean (list(genotypes, count)); half the mean dosage of
# each column: each summed in sample order in double precision.
singleValued <- function(X) {
  if (is.logical(X)) storage.mode(X) <- "integer"
  .Call(support$singleValuedC, X)
}

imputeDosage <- function(X) .Call(support$imputeDosageC, X)

alleleFrequency <- function(dosage) .Call(support$alleleFrequencyC, dosage)

# sum(x) in index order, in double precision (sum() accumulates in long
# double).
orderedSum <- function(x) .Call(support$orderedSumC, x)

# A chunk's results blocks (rows ending at `ends`) as text or gzip members
# compressed by `engine`; one block with an optional header.
formatTsvBlocks <- function(columns, ends, level, engine) {
  .Call(support$formatTsvBlocksC, columns, ends, level, engine)
}

formatTsvBlock <- function(columns, header, level) {
  .Call(support$formatTsvBlockC, columns, header, level)
}

# GT/DS records of a text VCF decoded to dosages; the data lines of a
# text VCF, counted as readLines() splits them.
vcfTextDosage <- function(lines, nSamples, ds) {
  .Call(support$vcfTextDosageC, lines, nSamples, ds)
}

dataLineCount <- function(path) .Call(support$dataLineCountC, path)

# The sites of a VCF or BCF file through htslib, in order, the calls of
# `sample` ("-": all) parsed: list(chrom, pos, id, ref, alt); and the
# positions of the records its index gives for each of `regions`:
# list(pos, counts), counts the records of each region. Both read on
# `threads` threads.
vcfSiteRecords <- function(path, sample, threads) {
  .Call(support$vcfSitesC, path, sample, as.integer(threads))
}

vcfRegionRecords <- function(path, regions, threads) {
  .Call(support$vcfRegionStartsC, path, regions, as.integer(threads))
}

# A VCF/BCF file without an index read whole in compiled code, in steps of
# about `milliseconds` (the step's status: 4 while there is more to read);
# the result list(status = 0, samples, chrom, pos, id, ref, alt, total,
# values), or list(status, why) when the R reader must read the file;
# `values` widened to the dosages of samples `rows` and records `columns`
# (both from 1).
vcfWholeStart <- function(path, subset, hasDs, threads) {
  .Call(support$vcfWholeStartC, path, subset, hasDs, threads)
}

vcfWholeStep <- function(read, milliseconds) .Call(support$vcfWholeStepC, read, milliseconds)

vcfWholeResult <- function(read) .Call(support$vcfWholeResultC, read)

vcfWholeDosage <- function(values, nSamples, rows, columns) {
  .Call(support$vcfWholeDosageC, values, nSamples, rows, columns)
}

# For each path: kind, then device and inode of the file it leads to (an
# integer matrix); c(members, decompressed bytes) of a complete gzip file,
# or an error.
pathFacts <- function(paths) .Call(support$fileFactsC, paths)

gzipStreamFacts <- function(path) .Call(support$gzipStreamFactsC, path)

# Processes: SIGTERM taken as an interrupt (on) or the earlier handler put
# back, returning whether one came; this process and those it forks end
# with `parent`; how forked workers ended; free memory given back.
catchTerminationSignal <- function(on) .Call(support$catchTerminationC, on)

followParent <- function(parent) .Call(support$followParentC, parent)

watchChildExits <- function(on, pid = NA_integer_) {
  .Call(support$watchChildExitsC, on, pid)
}

childExit <- function(pid) .Call(support$childExitC, pid)

returnFreeMemory <- function() .Call(support$releaseFreeMemoryC)

# The threaded scan engine behind an external pointer (R/threaded-scan.R).
scanEngineStart <- function(plan) .Call(support$scanEngineStartC, plan)

scanEngineStep <- function(engine, milliseconds) {
  .Call(support$scanEngineStepC, engine, milliseconds)
}

scanEngineFeed <- function(engine, task, dosage, variants) {
  .Call(support$scanEngineFeedC, engine, task, dosage, variants)
}

scanEngineFinish <- function(engine, trailer) {
  .Call(support$scanEngineFinishC, engine, trailer)
}

scanEngineStop <- function(engine) .Call(support$scanEngineStopC, engine)
