library(testthat)
library(VELNO)

test_check("VELNO")
