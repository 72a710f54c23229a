# Fixtures for the file readers: small studies written in each format from
# one set of dosages, so that readers can be compared with the truth and
# with each other.

# A small study: dosages (variants x samples, NA for missing), positions,
# alleles, expression and covariates.
fileFixture <- function(nVariants = 12, n = 9, nGenes = 3, seed = 7) {
  set.seed(seed)
  samples <- sprintf("id%02d", n:1)  # not sorted, to catch reordering
  dosage <- matrix(sample(0:2, nVariants * n, replace = TRUE), nVariants, n)
  dosage[sample(length(dosage), 4)] <- NA
  variants <- data.frame(
    variantId = sprintf("rs%d", seq_len(nVariants)),
    chrom = rep(c("chr1", "chr2"), length.out = nVariants),
    pos = 1000 * seq_len(nVariants) + 7, ref = "A", alt = "G",
    stringsAsFactors = FALSE)
  variants$ref[seq(2, nVariants, 3)] <- "C"
  variants$alt[seq(2, nVariants, 3)] <- "T"
  dimnames(dosage) <- list(variants$variantId, samples)
  genes <- data.frame(geneId = sprintf("gene%d", seq_len(nGenes)),
                      chrom = rep(c("chr1", "chr2"), length.out = nGenes),
                      tss = 2500 * seq_len(nGenes), stringsAsFactors = FALSE)
  expression <- matrix(round(rnorm(nGenes * n, 3), 6), nGenes, n,
                       dimnames = list(genes$geneId, samples))
  covariates <- matrix(round(rnorm(2 * n), 6), n, 2,
                       dimnames = list(samples, c("pc1", "pc2")))
  list(dosage = dosage, variants = variants, genes = genes,
       expression = expression, covariates = covariates, samples = samples)
}

# GT strings for dosages: phased or not; NA becomes "./.".
gtCalls <- function(dosage, phased = FALSE) {
  sep <- if (phased) "|" else "/"
  calls <- ifelse(dosage == 0, paste0("0", sep, "0"),
           ifelse(dosage == 1, paste0("0", sep, "1"), paste0("1", sep, "1")))
  calls[is.na(dosage)] <- paste0(".", sep, ".")
  calls
}

vcfHeaderLines <- function(samples, chroms = c("chr1", "chr2"), ds = FALSE) {
  c("##fileformat=VCFv4.2",
    sprintf("##contig=<ID=%s,length=100000000>", chroms),
    "##FORMAT=<ID=GT,Number=1,Type=String,Description=\"Genotype\">",
    if (ds) "##FORMAT=<ID=DS,Number=A,Type=Float,Description=\"ALT dosage\">",
    paste(c("#CHROM", "POS", "ID", "REF", "ALT", "QUAL", "FILTER", "INFO",
            "FORMAT", samples), collapse = "\t"))
}

# A plain-text VCF of the fixture; `cells` overrides the per-sample fields.
writeVcf <- function(path, f, cells = gtCalls(f$dosage), format = "GT",
                     ds = FALSE, extra = character()) {
  v <- f$variants
  body <- paste(v$chrom, v$pos, v$variantId, v$ref, v$alt, ".", "PASS", ".",
                format, apply(cells, 1, paste, collapse = "\t"), sep = "\t")
  writeLines(c(vcfHeaderLines(colnames(f$dosage), unique(v$chrom), ds), body,
               extra), path)
  path
}

# The same records re-encoded by htslib: bgzipped VCF or BCF by extension.
convertVcf <- function(from, to) {
  reader <- new(vcfppR::vcfreader, from)
  reader$output(to)
  while (reader$variant()) reader$write()
  reader$close()
  to
}

