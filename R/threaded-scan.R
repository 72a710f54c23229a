# A prepared study (R/study.R) scanned by the compiled engine
# (src/pipeline/): its tasks -- runs of slabs, as studyChunks() cuts them --
# read, fitted, formatted and compressed on a pool of threads, the finished
# blocks appended to a staged results file in scan order. This session
# only steps the engine: it reports progress and takes interrupts between
# steps of at most a tenth of a second. The file's bytes are those of
# cisScan()'s chunked route for the same study and fit, for every thread
# count. cisScan() runs every scan of a results file in text or gzip this
# way, but listed pairs, the gene-level pass and a report.

# The results file `output` of the study rows `rows` of `study` scanned by
# the engine in `chunks` (see engineScanChunks()) with `threads` threads
# and `fit` ("grouped" or "literal", as cisScan() takes it); `part` as
# resultsWriter() takes it; conditions of the preparation
# (captureConditions()) replayed with the scan's own.
# Returns the engine's totals (see threadedScan()) and the writer whose
# close() checks the file, writes its manifest and moves both into place,
# or abort() removes them.
engineScan <- function(study, rows, chunks, output, part, filters, pThreshold,
                       fit, threads, conditions = NULL) {
  format <- resultsFormat(output)
  record <- fitRecord(fit)
  compressor <- gzipEngine(record)
  header <- resultsHeader(names(scanColumns), format, compressor)
  if (format == "gzip") header <- gzipWithRecord(header, record)
  trailer <- encodeBlocks(asTable(scanColumns), format, 0L, compressor)[[1]]$data
  staged <- stagedFile(output)
  handedOver <- FALSE
  on.exit(if (!handedOver) staged$discard())
  replay <- conditionReplay()
  if (!is.null(conditions)) replay$add(conditions)
  totals <- threadedScan(study, chunks, staged$path, rows, filters, threads,
                         if (fit == "literal") "batch" else fit, header, trailer,
                         pThreshold, compressor, replay, output)
  if (totals$skippedRecords > 0)
    replay$add(list(messages = skippedRecordsText(totals$skippedRecords, study$genotypes$path)))
  skipped <- totals$skipped[totals$skipped > 0]
  skipped <- skipped[sort(names(skipped))]
  replay$add(list(), stats::setNames(as.integer(skipped), names(skipped)))
  replay$finish()
  manifest <- NULL
  writer <- list(
    close = function() {
      manifest <<- stageManifest(part, output, staged$path, format, totals$written,
                                 if (format == "gzip") 1 + totals$blocks +
                                   (totals$written == 0) else NA)
      commitWithManifest(staged, manifest)
    },
    abort = function() {
      staged$discard()
      if (!is.null(manifest)) manifest$discard()
    })
  handedOver <- TRUE
  list(totals = totals, writer = writer)
}

# The engine's tasks for the study rows `rows`: `chunkGenes` genes each
# when given, else runs of slabs (see engineChunks()).
engineScanChunks <- function(study, rows, chunkGenes) {
  if (!is.null(chunkGenes)) chunkRows(study$genes, rows, study$window, chunkGenes)
  else engineChunks(study, rows)
}

# Whether cisScan() runs on the engine: every cis pair (no listed `pairs`),
# no gene-level pass, no report (which keeps what the chunks found), a text
# or gzip `output`, and no future plan of workers set (`plan`: the chunks
# then go to them, to other machines with future.batchtools). The option
# morvane.scanEngine = FALSE (for tests and benchmarks) takes the chunked
# route always.
scanRunsOnEngine <- function(pairs, genesOutput, output, report = NULL,
                             plan = future::plan("next")) {
  is.null(pairs) && is.null(genesOutput) && is.null(report) &&
    resultsFormat(output) != "parquet" && inherits(plan, "sequential") &&
    isTRUE(getOption("morvane.scanEngine", TRUE))
}

