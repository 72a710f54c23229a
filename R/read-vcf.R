# Genotypes from VCF and BCF files through vcfppR (htslib): the dosage of
# the ALT allele from DS where the header declares it, from GT otherwise.
# The header is checked here first because vcfppR crashes on files that are
# not VCF or that repeat a sample name. A file's site list is read in
# compiled code where htslib is built in, so that a scan on the compiled
# engine never loads vcfppR.

#' Read genotypes from a VCF or BCF file
#'
#' Reads biallelic records of a VCF or BCF file (plain, bgzip-compressed or
#' BCF, with or without an index) as dosages of the ALT allele. When the
#' header declares a `DS` FORMAT field its values are used (as stored: VCF
#' Float values are single precision); otherwise the `GT` calls are counted,
#' phased or not: a diploid call gives the sum of its two allele codes, a
#' haploid call (`0`, `1`, also beside diploid calls, as on chromosome X)
#' its one code, and a call with a missing allele (`./.`, `.|1`, `.`) is
#' `NA`. Records with more than one ALT allele, or none (ALT `.`), and
#' records with calls of more than two alleles are skipped, with a message
#' giving their count. A record whose ID is `.` is
#' named `chrom:pos:ref:alt`, and so are records whose ID another record of
#' the file carries too, as the records of a multi-allelic site split by
#' `bcftools norm -m-any` do (a message says so); the same record twice is
#' an error.
#'
#' A `region` is read through the index (`.csi` or `.tbi` beside the file,
#' the one htslib would use) when there is one, under the sequence name the
#' index gives (whatever the header's `##contig` lines say); a chromosome the
#' file does not hold reads as no variants. Without an index the whole file
#' is read and filtered. Chromosome names match with or without a leading
#' `"chr"`. Before the first region is read, the file is read once in order
#' and compared with its index: an index made for an earlier version of the
#' file (its counts of records, or the records read through it, differ) is
#' an error naming it; an index merely older than the file (as a plain copy
#' leaves it) is used with a warning.
#'
#' Reading needs the package vcfppR, but for a file without an index in a
#' build with htslib, which is read in compiled code (with the same
#' dosages, names and messages).
#'
#' @param path Path of the VCF or BCF file.
#' @param region Optional region, `"chrom"` or `"chrom:from-to"` (1-based,
#'   inclusive).
#' @param samples Optional sample IDs to keep; the columns come in this order
#'   (IDs absent from the file are left out).
#' @return A list with `genotypes`, a variants x samples numeric matrix of
#'   ALT dosages with variant IDs and sample IDs as dimnames, and `variants`,
#'   a data frame with `variantId`, `chrom`, `pos`, `ref` and `alt`.
#' @examples
#' vcf <- system.file("extdata", "genotypes.vcf.gz", package = "Morvane")
#' if (requireNamespace("vcfppR", quietly = TRUE)) {
#'   g <- readVcf(vcf, region = "chr2:1-200000")
#'   dim(g$genotypes)
#' }
#' @export
readVcf <- function(path, region = NULL, samples = NULL) {
  publicGenotypes(readVcfDosage(path, region, samples))
}

# The genotypes as the scan reads them (see readGenotypeDosage()).
# `opened`: what checkVcfRecords() found when the caller ran it on this
# file, so that a scan reading it region by region checks it once. A file
# read whole goes to readVcfWhole().
readVcfDosage <- function(path, region = NULL, samples = NULL, opened = NULL) {
  if (is.null(region) || !hasVcfIndex(path)) {
    whole <- readVcfWhole(path, region, samples)
    return(list(dosage = whole$dosage(), variants = whole$variants))
  }
  readVcfRecords(path, region, samples, opened)
}

