# Draws the README's figures from the bundled example study: the fit plot of
# its strongest pair, genotype classes labelled by their alleles, and that
# gene's cis window coloured by LD with the lead variant. Run from the
# repository root with the package installed: Rscript tools/make-readme-figures.R
library(Morvane)
files <- system.file("extdata", package = "Morvane")
expr <- readExpressionBed(file.path(files, "expression.bed.gz"))
geno <- readVcf(file.path(files, "genotypes.vcf.gz"))
covariates <- readCovariates(file.path(files, "covariates.txt"))
fits <- fitPairs(expr$expression, geno$genotypes, covariates,
                 genes = expr$genes, variants = geno$variants)
best <- fits[which.min(fits$pValue), ]
lead <- geno$variants[geno$variants$variantId == best$variantId, ]
ggplot2::ggsave("man/figures/fit-plot.png",
                plotFit(expr$expression, geno$genotypes, covariates,
                        best$geneId, best$variantId,
                        alleles = c(lead$ref, lead$alt)),
                width = 7, height = 4.5, dpi = 90)
ggplot2::ggsave("man/figures/cis-window-plot.png",
                plotCisWindow(fits, best$geneId, genotypes = geno$genotypes),
                width = 7, height = 4.2, dpi = 90)