# Runs `chunks` (see studyChunks()) of `study` for the study rows `rows`
# into the file `path` (which it creates and fills, text or gzip as
# `header` and the blocks are), `header` first and `trailer` when no row
# is written. `fit`: "grouped", "batch" (the literal fit's bits, as the
# batch scan gives them) or "literal" (pair by pair); `pThreshold`: NULL,
# or the nominal cut; `compressor`: see gzipEngine(). Conditions of the
# R reader's tasks go to `replay` (conditionReplay()). Returns the
# engine's totals: rows (fitted or skipped), written (kept by the cut),
# blocks, leftOut (pairs the filters took out), skipped (pairs not fitted,
# by reason), undefinedAfc (of the written rows), skippedRecords (of a
# VCF: not biallelic) and bytes.
threadedScan <- function(study, chunks, path, rows = seq_len(nrow(study$genes)),
                         filters = noAlleleFilters, threads = availableWorkers(),
                         fit = "grouped", header = raw(), trailer = raw(),
                         pThreshold = NULL, compressor = "zlib",
                         replay = conditionReplay(), output = path) {
  format <- if (length(header) >= 2 && header[1] == as.raw(0x1f) && header[2] == as.raw(0x8b))
    "gzip" else "text"
  plan <- enginePlan(study, chunks, rows, filters, format, threads, fit)
  plan$header <- header
  plan["pThreshold"] <- list(pThreshold)
  plan$gzipEngine <- compressor
  plan$path <- path
  # A text VCF is checked whole beside the tasks: by the engine when it
  # reads the file, else here first.
  alongside <- study$genotypes$alongside
  if (!is.null(alongside) && plan$source$kind != "vcf")
    replay$add(captureConditions(do.call(alongside$perChunk, alongside$args)))
  engine <- scanEngineStart(plan)
  on.exit(scanEngineStop(engine), add = TRUE)
  progress <- scanProgress(sum(chunks$done), sum(chunks$work))
  done <- 0L
  rowsSeen <- 0
  # Genotypes only R reads are read here, task by task, as far ahead as
  # the workers may go.
  feeding <- plan$source$kind == "fed"
  fed <- 0L
  upTo <- 0L
  repeat {
    while (feeding && fed < upTo) {
      fed <- fed + 1L
      replay$add(captureConditions(feedTask(engine, study, chunks, fed)))
    }
    step <- scanEngineStep(engine, if (feeding && fed < nrow(chunks)) 10L else 100L)
    upTo <- step$feedUpTo
    while (done < step$tasks) {
      done <- done + 1L
      progress$update(chunks$done[done], if (done == step$tasks) step$rows - rowsSeen else 0,
                      chunks$work[done])
    }
    rowsSeen <- step$rows
    if (!is.null(step$error)) engineFailure(step$error, study, output)
    if (step$finished) break
  }
  totals <- scanEngineFinish(engine, trailer)
  if (!is.null(totals$error)) engineFailure(totals$error, study, output)
  totals$error <- NULL
  totals
}

# The engine's tasks for the study rows `rows`: one slab each where the
# genes allow slabs (see slabsFit()), so that every thread has work;
# otherwise runs of whole genes of about equal work. The file's bytes do
# not depend on the cut.
engineChunks <- function(study, rows) {
  genes <- study$genes
  if (slabsFit(genes, rows))
    return(slabChunks(genes, rows, study$window, study$slabs, chunkWork = 0, maxSlabs = 1))
  chunkRows(genes, rows, study$window, 20L, study$work, sum(study$work[rows]) / 256)
}

# Task i's genotypes read by the R reader and handed to the engine.
feedTask <- function(engine, study, chunks, i) {
  g <- study$genotypes
  region <- if (is.finite(chunks$to[i]))
    sprintf("%s:%.0f-%.0f", chunks$chrom[i], chunks$from[i], chunks$to[i]) else chunks$chrom[i]
  read <- readGenotypeDosage(g$path, region, study$samples, format = g$format,
                             opened = openedForRegion(g$opened, region))
  if (any(is.infinite(read$dosage))) stopArgument("genotypes", "contains infinite values")
  scanEngineFeed(engine, i, unname(engineDoubles(read$dosage)), variantNames(read$variants))
}

# x in double storage. A double x is returned as it is: storage.mode<-
# would wrap it, and the engine's pointer into the wrapper would be to a
# copy of the whole (for a study's genotypes, hundreds of megabytes).
engineDoubles <- function(x) {
  if (!is.double(x)) storage.mode(x) <- "double"
  x
}

# A variant table's columns as the engine takes them.
variantNames <- function(v) {
  list(id = as.character(v$variantId), chrom = as.character(v$chrom),
       pos = as.double(v$pos), ref = as.character(v$ref), alt = as.character(v$alt))
}