# The R reader, by region or whole.
readVcfRecords <- function(path, region = NULL, samples = NULL, opened = NULL) {
  needPackage("vcfppR", "read VCF and BCF files")
  header <- openVcf(path)
  parsed <- parseRegion(region)
  keep <- header$samples
  if (!is.null(samples)) keep <- samples[samples %in% header$samples]
  if (!length(keep)) stopFile(path, "none of the requested samples is in the VCF file")
  # A comma would split a sample name in vcfppR's list of samples.
  subset <- if (!is.null(samples) && !any(grepl(",", keep)))
    paste(keep, collapse = ",") else "-"

  query <- ""
  indexed <- !is.null(parsed) && hasVcfIndex(path)
  if (indexed) {
    if (!is.list(opened)) opened <- checkVcfRecords(path, header)
    query <- regionQuery(parsed, opened$sequences)
    if (is.null(query)) return(emptyDosage(keep))
  }
  records <- if (header$hasDs) vcfDosageTable(path, query, subset) else NULL
  if (is.null(records)) records <- vcfRecordLoop(path, query, subset, header$hasDs)
  if (!indexed && !header$binary) checkRecordCount(path, records$total)

  skipped <- records$skipped
  if (skipped > 0) message(skippedRecordsText(skipped, path))
  # Read whole, the file's shared IDs are seen here; read by region, the
  # check of the whole file found them.
  shared <- if (indexed) opened$shared$variantId
            else sharedIds(records$variants, path)
  variants <- distinctIds(records$variants, shared, path)
  dosage <- records$dosage
  rownames(dosage) <- records$samples
  inside <- inRegion(parsed, variants$chrom, variants$pos)
  variants <- variants[inside, , drop = FALSE]
  dosage <- if (all(inside) && identical(records$samples, keep)) dosage
            else dosage[keep, inside, drop = FALSE]
  rownames(variants) <- NULL
  colnames(dosage) <- variants$variantId
  list(dosage = dosage, variants = variants)
}

# The checks before a file is handed to htslib; returns its header.
openVcf <- function(path) {
  checkReadable(path, "genotype")
  if (isGzip(path)) checkGzipComplete(path)
  vcfHeader(path)
}

# vcfppR's compiled readers store R's random number state on return, which
# creates it where there was none: a future's worker would then report
# random numbers that were never drawn. The state is left as it was.
withRandomSeedKept <- function(expr) {
  env <- globalenv()
  had <- exists(".Random.seed", envir = env, inherits = FALSE)
  old <- if (had) get(".Random.seed", envir = env, inherits = FALSE)
  on.exit(if (had) assign(".Random.seed", old, envir = env)
          else if (exists(".Random.seed", envir = env, inherits = FALSE))
            rm(".Random.seed", envir = env))
  expr
}

hasVcfIndex <- function(path) {
  any(file.exists(paste0(path, c(".tbi", ".csi"))))
}


