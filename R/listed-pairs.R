# Fitting a list of eQTLs as users have them: read from its file, its
# variants matched to the genotypes by identifier or by position and
# alleles in either orientation, the pairs that match nothing kept and
# reported.

# The table of fitPairs() for the listed pairs (a path, see readPairs(), or
# a data frame with geneId and variantId), with the column allelesFlipped
# when `variants` (variantId, chrom, pos, ref, alt) is given to match by
# position and alleles. A pair matched with its alleles the other way round
# is fitted on the dosage of the listed counted allele (2 minus the file's),
# so that theta is the listed allele's effect.
fitListedPairs <- function(expression, genotypes, covariates, pairs, variants,
                           transform = NULL, fitMode = "grouped") {
  if (is.character(pairs)) {
    if (length(pairs) != 1 || is.na(pairs))
      stopArgument("pairs", "must be a data frame or the path of one pairs file")
    pairs <- readPairs(pairs)
  }
  checkColumns(pairs, "pairs", c("geneId", "variantId"))
  geneId <- checkIdColumn(pairs, "pairs", "geneId")
  variantId <- checkIdColumn(pairs, "pairs", "variantId")
  if (!is.null(variants)) {
    checkColumns(variants, "variants", c("variantId", "chrom", "pos", "ref", "alt"))
    variants$variantId <- as.character(variants$variantId)
  }
  layout <- sampleLayout(expression, genotypes, covariates)

  known <- if (is.null(variants))
    data.frame(variantId = layout$variantIds, stringsAsFactors = FALSE)
  else variants[variants$variantId %in% layout$variantIds, , drop = FALSE]
  matched <- matchPairVariants(variantId, known)
  geneKnown <- geneId %in% layout$geneIds
  fitted <- which(geneKnown & !is.na(matched$row))
  reportUnmatched(geneId, variantId, geneKnown, !is.na(matched$row))

  # One genotype column per distinct (variant, orientation) fitted.
  key <- paste(matched$row, matched$flipped)[fitted]
  columns <- fitted[!duplicated(key)]
  X <- takeSamples(layout$genotypes, layout$genotypeSamples, layout$samples,
                   known$variantId[matched$row[columns]], "genotypes")
  storage.mode(X) <- "double"
  flip <- matched$flipped[columns]
  X[, flip] <- 2 - X[, flip]
  genesUsed <- unique(geneId[fitted])
  Y <- logExpression(takeSamples(layout$expression, layout$expressionSamples,
                                 layout$samples, genesUsed, "expression"),
                     transform, 2L)
  fits <- fitIndexed(Y, X, layout$covariates, match(geneId[fitted], genesUsed),
                     match(key, key[!duplicated(key)]), blockPairs(),
                     fitMode = fitMode)
  warnUndefinedFoldChange(fits$ratio)

  rows <- asTable(lapply(fitTableColumns, function(type)
    rep(type[NA_integer_], length(geneId))))
  for (column in names(fitTableColumns))
    rows[[column]][fitted] <- fits[[column]]
  rows$converged[is.na(rows$converged)] <- FALSE
  rows$skipReason[!geneKnown] <- "gene not in `expression`"
  rows$skipReason[geneKnown & is.na(matched$row)] <- "variant not in `genotypes`"
  table <- c(list(geneId = geneId, variantId = variantId), rows)
  if (!is.null(variants)) {
    flipped <- matched$flipped & !is.na(matched$row)
    if (any(flipped[fitted]))
      message(sprintf("%d listed pair%s matched with the alleles the other way round: theta is the effect of the listed counted allele (allelesFlipped)",
                      sum(flipped[fitted]), if (sum(flipped[fitted]) > 1) "s" else ""))
    table$allelesFlipped <- flipped
  }
  asTable(table)
}