# The plan the engine runs (see src/bindings/entry_scan_engine.cpp): plain
# vectors, indices from 0.
enginePlan <- function(study, chunks, rows, filters, format, threads, fit) {
  expression <- engineDoubles(study$expression)
  groups <- engineGroups(study)
  source <- engineSource(study)
  list(n = length(study$samples), geneIds = study$genes$geneId,
       tss = as.double(study$genes$tss), expression = expression,
       groups = groups$groups, geneGroup = groups$geneGroup,
       rows = if (length(rows)) as.integer(range(rows) - 1L) else c(0L, -1L),
       source = source, tasks = engineTasks(study, chunks, source$kind),
       window = as.double(study$window), minMaf = filters[["maf"]],
       minMac = filters[["mac"]], macFactor = 1 - 1e-12,
       z = stats::qnorm(1 - (1 - 0.95) / 2),
       gzipLevel = if (format == "gzip") gzipLevel else 0L,
       flatGene = groups$flat, threads = as.integer(threads), fit = fit)
}

# The genes by the samples with expression (as fitIndexed() groups them),
# each group with its basis, df and the reason its pairs are not fitted
# when df < 1; and which genes are flat.
engineGroups <- function(study) {
  Y <- study$expression
  groups <- sampleGroups(Y, seq_len(ncol(Y)))
  keys <- unique(c("", groups$key))
  n <- nrow(Y)
  made <- lapply(keys, function(key) {
    used <- if (key == "") seq_len(n) else
      setdiff(seq_len(n), as.integer(strsplit(key, ",")[[1]]))
    basis <- if (key == "") study$basis else if (length(used) > 0)
      covariateBasis(if (!is.null(study$covariates)) study$covariates[used, , drop = FALSE],
                     length(used))
    basis <- engineDoubles(if (!is.null(basis)) unname(basis) else numeric())
    list(rows = if (key != "") as.integer(used - 1L), basis = basis,
         df = as.integer(length(used) - max(1L, NCOL(basis)) - 1L),
         skip = if (key == "") 1L else 2L)
  })
  geneGroup <- match(groups$key, keys)
  # Genes whose expression does not vary once the covariates are out (see
  # flatExpression()), in groups that have the df to be fitted.
  flat <- integer(ncol(Y))
  for (k in seq_along(keys)) {
    genes <- which(geneGroup == k)
    if (!length(genes) || made[[k]]$df < 1) next
    used <- if (is.null(made[[k]]$rows)) seq_len(n) else made[[k]]$rows + 1L
    flat[genes] <- as.integer(flatExpression(Y[used, genes, drop = FALSE], made[[k]]$basis))
  }
  list(groups = made, geneGroup = as.integer(geneGroup - 1L), flat = flat)
}

# Each chunk's genes, its region's slab starts, and what the source reads
# for it: rows of the variant table, or a region query.
engineTasks <- function(study, chunks, kind) {
  g <- study$genotypes
  # Taken once per chromosome: tasks are as many as slabs.
  chroms <- unique(chunks$chrom)
  slabChrom <- study$slabs$chrom
  starts <- lapply(normaliseChrom(chroms), function(chrom)
    as.double(study$slabs$from[slabChrom == chrom]))
  slabStarts <- starts[match(chunks$chrom, chroms)]
  # A record skipped by the reader is counted by the first task whose
  # region holds its start.
  after <- c(FALSE, chunks$chrom[-1] == chunks$chrom[-nrow(chunks)])
  countFrom <- as.double(chunks$from)
  countFrom[after] <- pmax(countFrom[after], cummax(chunks$to)[which(after) - 1L] + 1)
  tasks <- list(first = as.integer(chunks$first - 1L), last = as.integer(chunks$last - 1L),
                from = as.double(chunks$from), to = as.double(chunks$to),
                countFrom = countFrom, slabStarts = slabStarts)
  if (kind == "matrix") {
    tasks$sites <- chunkSites(g$variants, chunks)
  } else if (kind == "bed") {
    # The regions the R reader reads: a chromosome without an end from 1.
    whole <- !is.finite(chunks$to)
    tasks$sites <- chunkSites(g$opened$sites, data.frame(
      chrom = chunks$chrom, from = ifelse(whole, 1, round(chunks$from)),
      to = ifelse(whole, Inf, round(chunks$to)), stringsAsFactors = FALSE))
  } else if (kind == "vcf") {
    # The file's name of each chromosome, looked up once.
    named <- vapply(chroms, function(chrom) {
      query <- regionQuery(parseRegion(chrom), g$opened$sequences)
      if (is.null(query)) NA_character_ else query
    }, "", USE.NAMES = FALSE)[match(chunks$chrom, chroms)]
    ranged <- !is.na(named) & is.finite(chunks$to)
    named[ranged] <- sprintf("%s:%.0f-%.0f", named[ranged], chunks$from[ranged], chunks$to[ranged])
    tasks$query <- named
  }
  tasks
}

