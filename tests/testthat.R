library(testthat)
library(veltrano.mirok)

test_check("veltrano.mirok")
