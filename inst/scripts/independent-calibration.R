# Calibration of the independent signals by simulation. Genes with 0, 1, 2
# and 3 planted signals of mixed strengths over cis windows of variants in
# linkage (haplotypes as a Markov chain along the window), the signals of a
# gene at most r^2 = 0.8 apart, expression from the joint model
# log(b0 (1 + sum_j theta_j x_j)) with covariates that move it; fitGenes()
# then fitIndependent() on each replicate. Reports, over the replicates:
#   - recall of planted signals at FDR 5%, by strength: a planted signal is
#     recovered by a reported lead in r^2 >= 0.8 with it (each lead
#     recovering at most one signal, the best-linked pairs first);
#   - false extra signals: the share of 1-signal eGenes with a second
#     signal (and how often a null gene is an eGene at all);
#   - coverage of the true theta by the joint 95% interval (theta +- 1.96
#     SE): of the joint fit of every gene's planted variants themselves (the
#     fit's own calibration), and over genes whose leads are exactly their
#     planted variants (which adds the selection of the leads);
#   - on those genes with 2 signals, the marginal theta's error beside the
#     joint one's (mean error away from zero, mean relative error, mean
#     absolute relative error, root mean square).
#
# Usage: R_LIBS=<library with Morvane> Rscript inst/scripts/independent-calibration.R \
#          [replicates] [genes per signal count, 0:1:2:3] [samples] [covariates] [workers]

args <- commandArgs(trailingOnly = TRUE)
setting <- function(i, default) if (length(args) >= i) args[[i]] else default
replicates <- as.integer(setting(1, 3L))
counts <- as.integer(strsplit(setting(2, "300:300:200:100"), ":")[[1]])
n <- as.integer(setting(3, 400L))
nCov <- as.integer(setting(4, 60L))
workers <- as.integer(setting(5, 6L))
V <- 150L
seed <- 20261225L
strengths <- list(weak = c(0.05, 0.1), medium = c(0.1, 0.2), strong = c(0.2, 0.45))
library(Morvane)
if (workers > 1) future::plan(future::multisession, workers = workers)

source(file.path(dirname(sub("^--file=", "", grep("^--file=", commandArgs(), value = TRUE)[1])),
                 "linked-windows.R"))

r2 <- function(a, b) stats::cor(a, b)^2

# k variants of the window X, every pair at most r^2 = 0.8 apart (and
# polymorphic), drawn by rejection.
plantedColumns <- function(X, k) {
  repeat {
    cols <- sort(sample.int(ncol(X), k))
    if (any(apply(X[, cols, drop = FALSE], 2, stats::var) == 0)) next
    if (k == 1 || max(stats::cor(X[, cols])[upper.tri(diag(k))]^2) <= 0.8)
      return(cols)
  }
}

