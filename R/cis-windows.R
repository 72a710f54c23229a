# Cis windows: for each gene, the variants within a distance of its TSS as
# one contiguous range of the variants sorted by chromosome and position.

#' Variants within a window of each gene's TSS
#'
#' Sorts the variants by chromosome and position and gives, for each gene, the
#' contiguous range of that order holding the variants at most `window` bases
#' from its transcription start site (both ends inclusive).
#'
#' Chromosome names are compared without a leading `"chr"` (in any case), so
#' `"chr1"` and `"1"` match. The TSS is the `tss` column when present.
#' Otherwise it comes from `start` and `end` in BED convention (0-based start,
#' 1-based end): `start + 1` for genes on the plus strand (or with no strand),
#' `end` for genes on the minus strand. Positions are 1-based, like VCF
#' positions.
#'
#' @param genes A data frame with columns `geneId` and `chrom`, and either
#'   `tss` or `start` and `end` (with `strand`, `"+"` or `"-"`, when the TSS is
#'   derived).
#' @param variants A data frame with columns `variantId`, `chrom` and `pos`.
#' @param window The largest distance from the TSS, in bases (default 1 Mb).
#' @return A list with
#'   \describe{
#'     \item{`order`}{the row numbers of `variants` sorted by chromosome name
#'       (without `"chr"`, in C-locale order), then position (ties keep their
#'       input order);}
#'     \item{`windows`}{a data frame with one row per gene, in input order:
#'       `geneId`, `chrom` (as given), `tss`, and `from`, `to`, `nVariants`.
#'       The gene's variants are `variants[order[from:to], ]` when `nVariants`
#'       is positive; an empty window has `nVariants` 0 and `to = from - 1`.}
#'   }
#' @examples
#' genes <- data.frame(geneId = c("g1", "g2", "g3"),
#'                     chrom = c("chr1", "1", "2"),
#'                     tss = c(1000, 5000, 100))
#' variants <- data.frame(variantId = paste0("v", 1:5), chrom = "1",
#'                        pos = c(4000, 900, 2000, 6000, 1500))
#' w <- cisWindows(genes, variants, window = 1000)
#' w$windows
#' variants[w$order[w$windows$from[2]:w$windows$to[2]], ]
#'
#' # The bundled example study.
#' files <- system.file("extdata", package = "Morvane")
#' if (requireNamespace("vcfppR", quietly = TRUE)) {
#'   expr <- readExpressionBed(file.path(files, "expression.bed.gz"))
#'   geno <- readVcf(file.path(files, "genotypes.vcf.gz"))
#'   w <- cisWindows(expr$genes, geno$variants, window = 1e5)
#'   head(w$windows)
#' }
#' @export
cisWindows <- function(genes, variants, window = 1e6) {
  cisRanges(checkGenes(genes), checkVariants(variants), checkWindow(window))
}

# cisWindows() of checked genes and variants.
cisRanges <- function(genes, variants, window) {
  vchrom <- normaliseChrom(variants$chrom)
  order <- order(vchrom, variants$pos, method = "radix")
  sortedChrom <- vchrom[order]
  sortedPos <- variants$pos[order]

  # Each chromosome occupies one block of the sorted order.
  blocks <- rle(sortedChrom)
  blockEnd <- cumsum(blocks$lengths)
  blockStart <- blockEnd - blocks$lengths

  gchrom <- normaliseChrom(genes$chrom)
  block <- match(gchrom, blocks$values)
  from <- integer(nrow(genes)) + 1L
  to <- integer(nrow(genes))
  for (b in unique(block[!is.na(block)])) {
    here <- which(block == b)
    pos <- sortedPos[(blockStart[b] + 1L):blockEnd[b]]
    below <- findInterval(genes$tss[here] - window, pos, left.open = TRUE)
    upTo <- findInterval(genes$tss[here] + window, pos)
    from[here] <- blockStart[b] + below + 1L
    to[here] <- blockStart[b] + upTo
  }
  list(order = order,
       windows = data.frame(geneId = genes$geneId, chrom = genes$chrom,
                            tss = genes$tss, from = from, to = to,
                            nVariants = to - from + 1L,
                            stringsAsFactors = FALSE))
}

normaliseChrom <- function(chrom) sub("^chr", "", as.character(chrom),
                                      ignore.case = TRUE)

checkGenes <- function(genes, arg = "genes") {
  checkColumns(genes, arg, c("geneId", "chrom"))
  ids <- checkIdColumn(genes, arg, "geneId")
  checkUnique(ids, arg, "values in column `geneId`")
  chrom <- checkChrom(genes, arg)
  if (!is.null(genes$tss)) {
    tss <- checkWholeColumn(genes, arg, "tss")
  } else {
    if (is.null(genes$start) || is.null(genes$end))
      stopArgument(arg, "needs a `tss` column, or `start` and `end` to derive it")
    start <- checkWholeColumn(genes, arg, "start")
    end <- checkWholeColumn(genes, arg, "end")
    minus <- rep(FALSE, nrow(genes))
    if (!is.null(genes$strand)) {
      strand <- as.character(genes$strand)
      bad <- is.na(strand) | !strand %in% c("+", "-", ".")
      if (any(bad))
        stopArgument(arg, "column `strand` must hold \"+\", \"-\" or \".\", not %s",
                showValues(unique(strand[bad])))
      minus <- strand == "-"
    }
    tss <- ifelse(minus, end, start + 1)
  }
  checked <- data.frame(geneId = ids, chrom = chrom, tss = tss, stringsAsFactors = FALSE)
  # The gene table reports the strand when there is one.
  if (!is.null(genes$strand)) checked$strand <- as.character(genes$strand)
  checked
}

checkVariants <- function(variants, arg = "variants") {
  checkColumns(variants, arg, c("variantId", "chrom", "pos"))
  ids <- checkIdColumn(variants, arg, "variantId")
  checkUnique(ids, arg, "values in column `variantId`")
  checked <- data.frame(variantId = ids, chrom = checkChrom(variants, arg),
                        pos = checkWholeColumn(variants, arg, "pos"),
                        stringsAsFactors = FALSE)
  # The gene table reports the top variant's alleles when they are known.
  for (allele in intersect(c("ref", "alt"), names(variants)))
    checked[[allele]] <- as.character(variants[[allele]])
  checked
}

checkChrom <- function(x, arg) {
  chrom <- as.character(x$chrom)
  if (anyNA(chrom) || any(chrom == ""))
    stopArgument(arg, "has missing or empty values in column `chrom`")
  chrom
}