# PLINK 1 files written byte by byte from the format's definition: two bits
# per call, 00 = two copies of allele 1 (.bim column 5), 10 = one, 11 =
# none, 01 = missing; samples in .fam order, four to a byte, low bits first.
writePlink <- function(prefix, f) {
  codes <- ifelse(is.na(f$dosage), 1L,
           ifelse(f$dosage == 2, 0L, ifelse(f$dosage == 1, 2L, 3L)))
  n <- ncol(codes)
  bytes <- as.raw(c(0x6c, 0x1b, 0x01))
  for (v in seq_len(nrow(codes))) {
    padded <- c(codes[v, ], integer(4 * ceiling(n / 4) - n))
    quads <- matrix(padded, 4)
    bytes <- c(bytes, as.raw(colSums(quads * c(1L, 4L, 16L, 64L))))
  }
  writeBin(bytes, paste0(prefix, ".bed"))
  v <- f$variants
  writeLines(paste(v$chrom, v$variantId, 0, v$pos, v$alt, v$ref, sep = "\t"),
             paste0(prefix, ".bim"))
  writeLines(paste("fam", colnames(f$dosage), 0, 0, 0, -9),
             paste0(prefix, ".fam"))
  prefix
}

# Expression in the BED layout, optionally with annotation columns.
writeExpressionBed <- function(path, f, annotation = NULL) {
  g <- f$genes
  table <- data.frame(`#chr` = g$chrom, start = g$tss - 1, end = g$tss,
                      gene_id = g$geneId, check.names = FALSE)
  if (!is.null(annotation)) table <- cbind(table, annotation)
  table <- cbind(table, as.data.frame(f$expression, optional = TRUE))
  con <- if (grepl("\\.gz$", path)) gzfile(path, "w") else file(path, "w")
  on.exit(close(con))
  utils::write.table(table, con, sep = "\t", quote = FALSE, row.names = FALSE)
  path
}

writeTable <- function(path, table) {
  con <- if (grepl("\\.gz$", path)) gzfile(path, "w") else file(path, "w")
  on.exit(close(con))
  utils::write.table(table, con, sep = "\t", quote = FALSE, row.names = FALSE)
  path
}

# The covariates as their file has them: covariates x samples, names first.
writeCovariates <- function(path, f) {
  writeTable(path, cbind(id = colnames(f$covariates), as.data.frame(t(f$covariates))))
}

# The fixture as a study's files in `dir`: expression BED, covariates and,
# unless `genotypes` is NULL, a plain-text VCF; with the fixture as `f`.
studyFiles <- function(dir, f, expression = "e.bed.gz", genotypes = "g.vcf") {
  list(f = f, expression = writeExpressionBed(file.path(dir, expression), f),
       genotypes = if (!is.null(genotypes)) writeVcf(file.path(dir, genotypes), f),
       covariates = writeCovariates(file.path(dir, "c.txt"), f))
}

# Breaks the `k`-th record of `chrom` in a plain-text VCF: its last call
# becomes one that does not parse.
damageRecord <- function(vcf, chrom, k) {
  lines <- readLines(vcf)
  at <- which(startsWith(lines, paste0(chrom, "\t")))[k]
  lines[at] <- sub("\t[^\t]+$", "\t0/x", lines[at])
  writeLines(lines, vcf)
  vcf
}

# A copy of a file cut short by `drop` bytes.
truncatedCopy <- function(from, to, drop) {
  bytes <- readBin(from, "raw", file.size(from))
  writeBin(bytes[seq_len(length(bytes) - drop)], to)
  to
}

# Lines written as two gzip members one after the other, as `cat a.gz b.gz`
# makes them: one valid gzip file.
gzipMembers <- function(lines, path) {
  half <- ceiling(length(lines) / 2)
  parts <- list(lines[seq_len(half)], lines[-seq_len(half)])
  bytes <- unlist(lapply(parts, function(part) {
    member <- tempfile(fileext = ".gz")
    on.exit(unlink(member))
    con <- gzfile(member, "w")
    writeLines(part, con)
    close(con)
    readBin(member, "raw", file.size(member))
  }))
  writeBin(bytes, path)
  path
}

exampleFile <- function(name) system.file("extdata", name, package = "Morvane")

# The bundled study's files.
bundledStudy <- function() {
  list(expression = exampleFile("expression.bed.gz"),
       genotypes = exampleFile("genotypes.vcf.gz"),
       covariates = exampleFile("covariates.txt"))
}