simulate <- function(r) {
  set.seed(seed + r)
  signals <- rep(0:3, counts)
  nGenes <- length(signals)
  samples <- sprintf("S%04d", seq_len(n))
  X <- ldWindowGenotypes(n, V, nGenes, freq = c(0.05, 0.5), ld = c(0.6, 0.95))
  dimnames(X) <- list(samples, sprintf("v%07d", seq_len(ncol(X))))
  covariates <- matrix(stats::rnorm(n * nCov), n, nCov,
                       dimnames = list(samples, sprintf("pc%02d", seq_len(nCov))))
  Y <- matrix(stats::rnorm(n * nGenes, 0, 0.3), n, nGenes) +
    covariates %*% matrix(stats::rnorm(nCov * nGenes, 0, 0.05), nCov) +
    rep(stats::runif(nGenes, 2, 8), each = n)
  planted <- list()
  for (g in which(signals > 0)) {
    window <- X[, (g - 1) * V + seq_len(V)]
    cols <- plantedColumns(window, signals[g])
    strength <- sample(names(strengths), signals[g], replace = TRUE)
    theta <- vapply(strength, function(s) stats::runif(1, strengths[[s]][1], strengths[[s]][2]), 0) *
      sample(c(-1, 1), signals[g], replace = TRUE)
    linear <- drop(window[, cols, drop = FALSE] %*% theta)
    # Keep every sample's expression positive and away from zero.
    if (min(linear) < -0.8) {
      theta <- theta * (-0.8 / min(linear))
      linear <- drop(window[, cols, drop = FALSE] %*% theta)
    }
    Y[, g] <- Y[, g] + log1p(linear)
    planted[[length(planted) + 1]] <- data.frame(
      gene = g, column = (g - 1) * V + cols, theta = theta, strength = strength,
      stringsAsFactors = FALSE)
  }
  planted <- do.call(rbind, planted)
  geneIds <- sprintf("G%05d", seq_len(nGenes))
  dimnames(Y) <- list(samples, geneIds)
  planted$geneId <- geneIds[planted$gene]
  planted$variantId <- colnames(X)[planted$column]
  list(expression = t(Y), genotypes = t(X), X = X, covariates = covariates,
       signals = stats::setNames(signals, geneIds),
       genes = data.frame(geneId = geneIds, chrom = "1",
                          tss = (seq_len(nGenes) - 1) * 1e7 + 5e6),
       variants = data.frame(variantId = colnames(X), chrom = "1",
                             pos = rep((seq_len(nGenes) - 1) * 1e7, each = V) +
                               4.9e6 + rep(seq_len(V), nGenes) * 1000),
       planted = planted)
}

# Each planted signal's recovering lead (NA when none): pairs of planted
# signal and reported lead of the gene in r^2 >= 0.8, the best first.
recover <- function(s, found) {
  lead <- rep(NA_character_, nrow(s$planted))
  for (gene in unique(s$planted$geneId)) {
    mine <- which(s$planted$geneId == gene)
    leads <- found$variantId[found$geneId == gene]
    if (!length(leads)) next
    pairs <- expand.grid(p = mine, l = seq_along(leads))
    pairs$r2 <- mapply(function(p, l) r2(s$X[, s$planted$variantId[p]], s$X[, leads[l]]),
                       pairs$p, pairs$l)
    pairs <- pairs[pairs$r2 >= 0.8, ]
    pairs <- pairs[order(-pairs$r2), ]
    usedLead <- integer()
    for (k in seq_len(nrow(pairs))) {
      if (!is.na(lead[pairs$p[k]]) || pairs$l[k] %in% usedLead) next
      lead[pairs$p[k]] <- leads[pairs$l[k]]
      usedLead <- c(usedLead, pairs$l[k])
    }
  }
  lead
}

rows <- list()
signalRows <- list()
for (r in seq_len(replicates)) {
  s <- simulate(r)
  started <- proc.time()[["elapsed"]]
  genes <- fitGenes(s$expression, s$genotypes, s$covariates, s$genes,
                    s$variants, window = 5e5)
  genePass <- proc.time()[["elapsed"]] - started
  found <- fitIndependent(s$expression, s$genotypes, s$covariates, s$genes,
                          s$variants, genes, window = 5e5)
  conditional <- proc.time()[["elapsed"]] - started - genePass
  egene <- !is.na(genes$qValue) & genes$qValue <= 0.05
  nFound <- table(factor(found$geneId, levels = genes$geneId))
  p <- s$planted
  p$lead <- recover(s, found)
  # Genes whose leads are exactly their planted variants.
  exact <- vapply(split(p, p$geneId), function(g)
    setequal(found$variantId[found$geneId == g$geneId[1]], g$variantId), TRUE)
  p$exact <- exact[p$geneId]
  at <- match(paste(p$geneId, p$variantId), paste(found$geneId, found$variantId))
  p$joint <- found$ratio[at]
  p$jointSe <- found$ratioSe[at]
  p$marginal <- found$marginalRatio[at]
  p$nSignals <- s$signals[p$geneId]
  # The joint fit that fitIndependent() runs, on the planted variants.
  Q <- covariateBasis(s$covariates)
  for (gene in unique(p$geneId)) {
    mine <- which(p$geneId == gene)
    fit <- Morvane:::jointSignalFit(s$expression[gene, ],
                                    s$X[, p$variantId[mine], drop = FALSE] * 1, Q)
    p$plantedJoint[mine] <- fit$ratio
    p$plantedSe[mine] <- fit$ratioSe
  }
  p$replicate <- r
  signalRows[[r]] <- p
  one <- names(s$signals)[s$signals == 1]
  rows[[r]] <- data.frame(
    replicate = r, genePass = genePass, conditional = conditional,
    eGenes = sum(egene), threshold = max(genes$pAdjusted[egene]),
    nullEGenes = mean(egene[s$signals == 0]),
    oneSignalEGenes = sum(egene[s$signals == 1]),
    falseExtra = mean(nFound[one][egene[s$signals == 1]] >= 2))
  print(rows[[r]])
}
all <- do.call(rbind, rows)
p <- do.call(rbind, signalRows)