reportUnmatched <- function(geneId, variantId, geneKnown, variantKnown) {
  missing <- !geneKnown | !variantKnown
  if (!any(missing)) return(invisible())
  shown <- paste(geneId[missing], variantId[missing])
  warnMorvane("%d of %d listed pairs match nothing (kept with their reason in skipReason): %s",
              sum(missing), length(missing), showValues(shown), kind = "unmatched_pairs")
}

# The listed pairs of cisScan(pairs =): a path or a data frame.
listedPairs <- function(pairs) {
  if (is.character(pairs) && length(pairs) == 1 && !is.na(pairs))
    pairs <- readPairs(pairs)
  checkColumns(pairs, "pairs", c("geneId", "variantId"))
  data.frame(geneId = checkIdColumn(pairs, "pairs", "geneId"),
             variantId = checkIdColumn(pairs, "pairs", "variantId"),
             stringsAsFactors = FALSE)
}

# The chunk function of cisScan(pairs =): the listed pairs of the chunk's
# genes whose variant lies in the chunk's genotypes within the window,
# fitted (on the listed counted allele when matched the other way round),
# annotated and encoded gene by gene.
scanListedChunk <- function(chunk, format, listed, pThreshold = NULL,
                            fitMode = "grouped", keepP = FALSE) {
  listed <- listed[listed$geneId %in% chunk$genes$geneId, , drop = FALSE]
  matched <- matchPairVariants(listed$variantId, chunk$variants)
  gene <- match(listed$geneId, chunk$genes$geneId)
  distance <- chunk$variants$pos[matched$row] - chunk$genes$tss[gene]
  ok <- which(!is.na(matched$row) & abs(distance) <= chunk$window)
  # Genes in chunk order, each gene's pairs in list order.
  ok <- ok[order(gene[ok], ok)]
  key <- paste(matched$row, matched$flipped)[ok]
  columns <- ok[!duplicated(key)]
  X <- chunk$dosage[, matched$row[columns], drop = FALSE]
  flip <- matched$flipped[columns]
  X[, flip] <- 2 - X[, flip]
  fits <- fitIndexed(chunk$expression, X, chunk$covariates, gene[ok],
                     match(key, key[!duplicated(key)]), chunk$blockPairs,
                     chunk$basis, fitMode)
  v <- chunk$variants[matched$row[ok], , drop = FALSE]
  swapped <- matched$flipped[ok]
  ref <- ifelse(swapped, v$alt, v$ref)
  v$alt <- ifelse(swapped, v$ref, v$alt)
  v$ref <- ref
  v$variantId <- listed$variantId[ok]
  # The frequency column is the listed allele's, like theta.
  dosage <- chunk$dosage[, matched$row[ok], drop = FALSE]
  dosage[, swapped] <- 2 - dosage[, swapped]
  pairsChunk <- list(dosage = dosage, variants = v)
  rows <- annotateFits(asTable(c(list(geneId = listed$geneId[ok],
                                      variantId = listed$variantId[ok],
                                      tssDistance = distance[ok]), fits)),
                       pairsChunk)
  skipped <- skipCounts(rows$skipReason)
  fitted <- nrow(rows)
  outcome <- pairOutcome(rows, keepP)
  rows <- nominalRows(rows, pThreshold)
  blocks <- geneBlocks(rows, format, chunk, engine = gzipEngine(fitRecord(fitMode)))
  c(list(blocks = blocks$blocks, blockGenes = blocks$genes, blockBest = blocks$best,
         rows = fitted, written = nrow(rows), skipped = skipped,
         leftOut = 0, undefinedAfc = undefinedFoldChanges(rows$ratio),
         listedFound = paste(listed$geneId[ok], listed$variantId[ok]),
         flipped = sum(swapped)), outcome)
}

reportUnmatchedListed <- function(pairs, found, window) {
  key <- paste(pairs$geneId, pairs$variantId)
  missing <- !key %in% found
  if (any(missing))
    warnMorvane("%d of %d listed pairs match nothing (no such gene, or no such variant within %.0f bases of its TSS): %s",
                sum(missing), length(key), window, showValues(key[missing]),
                kind = "unmatched_pairs")
}