# The header as text, from a plain or compressed VCF or from a BCF.
vcfHeader <- function(path) {
  con <- gzfile(path, "rb")
  on.exit(close(con))
  magic <- readBin(con, "raw", 5)
  binary <- identical(magic, charToRaw("BCF\002\002"))
  if (binary) {
    size <- readBin(con, "integer", 1, size = 4, endian = "little")
    if (length(size) != 1 || size <= 0 || size > 2^30)
      stopFile(path, "damaged BCF header")
    text <- rawToChar(readBin(con, "raw", size)[-size])
    lines <- strsplit(text, "\n", fixed = TRUE)[[1]]
  } else {
    if (!identical(magic, charToRaw("##fil")))
      stopFile(path, "not a VCF or BCF file (a VCF file begins with \"##fileformat=VCF\")")
    # In batches that double, so that a short header costs a few lines of
    # records (which may be long: a call per sample), not a thousand.
    lines <- character()
    batch <- 16
    repeat {
      chunk <- readLines(con, batch, warn = FALSE)
      if (!length(chunk)) break
      lines <- c(lines, chunk)
      if (any(startsWith(chunk, "#CHROM"))) break
      batch <- min(2 * batch, 4096)
    }
    lines[1] <- paste0("##fil", lines[1])
  }
  if (!startsWith(lines[1], "##fileformat=VCF"))
    stopFile(path, "not a VCF or BCF file (a VCF file begins with \"##fileformat=VCF\")")
  columns <- which(startsWith(lines, "#CHROM"))
  if (!length(columns))
    stopFile(path, "the VCF header has no \"#CHROM\" line")
  if (!validEnc(lines[columns[1]])) {
    names <- strsplit(lines[columns[1]], "\t", fixed = TRUE, useBytes = TRUE)[[1]]
    checkTextEncoding(names, path, rep(columns[1], length(names)))
  }
  fields <- strsplit(lines[columns[1]], "\t", fixed = TRUE)[[1]]
  fixed <- c("#CHROM", "POS", "ID", "REF", "ALT", "QUAL", "FILTER", "INFO", "FORMAT")
  if (length(fields) < 10 || !identical(fields[1:9], fixed))
    stopFile(path, "the VCF header line must be tab-separated \"%s\" followed by the samples",
             paste(fixed, collapse = " "))
  samples <- fields[-(1:9)]
  checkIds(samples, path, "sample names in the VCF header")
  meta <- lines[seq_len(columns[1] - 1)]
  contigLines <- meta[startsWith(meta, "##contig=<ID=")]
  contigs <- sub("^##contig=<ID=([^,>]+).*$", "\\1", contigLines)
  # A BCF file's records name their contig by its place in the header's
  # dictionary, which IDX gives where it is written.
  idx <- suppressWarnings(as.integer(sub("^.*[<,]IDX=([0-9]+).*$", "\\1", contigLines)))
  if (length(idx) && !anyNA(idx)) {
    named <- rep(NA_character_, max(idx) + 1)
    named[idx + 1] <- contigs
    contigs <- named
  }
  ds <- meta[startsWith(meta, "##FORMAT=<ID=DS,")]
  # Dosages are read as the numbers the header declares; a DS of text or
  # whole numbers would be read as the bytes of floats (past their end, for
  # text).
  type <- sub("^.*[<,]Type=([^,>]*).*$", "\\1", ds)
  type[type == ds] <- "none"
  if (length(ds) && any(type != "Float"))
    stopFile(path, "declares its DS field as Type=%s, but dosages are numbers: correct the header line to Type=Float (bcftools reheader can)",
             type[type != "Float"][1])
  list(samples = samples, contigs = contigs, binary = binary, hasDs = length(ds) > 0)
}

# The record decoders below give the dosages samples x records.

# DS of every record through vcfppR's table reader; NULL when some record
# lacks DS, so that the caller falls back to reading record by record.
vcfDosageTable <- function(path, query, subset) {
  table <- tryCatch(
    withRandomSeedKept(
      vcfppR::vcftable(path, region = query, samples = subset, format = "DS",
                       info = FALSE, collapse = FALSE)),
    error = function(e) {
      if (grepl("no FORMAT=DS", conditionMessage(e), fixed = TRUE)) NULL
      else stopFile(path, "cannot read the VCF file: %s", oneLine(conditionMessage(e)))
    })
  if (is.null(table)) return(NULL)
  values <- table[[10]]
  ns <- length(table$samples)
  if (!is.list(values)) values <- list()
  biallelic <- singleAlt(table$alt) & lengths(values) == ns
  dosage <- matrix(unlist(values[biallelic], use.names = FALSE), nrow = ns)
  storage.mode(dosage) <- "double"
  list(samples = table$samples, dosage = dosage, total = length(table$pos),
       skipped = sum(!biallelic),
       variants = vcfVariants(table$chr[biallelic], table$pos[biallelic],
                              table$id[biallelic], table$ref[biallelic],
                              table$alt[biallelic]))
}