cat(sprintf("\n%d replicates of %s genes with 0:1:2:3 planted signals, %d samples, %d covariates (m/n = %.2f), %d variants per window in LD; seed %d\n",
            replicates, paste(counts, collapse = ":"), n, nCov, (nCov + 1) / n, V, seed))
cat(sprintf("eGenes at FDR 5%%: %.1f per replicate; threshold on adjusted p (largest eGene's): %s\n",
            mean(all$eGenes), paste(sprintf("%.3g", all$threshold), collapse = ", ")))
cat(sprintf("null genes called eGenes: %.4f\n", mean(all$nullEGenes)))
cat(sprintf("false extra signals on 1-signal eGenes: %.4f (%d eGenes)\n",
            sum(all$falseExtra * all$oneSignalEGenes) / sum(all$oneSignalEGenes),
            sum(all$oneSignalEGenes)))
cat("recall of planted signals at FDR 5% (a lead in r2 >= 0.8), by strength and by the gene's signal count:\n")
recall <- tapply(!is.na(p$lead), list(p$strength, p$nSignals), mean)
print(round(recall[names(strengths), , drop = FALSE], 3))
cat(sprintf("overall: %.3f of %d planted signals\n", mean(!is.na(p$lead)), nrow(p)))
z <- stats::qnorm(0.975)
planted <- abs(p$plantedJoint - p$theta) <= z * p$plantedSe
cat(sprintf("joint 95%% interval covers the true theta, fitted at the planted variants: %.4f of %d signals\n",
            mean(planted), nrow(p)))
print(round(tapply(planted, p$strength, mean)[names(strengths)], 4))
e <- p[p$exact, ]
covered <- abs(e$joint - e$theta) <= z * e$jointSe
cat(sprintf("joint 95%% interval covers the true theta: %.4f of %d signals on genes recovered exactly\n",
            mean(covered), nrow(e)))
cat("  by the gene's signal count:\n")
print(round(tapply(covered, e$nSignals, mean), 4))
cat("  by strength:\n")
print(round(tapply(covered, e$strength, mean)[names(strengths)], 4))
two <- e[e$nSignals == 2, ]
err <- function(est) c(awayFromZero = mean((est - two$theta) * sign(two$theta)),
                       meanRelativeError = mean((est - two$theta) / two$theta),
                       meanAbsoluteRelativeError = mean(abs(est - two$theta) / abs(two$theta)),
                       rmse = sqrt(mean((est - two$theta)^2)))
cat(sprintf("2-signal genes recovered exactly (%d signals): theta's error, marginal beside joint\n",
            nrow(two)))
print(round(rbind(marginal = err(two$marginal), joint = err(two$joint)), 4))
cat(sprintf("time: gene pass %.1f s, conditional pass and joint fits %.1f s per replicate (ratio %.2f) on %d workers\n",
            mean(all$genePass), mean(all$conditional),
            mean(all$conditional) / mean(all$genePass), workers))
future::plan(future::sequential)
