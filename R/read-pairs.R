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
#'   \item the permutation or nominal output of a linear cis mapper with a
#'     header: a phenotype column (`phenotype_id`, `gene_id`, `pid`,
#'     `phe_id`, ...) and a variant column (`variant_id`, `sid`, `var_id`,
#'     `snp`, ...), in any position among other columns;
#'   \item the same outputs without a header, as the common C++ linear
#'     mapper writes them, told by their column count: 19 columns for the
#'     permutation pass (phenotype, its chromosome, start, end and strand,
#'     the number of variants tested, the distance to the top variant, the
#'     top variant's identifier, chromosome, start and end, degrees of
#'     freedom, a dummy column, the two Beta parameters, the nominal
#'     p-value, the slope, the empirical and the Beta-adjusted p-values)
#'     and 14 for the nominal pass (phenotype, chromosome, start, end,
#'     strand, number of variants, distance, variant identifier,
#'     chromosome, start, end, nominal p-value, slope, and 1 for the
#'     gene's top variant, else 0). Columns 1 (gene), 8 (variant), 9 and 10
#'     (the variant's chromosome and position) are used. Every line is
#'     checked first: positions, counts and distances must be whole
#'     numbers, the p-values numbers from 0 to 1 and the other statistics
#'     numbers, so that another table with as many columns is refused, not
#'     misread. A gene listed without a variant (`NA`, as for a phenotype
#'     without variants in cis) is left out, with a message;
#'   \item the QTL list of an effect-size tool: `pid`, `sid`, `sid_chr`,
#'     `sid_pos` (gene, variant, the variant's chromosome and position);
#'   \item a plain table of two columns, gene then variant, with or without
#'     a header line.
#' }
#' A header is recognised by its column names; a two-column file whose
#' first line names no known column is read as pairs from its first line.
#' Duplicated pairs are kept once. Any table can be turned into the plain
#' layout by keeping its gene and variant columns, e.g. `cut -f 1,8` (or
#' `awk '{print $1, $8}'` for space-separated columns).
#'
#' @param path Path of the file.
#' @return A data frame with `geneId`, `variantId`, and `chrom` and `pos`
#'   when the file gives them (otherwise `NA`), with attribute `layout`:
#'   `"columns"` (named columns), `"permutation"` or `"nominal"` (a
#'   mapper's output without a header) or `"plain"`.
#' @examples
#' path <- tempfile(fileext = ".txt")
#' writeLines(c("pid\tsid\tsid_chr\tsid_pos",
#'              "ENSG00000000003\tchr1_589039\tchr1\t589039"), path)
#' readPairs(path)
#' writeLines(c("ENSG00000000003 chr1:589039:G:A"), path)
#' readPairs(path)
#' # A nominal pass written without a header.
#' writeLines(paste("ENSG00000000003 chr1 589000 589001 + 120 39",
#'                  "chr1_589039 chr1 589039 589039 1.2e-9 0.31 1"), path)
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
  } else if (ncol(table) == 2) {
    body <- table
    geneAt <- 1L
    variantAt <- 2L
    chromAt <- posAt <- NA
  } else {
    layout <- headerlessLayout(table, path)
    listed <- !is.na(table[[layout$variant]])
    if (!all(listed))
      message(sprintf("Left out %d gene%s of %s listed without a variant", sum(!listed),
                      if (sum(!listed) > 1) "s" else "", path))
    body <- table[listed, , drop = FALSE]
    geneAt <- layout$gene
    variantAt <- layout$variant
    chromAt <- layout$chrom
    posAt <- layout$pos
    header <- sprintf("column %d", seq_len(ncol(table)))
  }
  if (!nrow(body))
    stopFile(path, if (named) "the pairs file has a header but no pairs"
                   else "the pairs file lists no gene with a variant")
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
  structure(out, layout = if (named) "columns" else if (ncol(table) == 2) "plain"
                          else layout$name)
}

# The outputs of the common linear mapper without a header, by column
# count: where gene, variant and the variant's chromosome and position are,
# and what the other columns must hold (see readPairs()).
headerlessLayouts <- list(
  list(name = "permutation", what = "permutation pass", columns = 19L,
       gene = 1L, variant = 8L, chrom = 9L, pos = 10L,
       whole = c(3L, 4L, 6L, 7L, 10L, 11L), numbers = c(12:15, 17L),
       p = c(16L, 18L, 19L), flag = integer()),
  list(name = "nominal", what = "nominal pass", columns = 14L,
       gene = 1L, variant = 8L, chrom = 9L, pos = 10L,
       whole = c(3L, 4L, 6L, 7L, 10L, 11L), numbers = 13L, p = 12L, flag = 14L))

# The layout of a headerless table, its every line with a variant checked;
# anything else is one error saying which layouts are read.
headerlessLayout <- function(table, path) {
  accepted <- sprintf("pairs are read from a header naming a gene column (%s) and a variant column (%s); from a linear mapper's output without a header (%s); or from two columns, gene and variant (keep those two of any table, e.g. cut -f 1,8)",
                      showValues(pairGeneColumns, 3), showValues(pairVariantColumns, 3),
                      paste(vapply(headerlessLayouts, function(l)
                        sprintf("%d columns of its %s", l$columns, l$what), ""),
                        collapse = " or "))
  at <- match(ncol(table), vapply(headerlessLayouts, `[[`, 0L, "columns"))
  if (is.na(at))
    stopFile(path, "names no gene or variant column in its header and has %d columns: %s",
             ncol(table), accepted)
  layout <- headerlessLayouts[[at]]
  listed <- which(!is.na(table[[layout$variant]]))
  refuse <- function(column, line, value, expected)
    stopFile(path, "has the %d columns of a linear mapper's %s without a header, but column %d holds \"%s\" on line %d, not %s: %s",
             layout$columns, layout$what, column, value, line, expected, accepted)
  # Statistics may be missing; positions, counts and distances may not.
  checks <- list(
    list(columns = layout$whole, expected = "a whole number", missing = FALSE,
         ok = function(v) v == round(v)),
    list(columns = layout$numbers, expected = "a number", missing = TRUE,
         ok = function(v) TRUE),
    list(columns = layout$p, expected = "a p-value", missing = TRUE,
         ok = function(v) v >= 0 & v <= 1),
    list(columns = layout$flag, expected = "0 or 1", missing = FALSE,
         ok = function(v) v %in% c(0, 1)))
  for (check in checks) for (column in check$columns) {
    text <- table[[column]][listed]
    value <- suppressWarnings(as.numeric(text))
    bad <- which(if (check$missing) !is.na(text) & (is.na(value) | !check$ok(value))
                 else is.na(value) | !check$ok(value))
    if (length(bad))
      refuse(column, listed[bad[1]], if (is.na(text[bad[1]])) "NA" else text[bad[1]],
             check$expected)
  }
  gene <- table[[layout$gene]]
  if (anyNA(gene)) refuse(layout$gene, which(is.na(gene))[1], "NA", "a gene identifier")
  layout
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
