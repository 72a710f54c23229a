# Lists of eQTLs as users have them: the permutation or nominal output of a
# linear cis mapper, the QTL list of an effect-size tool, or a plain table
# of gene and variant; and the matching of their variants to a genotype
# file's, by identifier or by chromosome, position and alleles.

# Header names of the gene and variant columns, in order of preference.
pairGeneColumns <- c("phenotype_id", "gene_id", "geneId", "pid", "phe_id",
                     "gene", "phenotype", "gene_name")
pairVariantColumns <- c("variant_id", "variantId", "sid", "var_id", "snp_id",
                        "variant", "snp", "SNP", "rsid", "ID")
pairChromColumns <- c("sid_chr", "variant_chr", "var_chr", "chrom", "chr")
pairPosColumns <- c("sid_pos", "variant_pos", "var_from", "pos", "position")

#' Read a list of eQTLs
#'
#' Reads the gene-variant pairs of a file in one of the layouts eQTL lists
#' come in, plain or gzip-compressed, tab- or space-separated:
#' \itemize{
#'   \item the permutation or nominal output of a linear cis mapper: a
#'     header with a phenotype column (`phenotype_id`, `gene_id`, `pid`,
#'     `phe_id`, ...) and a variant column (`variant_id`, `sid`, `var_id`,
#'     `snp`, ...), in any position among other columns;
#'   \item the QTL list of an effect-size tool: `pid`, `sid`, `sid_chr`,
#'     `sid_pos` (gene, variant, the variant's chromosome and position);
#'   \item a plain table of two columns, gene then variant, with or without
#'     a header line.
#' }
#' A header is recognised by its column names; a two-column file whose
#' first line names no known column is read as pairs from its first line.
#' Duplicated pairs are kept once.
#'
#' @param path Path of the file.
#' @return A data frame with `geneId`, `variantId`, and `chrom` and `pos`
#'   when the file gives them (otherwise `NA`), with attribute `layout`:
#'   `"columns"` (named columns) or `"plain"`.
#' @examples
#' path <- tempfile(fileext = ".txt")
#' writeLines(c("pid\tsid\tsid_chr\tsid_pos",
#'              "ENSG00000000003\tchr1_589039\tchr1\t589039"), path)
#' readPairs(path)
#' writeLines(c("ENSG00000000003 chr1:589039:G:A"), path)
#' readPairs(path)
#' @export
readPairs <- function(path) {
  checkReadable(path, "pairs")
  plain <- plainCopy(path)
  if (isTRUE(attr(plain, "temporary"))) on.exit(unlink(plain))
  table <- quietFread(path, "pairs", plain, header = FALSE,
                      na.strings = c("NA", ""), fill = FALSE)
  if (!nrow(table)) stopFile(path, "the pairs file is empty")
  header <- as.character(unlist(table[1, ]))
  gene <- match(pairGeneColumns, header)
  variant <- match(pairVariantColumns, header)
  named <- any(!is.na(gene)) && any(!is.na(variant))
  if (named) {
    column <- function(candidates) {
      at <- match(candidates, header)
      if (any(!is.na(at))) at[!is.na(at)][1] else NA
    }
    body <- table[-1, , drop = FALSE]
    geneAt <- column(pairGeneColumns)
    variantAt <- column(pairVariantColumns)
    chromAt <- column(pairChromColumns)
    posAt <- column(pairPosColumns)
  } else {
    if (ncol(table) != 2)
      stopFile(path, "names no gene column (%s) and variant column (%s) in its header, and is not a plain table of two columns",
               showValues(pairGeneColumns, 3), showValues(pairVariantColumns, 3))
    body <- table
    geneAt <- 1L
    variantAt <- 2L
    chromAt <- posAt <- NA
  }
  if (!nrow(body)) stopFile(path, "the pairs file has a header but no pairs")
  out <- data.frame(geneId = body[[geneAt]], variantId = body[[variantAt]],
                    chrom = if (is.na(chromAt)) NA_character_ else body[[chromAt]],
                    pos = if (is.na(posAt)) NA_real_
                          else wholeNumbers(body[[posAt]], path, header[posAt]),
                    stringsAsFactors = FALSE)
  bad <- which(is.na(out$geneId) | is.na(out$variantId))
  if (length(bad))
    stopFile(path, "missing gene or variant identifier on line %d",
             bad[1] + named)
  out <- out[!duplicated(out[c("geneId", "variantId")]), , drop = FALSE]
  rownames(out) <- NULL
  structure(out, layout = if (named) "columns" else "plain")
}

# Where each listed variant is in `variants` (variantId, chrom, pos, ref,
# alt): by identifier, else by an identifier of the form chrom:pos:ref:alt
# or chrom_pos_ref_alt (an "_b37"/"_b38" suffix allowed), in the file's
# allele order (flipped FALSE) or the opposite one (flipped TRUE, the listed
# counted allele being the file's REF). row is NA where nothing matches.
matchPairVariants <- function(variantId, variants) {
  row <- match(variantId, variants$variantId)
  flipped <- logical(length(variantId))
  pending <- which(is.na(row))
  if (length(pending) && !is.null(variants$ref) && !is.null(variants$alt)) {
    parsed <- regmatches(variantId[pending],
      regexec("^([^:_]+)[:_]([0-9]+)[:_]([A-Za-z*]+)[:_]([A-Za-z*]+)(_b3[0-9])?$",
              variantId[pending]))
    ok <- lengths(parsed) > 0
    if (any(ok)) {
      parts <- do.call(rbind, parsed[ok])
      site <- paste(normaliseChrom(parts[, 2]),
                    sprintf("%.0f", as.numeric(parts[, 3])), sep = ":")
      known <- paste(normaliseChrom(variants$chrom),
                     sprintf("%.0f", variants$pos), sep = ":")
      ref <- toupper(parts[, 4])
      alt <- toupper(parts[, 5])
      direct <- match(paste(site, ref, alt),
                      paste(known, toupper(variants$ref), toupper(variants$alt)))
      swapped <- match(paste(site, alt, ref),
                       paste(known, toupper(variants$ref), toupper(variants$alt)))
      at <- pending[ok]
      row[at] <- ifelse(is.na(direct), swapped, direct)
      flipped[at] <- is.na(direct) & !is.na(swapped)
    }
  }
  data.frame(row = row, flipped = flipped)
}
