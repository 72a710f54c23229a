# Generates the example study in inst/extdata: 100 samples, 2 chromosomes,
# 50 genes, 2000 variants and 4 covariates, with a few planted eQTLs whose
# true theta is written to planted-eqtls.tsv (one row per signal: two of
# the genes carry a second one, fitted jointly with the first).
# Usage (from the repository root; needs bgzip and tabix):
#   Rscript inst/scripts/make-example-data.R [output directory]
args <- commandArgs(trailingOnly = TRUE)
out <- if (length(args)) args[[1]] else file.path("inst", "extdata")
seed <- 20261222
set.seed(seed)

n <- 100
samples <- sprintf("S%03d", seq_len(n))
chroms <- c("chr1", "chr2")
perChrom <- 1000
span <- 3e6

variants <- do.call(rbind, lapply(chroms, function(chrom) {
  data.frame(chrom = chrom, pos = sort(sample.int(span, perChrom)),
             stringsAsFactors = FALSE)
}))
variants$variantId <- sprintf("%s_%d", variants$chrom, variants$pos)
bases <- c("A", "C", "G", "T")
alleles <- t(replicate(nrow(variants), sample(bases, 2)))
variants$ref <- alleles[, 1]
variants$alt <- alleles[, 2]
maf <- stats::runif(nrow(variants), 0.05, 0.5)
dosage <- t(vapply(maf, function(p) stats::rbinom(n, 2, p), numeric(n)))
dimnames(dosage) <- list(variants$variantId, samples)

genes <- do.call(rbind, lapply(chroms, function(chrom) {
  data.frame(chrom = chrom, tss = sort(sample(2e5:(span - 2e5), 25)),
             strand = sample(c("+", "-"), 25, replace = TRUE),
             stringsAsFactors = FALSE)
}))
genes$geneId <- sprintf("ENSG%011d", seq_len(nrow(genes)))

covariates <- rbind(sex = stats::rbinom(n, 1, 0.5),
                    age = round(stats::runif(n, 20, 80)),
                    pc1 = round(stats::rnorm(n), 4),
                    pc2 = round(stats::rnorm(n), 4))
colnames(covariates) <- samples
effects <- c(sex = 0.1, age = 0.004, pc1 = 0.15, pc2 = -0.08)

# Planted eQTLs: a common variant near the TSS of six genes.
thetas <- c(0.8, -0.35, 0.4, 1.5, -0.25, 0.6)
plantedGenes <- c(3, 9, 17, 30, 38, 46)
planted <- data.frame(geneId = genes$geneId[plantedGenes], variantId = NA_character_,
                      theta = thetas, stringsAsFactors = FALSE)
for (i in seq_along(plantedGenes)) {
  g <- genes[plantedGenes[i], ]
  near <- which(variants$chrom == g$chrom & abs(variants$pos - g$tss) < 2e5 &
                maf >= 0.25)
  planted$variantId[i] <- variants$variantId[near[which.min(abs(variants$pos[near] - g$tss))]]
}

# A second signal for two of them: the common variant nearest the TSS
# among those at least 100 kb from the first (chosen without drawing
# random numbers, so that the rest of the study stays as it was).
second <- data.frame(geneId = genes$geneId[c(3, 46)], variantId = NA_character_,
                     theta = c(0.5, -0.3), stringsAsFactors = FALSE)
for (i in seq_len(nrow(second))) {
  g <- genes[match(second$geneId[i], genes$geneId), ]
  first <- variants$pos[match(planted$variantId[planted$geneId == second$geneId[i]],
                              variants$variantId)]
  near <- which(variants$chrom == g$chrom & abs(variants$pos - g$tss) < 4e5 &
                abs(variants$pos - first) >= 1e5 & maf >= 0.25)
  second$variantId[i] <- variants$variantId[near[which.min(abs(variants$pos[near] - g$tss))]]
}
planted$signal <- 1L
second$signal <- 2L
planted <- rbind(planted, second)

baseline <- log(stats::runif(nrow(genes), 5, 50))
expression <- matrix(baseline, nrow(genes), n) +
  matrix(effects %*% covariates, nrow(genes), n, byrow = TRUE) +
  matrix(stats::rnorm(nrow(genes) * n, sd = 0.15), nrow(genes), n)
# A gene's signals add up inside the logarithm: log(1 + sum_j theta_j x_j).
for (gene in unique(planted$geneId)) {
  row <- match(gene, genes$geneId)
  signals <- which(planted$geneId == gene)
  linear <- planted$theta[signals[1]] * dosage[planted$variantId[signals[1]], ]
  for (i in signals[-1])
    linear <- linear + planted$theta[i] * dosage[planted$variantId[i], ]
  expression[row, ] <- expression[row, ] + log1p(linear)
}
dimnames(expression) <- list(genes$geneId, samples)

# Expression BED: start = TSS - 1 (0-based), end = TSS.
bed <- data.frame(`#chr` = genes$chrom, start = genes$tss - 1, end = genes$tss,
                  gene_id = genes$geneId, check.names = FALSE)
bed <- cbind(bed, formatC(expression, digits = 6, format = "g", flag = "#"))
bedFile <- gzfile(file.path(out, "expression.bed.gz"), "w")
utils::write.table(bed, bedFile, sep = "\t", quote = FALSE, row.names = FALSE)
close(bedFile)

utils::write.table(cbind(id = rownames(covariates), as.data.frame(covariates)),
                   file.path(out, "covariates.txt"), sep = "\t", quote = FALSE,
                   row.names = FALSE)

# VCF: GT calls, phased on chr1 and unphased on chr2, 0.5% missing.
phased <- variants$chrom == "chr1"
het <- ifelse(phased, "0|1", "0/1")
homRef <- ifelse(phased, "0|0", "0/0")
homAlt <- ifelse(phased, "1|1", "1/1")
calls <- matrix(homRef, nrow(dosage), n)
calls[dosage == 1] <- matrix(het, nrow(dosage), n)[dosage == 1]
calls[dosage == 2] <- matrix(homAlt, nrow(dosage), n)[dosage == 2]
missing <- matrix(stats::runif(length(calls)) < 0.005, nrow(dosage), n)
calls[missing] <- "./."
header <- c("##fileformat=VCFv4.2",
            sprintf("##contig=<ID=%s,length=%d>", chroms, span),
            "##FORMAT=<ID=GT,Number=1,Type=String,Description=\"Genotype\">",
            paste(c("#CHROM", "POS", "ID", "REF", "ALT", "QUAL", "FILTER",
                    "INFO", "FORMAT", samples), collapse = "\t"))
body <- paste(variants$chrom, variants$pos, variants$variantId, variants$ref,
              variants$alt, ".", "PASS", ".", "GT",
              apply(calls, 1, paste, collapse = "\t"), sep = "\t")
vcf <- file.path(out, "genotypes.vcf")
writeLines(c(header, body), vcf)
unlink(paste0(vcf, ".gz"))
stopifnot(system2("bgzip", c("-f", shQuote(vcf))) == 0,
          system2("tabix", c("-f", "-p", "vcf", shQuote(paste0(vcf, ".gz")))) == 0)

planted$chrom <- variants$chrom[match(planted$variantId, variants$variantId)]
planted$seed <- seed
utils::write.table(planted, file.path(out, "planted-eqtls.tsv"), sep = "\t",
                   quote = FALSE, row.names = FALSE)
cat(sprintf("Wrote the example study to %s (seed %d)\n", out, seed))