# Each chunk's rows of `variants` (from 0, in table order): on its
# chromosome, from `from` to `to`. The chromosomes are normalised once and
# a chromosome's positions, when in order, searched: a whole-file study
# has thousands of chunks over tens of thousands of variants.
chunkSites <- function(variants, chunks) {
  byChrom <- split(seq_len(nrow(variants)), normaliseChrom(variants$chrom))
  positions <- lapply(byChrom, function(rows) variants$pos[rows])
  sorted <- vapply(positions, function(pos) !is.unsorted(pos), TRUE)
  wanted <- normaliseChrom(chunks$chrom)
  lapply(seq_len(nrow(chunks)), function(i) {
    rows <- byChrom[[wanted[i]]]
    if (is.null(rows)) return(integer())
    pos <- positions[[wanted[i]]]
    inside <- if (sorted[[wanted[i]]]) {
      before <- findInterval(chunks$from[i], pos, left.open = TRUE)
      upTo <- findInterval(chunks$to[i], pos)
      seq_len(max(0L, upTo - before)) + before
    } else which(pos >= chunks$from[i] & pos <= chunks$to[i])
    as.integer(rows[inside] - 1L)
  })
}

# Where the engine reads genotypes: the study's own matrix, a PLINK 1 .bed
# file, or an indexed VCF/BCF through htslib; PLINK 2 files (and VCF files
# in a build without htslib) stay on the R reader, which feeds the engine
# from this session (see feedTask()).
engineSource <- function(study) {
  g <- study$genotypes
  names <- variantNames
  if (!is.null(g$dosage))
    return(list(kind = "matrix", variants = names(g$variants), dosage = engineDoubles(g$dosage)))
  if (g$format == "plink") {
    plink <- g$opened
    return(list(kind = "bed", variants = names(plink$sites),
                path = paste0(sub("\\.(bed|bim|fam)$", "", g$path), ".bed"),
                fileSamples = length(plink$samples),
                samples = as.integer(match(study$samples, plink$samples) - 1L),
                row = as.integer(plink$sites$index - 1L),
                flip = as.integer(plink$sites$flip)))
  }
  if (g$format != "vcf" || !compiledFacts()$htslib)
    return(list(kind = "fed"))
  header <- openVcf(g$path)
  list(kind = "vcf", path = g$path,
       samples = as.integer(match(study$samples, header$samples) - 1L),
       shared = as.character(g$opened$shared$variantId), hasDs = header$hasDs,
       checkWhole = !is.null(g$alongside))
}

# The R error a failure of the engine stands for: the message the R
# readers and writers give for the same fault.
engineFailure <- function(error, study, output) {
  path <- study$genotypes$path
  switch(as.character(error$code),
    "1" = stopMorvane("the scan ran out of memory"),
    "2" = stopArgument("genotypes", "contains infinite values"),
    "3" = stopFile(path, "cannot read the VCF file: %s", error$text),
    "4" = stopFile(path, "cannot read the VCF file: %s", error$text),
    "5" = {
      # The R reader's whole-file check names the record as it always has.
      checkVcfParses(path, openVcf(path))
      stopFile(path, "cannot read the VCF file: a record at position %.0f does not parse",
               error$detail)
    },
    "6" = stopFile(path, "records that repeat a variant (its chromosome, position and alleles): %s",
                   showValues(strsplit(error$text, "\t", fixed = TRUE)[[1]])),
    "7" = stopFile(paste0(sub("\\.(bed|bim|fam)$", "", path), ".bed"),
                   "is shorter than its variants need: the file changed while it was read"),
    "8" = stopFile(output, "the results file could not be written in full (is the disk full?)"),
    stopMorvane("the scan engine failed (code %d)", error$code))
}
