# Fits one simulated gene-variant pair with the compiled core and prints the
# eight values of the fit.
library(Morvane)
set.seed(1)
n <- 100
genotype <- sample(0:2, n, replace = TRUE)
expression <- log(3 * (1 + 0.25 * genotype)) + rnorm(n, sd = 0.1)
basis <- matrix(1 / sqrt(n), n, 1)  # intercept only
fit <- .Call("effectSizeSingleC", genotype, expression, basis,
             PACKAGE = "Morvane")
names(fit) <- c("beta0", "beta1", "iterations", "rss", "rssNull",
                "fStatistic", "ratio", "ratioSe")
print(fit)
