library(testthat)
library(Morvane)

test_check("Morvane")
