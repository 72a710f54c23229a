# Calibration of the gene-level pass by simulation. Null genes and genes
# with a planted eQTL, over cis windows of variants in linkage (haplotypes
# as a Markov chain along the window) and with covariates that move
# expression; fitGenes() on each replicate. Reports, over the replicates:
# the uniformity of the null genes' adjusted p-values (Kolmogorov-Smirnov
# and the fractions below 0.05 and 0.01), the false discovery proportion
# among eGenes at FDR 5%, the share of planted eGenes found, and the
# coverage of the true log2 allelic fold change by the 95% interval of the
# planted genes whose top variant is the planted one.
#
# Usage: R_LIBS=<library with Morvane> Rscript inst/scripts/gene-level-calibration.R \
#          [replicates] [null genes] [planted genes] [samples] [workers]

args <- as.integer(commandArgs(trailingOnly = TRUE))
setting <- function(i, default) if (length(args) >= i) args[[i]] else default
replicates <- setting(1, 3L)
nNull <- setting(2, 1000L)
nPlanted <- setting(3, 100L)
n <- setting(4, 200L)
workers <- setting(5, 4L)
V <- 150L
nCov <- 5L
seed <- 20261224L
library(Morvane)
if (workers > 1) future::plan(future::multisession, workers = workers)

source(file.path(dirname(sub("^--file=", "", grep("^--file=", commandArgs(), value = TRUE)[1])),
                 "linked-windows.R"))

simulate <- function(r) {
  set.seed(seed + r)
  nGenes <- nNull + nPlanted
  samples <- sprintf("S%04d", seq_len(n))
  X <- ldWindowGenotypes(n, V, nGenes, freq = c(0.02, 0.5), ld = c(0.6, 0.98))
  dimnames(X) <- list(samples, sprintf("v%06d", seq_len(ncol(X))))
  covariates <- matrix(stats::rnorm(n * nCov), n, nCov,
                       dimnames = list(samples, sprintf("pc%d", seq_len(nCov))))
  Y <- matrix(stats::rnorm(n * nGenes, 0, 0.35), n, nGenes) +
    covariates %*% matrix(stats::rnorm(nCov * nGenes, 0, 0.2), nCov) +
    rep(stats::runif(nGenes, 2, 8), each = n)
  # Planted: one variant of the window, theta on either side of 0.
  planted <- nNull + seq_len(nPlanted)
  plantedVariant <- (planted - 1L) * V + sample.int(V, nPlanted, replace = TRUE)
  theta <- sample(c(-1, 1), nPlanted, replace = TRUE) *
    stats::runif(nPlanted, 0.08, 0.4)
  theta <- pmax(theta, -0.45)
  for (k in seq_len(nPlanted))
    Y[, planted[k]] <- Y[, planted[k]] +
      log1p(theta[k] * X[, plantedVariant[k]])
  geneIds <- sprintf("G%05d", seq_len(nGenes))
  dimnames(Y) <- list(samples, geneIds)
  list(expression = t(Y), genotypes = t(X), covariates = covariates,
       genes = data.frame(geneId = geneIds, chrom = "1",
                          tss = (seq_len(nGenes) - 1) * 1e7 + 5e6),
       variants = data.frame(variantId = colnames(X), chrom = "1",
                             pos = rep((seq_len(nGenes) - 1) * 1e7, each = V) +
                               4.9e6 + rep(seq_len(V), nGenes) * 1000),
       planted = planted, plantedVariant = colnames(X)[plantedVariant],
       theta = theta)
}

rows <- list()
for (r in seq_len(replicates)) {
  s <- simulate(r)
  started <- proc.time()[["elapsed"]]
  genes <- fitGenes(s$expression, s$genotypes, s$covariates, s$genes,
                    s$variants, window = 5e5)
  seconds <- proc.time()[["elapsed"]] - started
  null <- seq_len(nNull)
  egene <- !is.na(genes$qValue) & genes$qValue <= 0.05
  right <- genes$variantId[s$planted] == s$plantedVariant
  truth <- log2(1 + 2 * s$theta)
  covered <- genes$log2AfcLower[s$planted] <= truth &
    truth <= genes$log2AfcUpper[s$planted]
  rows[[r]] <- data.frame(
    replicate = r, seconds = seconds,
    ksNull = stats::ks.test(genes$pAdjusted[null], "punif")$p.value,
    nullBelow05 = mean(genes$pAdjusted[null] < 0.05),
    nullBelow01 = mean(genes$pAdjusted[null] < 0.01),
    eGenes = sum(egene), falseDiscoveries = sum(egene[null]),
    fdp = if (any(egene)) sum(egene[null]) / sum(egene) else 0,
    plantedFound = mean(egene[s$planted]),
    strongFound = mean(egene[s$planted][abs(s$theta) >= 0.2]),
    topIsPlanted = mean(right),
    afcCoverage = mean(covered[right]),
    meanPermutations = mean(genes$nPermutations))
  print(rows[[r]])
}
all <- do.call(rbind, rows)
cat(sprintf("\n%d replicates of %d null and %d planted genes, %d samples, %d variants per window in LD, %d covariates\n",
            replicates, nNull, nPlanted, n, V, nCov))
cat(sprintf("null adjusted p: KS p-values %s; below 0.05: %.4f; below 0.01: %.4f\n",
            paste(sprintf("%.3f", all$ksNull), collapse = ", "),
            mean(all$nullBelow05), mean(all$nullBelow01)))
cat(sprintf("eGenes at FDR 5%%: %.1f per replicate; false discovery proportion %.4f (mean over replicates)\n",
            mean(all$eGenes), mean(all$fdp)))
cat(sprintf("planted found at FDR 5%%: %.3f (with |theta| >= 0.2: %.3f); top variant the planted one: %.3f; 95%% log2 AFC interval covers the truth: %.3f\n",
            mean(all$plantedFound), mean(all$strongFound), mean(all$topIsPlanted),
            mean(all$afcCoverage)))
cat(sprintf("mean permutations per gene %.0f; %.1f s per replicate on %d workers\n",
            mean(all$meanPermutations), mean(all$seconds), workers))
future::plan(future::sequential)