# cisScan() of the bundled study into `output`, without its messages.
exampleScan <- function(output, ...) {
  s <- bundledStudy()
  suppressMessages(cisScan(s$expression, s$genotypes, s$covariates, output, ...))
}

# The fixture's variants sorted by chromosome and position, as an index
# needs them.
sortedFixture <- function(f) {
  o <- order(f$variants$chrom, f$variants$pos)
  f$variants <- f$variants[o, ]
  rownames(f$variants) <- NULL
  f$dosage <- f$dosage[o, , drop = FALSE]
  f
}

# A fixture that make(dir) builds the first time a test of the file asks
# for it, in a directory removed when the file's tests end.
fixtureOnce <- function(prefix, make) {
  made <- NULL
  function() {
    if (is.null(made)) {
      dir <- tempfile(prefix)
      dir.create(dir)
      withr::defer(unlink(dir, recursive = TRUE), envir = teardown_env())
      made <<- make(dir)
    }
    made
  }
}

# Runs a command-line tool, failing the test with its output if it fails.
runTool <- function(tool, args, stdout = FALSE) {
  log <- tempfile()
  on.exit(unlink(log))
  status <- system2(tool, args, stdout = stdout, stderr = log)
  if (status != 0)
    stop(sprintf("%s %s failed: %s", tool, paste(args, collapse = " "),
                 paste(readLines(log), collapse = "\n")), call. = FALSE)
  invisible(status)
}

skipWithoutTools <- function(...) {
  for (tool in c(...))
    testthat::skip_if(!nzchar(Sys.which(tool)), paste(tool, "is not installed"))
}

# A text VCF compressed with bgzip and indexed with tabix (a .csi with
# `csi = TRUE`), as users index theirs; or a BCF written and indexed by
# bcftools.
indexedVcf <- function(plain, csi = FALSE) {
  out <- paste0(plain, ".gz")
  runTool("bgzip", c("-c", shQuote(plain)), stdout = out)
  runTool("tabix", c(if (csi) "-C", "-f", "-p", "vcf", shQuote(out)))
  out
}

indexedBcf <- function(plain) {
  out <- sub("\\.vcf$", ".bcf", plain)
  runTool("bcftools", c("view", "-Ob", "-o", shQuote(out), shQuote(plain)))
  runTool("bcftools", c("index", "-f", shQuote(out)))
  out
}

# PLINK 1 files converted from a VCF file by plink1.9 (chromosome names
# kept as "chr1"), with `options` such as "--keep-allele-order".
plink19FromVcf <- function(vcf, prefix, options = character()) {
  runTool("plink1.9", c("--vcf", shQuote(vcf), "--output-chr", "chrM", options,
                        "--make-bed", "--out", shQuote(prefix)))
  prefix
}

# PLINK 2 files converted from a VCF file by plink2, from its GT calls or,
# with `dosage = "DS"`, its dosages.
plink2FromVcf <- function(vcf, prefix, dosage = NULL, options = character(),
                          make = "--make-pgen") {
  runTool("plink2", c("--vcf", shQuote(vcf), if (!is.null(dosage)) paste0("dosage=", dosage),
                      "--output-chr", "chrM", options, make, "--out", shQuote(prefix)))
  prefix
}

# Every entry of a directory, with the contents of its regular files (a
# link is not followed: one may lead to this process's standard output).
dirSnapshot <- function(dir) {
  files <- list.files(dir, recursive = TRUE, all.files = TRUE, full.names = TRUE)
  regular <- fileFacts(files)$kind == "regular"
  data.frame(file = files, md5 = ifelse(regular, tools::md5sum(files[regular])[files], NA),
             link = Sys.readlink(files))
}

fileBytes <- function(path) readBin(path, "raw", file.size(path))

# The bytes of a file, uncompressed when it is gzip-compressed.
contentBytes <- function(path) {
  bytes <- list()
  eachGzipChunk(path, function(chunk) bytes[[length(bytes) + 1]] <<- chunk)
  unlist(bytes)
}