# Record by record, each as the text htslib makes of it, decoded in
# compiled code (vcfTextDosageC) a batch at a time: the text keeps each
# call's ploidy, so a haploid call is its allele code and a diploid one the
# sum of its two, in any record. Where the header declares DS, a record's
# DS values are taken instead when it has them.
vcfRecordLoop <- function(path, query, subset, hasDs) {
  reader <- tryCatch(methods::new(vcfppR::vcfreader, path, query, subset),
                     error = function(e) stopFile(path, "cannot read the VCF file: %s",
                                                  oneLine(conditionMessage(e))))
  samples <- reader$samples()
  ns <- length(samples)
  # Methods taken once: looking one up through `$` costs more than
  # reading the record.
  nextRecord <- reader$variant
  recordText <- reader$line
  formatFloat <- reader$formatFloat
  # Records per batch: about 2^21 dosages (16 MB).
  batch <- max(256L, as.integer(2^21 %/% ns))
  lines <- character(batch)
  ds <- if (hasDs) vector("list", batch)
  parts <- list()
  total <- 0
  repeat {
    k <- 0L
    while (k < batch && nextRecord()) {
      k <- k + 1L
      lines[k] <- recordText()
      if (hasDs) ds[k] <- list(tryCatch(formatFloat("DS"), error = function(e) NULL))
    }
    if (k == 0L) break
    got <- seq_len(k)
    parts[[length(parts) + 1L]] <- tryCatch(
      vcfTextDosage(lines[got], ns, if (hasDs) ds[got]),
      error = function(e) stopFile(path, "cannot read the VCF file: %s",
                                   conditionMessage(e)))
    total <- total + k
    if (k < batch) break
  }
  field <- function(name) unlist(lapply(parts, `[[`, name), use.names = FALSE)
  dosage <- if (length(parts) == 1L) parts[[1]]$dosage
            else matrix(as.double(field("dosage")), nrow = ns)
  list(samples = samples, dosage = dosage, total = total, skipped = total - ncol(dosage),
       variants = vcfVariants(as.character(field("chrom")), field("pos"),
                              as.character(field("id")), as.character(field("ref")),
                              as.character(field("alt"))))
}

# A record with one ALT allele: not several, and not none (an ALT of "."
# comes back from htslib as "").
singleAlt <- function(alt) !grepl(",", alt, fixed = TRUE) & !alt %in% c("", ".")

vcfVariants <- function(chrom, pos, id, ref, alt) {
  chrom <- as.character(chrom)
  id <- as.character(id)
  unnamed <- is.na(id) | id == "."
  if (any(unnamed))
    id[unnamed] <- positionName(chrom[unnamed], pos[unnamed], ref[unnamed], alt[unnamed])
  data.frame(variantId = id, chrom = chrom, pos = as.numeric(pos),
             ref = as.character(ref), alt = as.character(alt),
             stringsAsFactors = FALSE)
}

# The whole file, once, before it is read region by region through its
# index. Read through the index, a record that htslib cannot parse comes
# back holding the previous record's calls; read in order, htslib stops
# there instead, which the count of records against data lines reveals; so
# an indexed text VCF is read once in order (every sample: calls of samples
# left out are not parsed). Then the index must describe the file (see
# checkVcfIndex()), and IDs shared by several records are found, so that
# every region names them alike.
#
# Returns list(sequences, chromosomes, shared): the names to query, as the
# index spells them; the chromosomes of the file's records; and the kept
# records whose ID is shared (variantId, chrom, pos), which
# openedForRegion() cuts down to what one region needs.
checkVcfRecords <- function(path, header = openVcf(path)) {
  checkVcfParses(path, header)
  vcfRecordFacts(path, header)
}

# The first half of checkVcfRecords(): every record of a text VCF parses.
# A scan may run it beside its chunks, as long as it succeeds before any
# result is kept.
checkVcfParses <- function(path, header) {
  if (header$binary) return(invisible(TRUE))
  needPackage("vcfppR", "read VCF and BCF files")
  reader <- methods::new(vcfppR::vcfreader, path)
  # The method taken once: looked up through `$` each time, it costs more
  # than reading the record.
  nextRecord <- reader$variant
  records <- 0
  while (nextRecord()) records <- records + 1
  checkRecordCount(path, records)
}

# The second half, its reads on `threads` threads. When it fails, a
# record that does not parse is the likelier cause, and is the one
# reported.
vcfRecordFacts <- function(path, header, threads = 1L) {
  withCallingHandlers(vcfSites(path, header, threads), error = function(e)
    checkVcfParses(path, header))
}

