# The files of bench/whole-study.R's study, shaped like a public
# whole-chromosome study: 358 samples, 53 covariates, 608 genes and 85,485
# mostly rare GT-only variants (2.7 million cis pairs at 1 Mb), as a
# bgzipped VCF with and without its index, an expression BED file and a
# covariate file. Sourced by the scripts that run on it (needs bgzip and
# tabix); the same seed gives the same files.

wholeStudyShape <- function(extreme = 0L) {
  list(samples = 358L, covariates = 53L, genes = 608L, variants = 85485L,
       span = 38e6, window = 1e6, extreme = extreme)
}

# Writes the study into dir unless a complete one is there already.
writeWholeStudy <- function(dir, shape, seed) {
  done <- file.path(dir, "study.done")
  if (file.exists(done)) return(dir)
  dir.create(dir, showWarnings = FALSE, recursive = TRUE)
  set.seed(seed)
  n <- shape$samples
  samples <- sprintf("S%04d", seq_len(n))
  pos <- sort(sample.int(shape$span, shape$variants))
  # Mostly rare variants, as in sequenced studies.
  freq <- pmin(0.5, 0.002 + stats::rbeta(length(pos), 0.45, 2))
  alleles <- matrix(c("A", "G", "C", "T", "G", "A", "T", "C"), 2)
  pick <- sample(4, length(pos), replace = TRUE)
  ref <- alleles[1, pick]
  alt <- alleles[2, pick]
  ids <- sprintf("chr7_%d_%s_%s", pos, ref, alt)
  calls <- c("0|0", "0|1", "1|0", "1|1")

  vcf <- file.path(dir, "genotypes.vcf.gz")
  con <- pipe(sprintf("bgzip -c > %s", shQuote(vcf)), "w")
  writeLines(c("##fileformat=VCFv4.2",
               sprintf("##contig=<ID=chr7,length=%.0f>", shape$span + 1e6),
               "##FORMAT=<ID=GT,Number=1,Type=String,Description=\"Genotype\">",
               paste(c("#CHROM", "POS", "ID", "REF", "ALT", "QUAL", "FILTER",
                       "INFO", "FORMAT", samples), collapse = "\t")), con)
  dosage <- matrix(0, n, length(pos))
  block <- 2000L
  for (from in seq(1L, length(pos), by = block)) {
    v <- from:min(length(pos), from + block - 1L)
    p <- rep(freq[v], each = n)
    h1 <- matrix(stats::runif(length(p)) < p, n)
    h2 <- matrix(stats::runif(length(p)) < p, n)
    code <- calls[1 + 2 * h1 + h2]
    missing <- stats::runif(length(code)) < 0.001
    code[missing] <- "./."
    dim(code) <- dim(h1)
    d <- h1 + h2
    d[missing] <- NA
    dosage[, v] <- d
    cells <- do.call(paste, c(as.data.frame(t(code)), sep = "\t"))
    writeLines(paste(paste("chr7", pos[v], ids[v], ref[v], alt[v], ".",
                           "PASS", ".", "GT", sep = "\t"), cells, sep = "\t"), con)
  }
  close(con)
  stopifnot(system2("tabix", c("-f", "-p", "vcf", shQuote(vcf))) == 0)
  file.copy(vcf, file.path(dir, "unindexed.vcf.gz"), overwrite = TRUE)

  k <- shape$covariates
  covariates <- matrix(stats::rnorm(n * k), n, k,
                       dimnames = list(samples, sprintf("cov%02d", seq_len(k))))
  utils::write.table(cbind(id = colnames(covariates),
                           as.data.frame(round(t(covariates), 6))),
                     file.path(dir, "covariates.txt"), sep = "\t",
                     quote = FALSE, row.names = FALSE,
                     col.names = c("id", samples))

  nGenes <- shape$genes
  tss <- sort(sample(seq(shape$window * 0.2, shape$span - shape$window * 0.2),
                     nGenes))
  # Each gene driven by one variant near its TSS (no effect for a third),
  # with covariate effects and noise on the log scale.
  near <- findInterval(tss, pos)
  causal <- pmin(length(pos), pmax(1, near + sample(-200:200, nGenes, TRUE)))
  x <- dosage[, causal]
  x[is.na(x)] <- 0
  theta <- ifelse(stats::runif(nGenes) < 1 / 3, 0, stats::runif(nGenes, -0.3, 0.8))
  level <- exp(stats::rnorm(nGenes, 2, 1))
  y <- log(rep(level, each = n) * (1 + rep(theta, each = n) * x)) +
    covariates %*% matrix(stats::rnorm(k * nGenes, sd = 0.05), k) +
    matrix(stats::rnorm(n * nGenes, sd = 0.3), n)
  # Extreme genes: the causal variant's homozygotes express nothing, 45% of
  # the samples drop out, and zeros are logged with a tiny offset.
  if (shape$extreme > 0) {
    starts <- sort(sample(seq(1, nGenes - 7, by = 8), ceiling(shape$extreme / 8)))
    for (g in utils::head(as.vector(outer(0:7, starts, `+`)), shape$extreme)) {
      e <- exp(y[, g] - log(1 + theta[g] * x[, g])) * pmax(0, 1 - 0.5 * x[, g])
      e[stats::runif(n) < 0.45] <- 0
      y[, g] <- log(e + 1e-40 * level[g])
    }
  }
  bed <- data.frame(chr = "chr7", start = tss - 1, end = tss,
                    gene_id = sprintf("gene%04d", seq_len(nGenes)),
                    round(t(y), 6), check.names = FALSE)
  names(bed) <- c("#chr", "start", "end", "gene_id", samples)
  con <- gzfile(file.path(dir, "expression.bed.gz"), "w")
  utils::write.table(bed, con, sep = "\t", quote = FALSE, row.names = FALSE)
  close(con)
  writeLines(format(Sys.time()), done)
  dir
}