vcfSites <- function(path, header, threads) {
  sites <- vcfSiteTable(path, vcfSiteSample(header), threads)
  index <- vcfIndex(path)
  if (!is.null(index)) checkVcfIndex(path, index, header, sites, threads)
  kept <- singleAlt(sites$alt)
  variants <- vcfVariants(sites$chrom[kept], sites$pos[kept], sites$id[kept],
                          sites$ref[kept], sites$alt[kept])
  shared <- sharedIds(variants, path)
  distinctIds(variants, shared, path)
  list(sequences = if (!is.null(index)) indexSequences(index, header)
                   else unique(sites$chrom),
       chromosomes = unique(sites$chrom),
       shared = variants[variants$variantId %in% shared, c("variantId", "chrom", "pos")],
       positions = list(chrom = variants$chrom, pos = variants$pos))
}

# What a read of `region` needs of what was found when the file was
# checked (checkVcfRecords(), openPlink(), openPgen()): its tables of
# variants cut to the region.
openedForRegion <- function(opened, region) {
  parsed <- parseRegion(region)
  for (table in intersect(c("shared", "sites"), names(opened))) {
    rows <- opened[[table]]
    opened[[table]] <- rows[inRegion(parsed, rows$chrom, rows$pos), , drop = FALSE]
  }
  opened
}

# Chromosome, position, ID and alleles of each record of the file, in
# file order; the calls of one sample are parsed, the least htslib can do
# (a record whose calls do not parse ends the read there, as it ends any
# read in order). Read in compiled code where htslib is built in (a
# compressed file inflated on `threads` threads), else by vcfppR's table
# reader.
vcfSiteTable <- function(path, sample, threads = 1L) {
  if (!compiledFacts()$htslib) return(vcfppSiteTable(path, "", sample))
  compiledSites(path, vcfSiteRecords(path, sample, threads))
}

# The positions of the records the index gives for each of `regions`, one
# vector per region; in compiled code, the regions shared among `threads`
# threads.
vcfRegionStarts <- function(path, regions, sample, threads = 1L) {
  if (!compiledFacts()$htslib)
    return(lapply(regions, function(region) vcfppSiteTable(path, region, sample)$pos))
  read <- compiledSites(path, vcfRegionRecords(path, regions, threads))
  unname(split(read$pos, factor(rep(seq_along(regions), read$counts), seq_along(regions))))
}

compiledSites <- function(path, read) {
  tryCatch(read, error = function(e) stopFile(path, "cannot read the VCF file: %s",
                                               oneLine(conditionMessage(e))))
}

# The same table from vcfppR's table reader, which decodes the calls of
# the one sample; the warning vcftable() gives when they stack unevenly (a
# haploid record among diploid ones) is muffled, the calls not being used.
vcfppSiteTable <- function(path, region, sample) {
  needPackage("vcfppR", "read VCF and BCF files")
  table <- tryCatch(
    withCallingHandlers(
      withRandomSeedKept(vcfppR::vcftable(path, region = region, samples = sample,
                                          format = "GT", info = FALSE,
                                          collapse = FALSE)),
      warning = function(w) if (grepl("not a multiple of vector length", conditionMessage(w),
                                      fixed = TRUE)) invokeRestart("muffleWarning")),
    error = function(e) stopFile(path, "cannot read the VCF file: %s",
                                 oneLine(conditionMessage(e))))
  list(chrom = as.character(table$chr), pos = as.numeric(table$pos),
       id = as.character(table$id), ref = as.character(table$ref),
       alt = as.character(table$alt))
}

vcfSiteSample <- function(header) {
  plain <- header$samples[!grepl(",", header$samples, fixed = TRUE)]
  if (length(plain)) plain[1] else "-"
}

# htslib stops at the first record it cannot parse as if the file ended
# there, so a text VCF read whole must yield one record per data line.
# The lines are counted in compiled code, as readLines() would split them.
checkRecordCount <- function(path, read) {
  lines <- tryCatch(dataLineCount(path),
                    error = function(e) stopFile(path, "%s", conditionMessage(e)))
  if (read != lines)
    stopFile(path, "malformed VCF record: data line %d of %d could not be read",
             read + 1, lines)
}

# The message of records left out for having more than two alleles.
skippedRecordsText <- function(count, path) {
  sprintf("Skipped %.0f record%s of %s that %s not biallelic", count,
          if (count > 1) "s" else "", path, if (count > 1) "are" else "is")
}
