# Long fuzz loop of dbc2dbf(): mutants of the test fixtures (flipped bits,
# overwritten bytes, cuts, insertions, deletions, repeats, new header
# lengths) go through the R function, and every call must either return or
# raise an R error of a known form, and a failure must leave the output of
# the round before unchanged.  A crash ends R; an unknown message or a
# changed output stops the loop and leaves the mutant behind for replay.
#
# Run from the package root, after installing the package:
#   R_LIBS=/tmp/lib-conv Rscript tools/fuzz-dbc2dbf.R [rounds] [seed]
# (defaults: 5e5 rounds, seed 1; 20000 rounds take about 25 seconds of one
# core).  For millions, run it again with other seeds.
args <- commandArgs(trailingOnly = TRUE)
rounds <- if (length(args) >= 1) as.numeric(args[1]) else 5e5
seed <- if (length(args) >= 2) as.integer(args[2]) else 1L

suppressPackageStartupMessages(library(veltrano.mirok))
source(file.path("tests", "testthat", "helper-conv-fuzz.R"))

# Scratch files in memory where the system offers it.
scratch <- if (dir.exists("/dev/shm")) tempfile("conv-fuzz-", "/dev/shm") else tempfile()
dir.create(scratch)
input <- file.path(scratch, "in.dbc")
output <- file.path(scratch, "out.dbf")

seeds <- conv_fuzz_seeds(file.path("tests", "testthat", "fixtures"))
set.seed(seed)
batch <- 1e5
total <- NULL
started <- proc.time()[["elapsed"]]
done <- 0
while (done < rounds) {
  n <- min(batch, rounds - done)
  counts <- conv_fuzz(seeds, n, input, output)
  total <- if (is.null(total)) counts else total + counts
  done <- done + n
  elapsed <- proc.time()[["elapsed"]] - started
  cat(sprintf("%.0f rounds, %.0f s, %s\n", done, elapsed,
              paste(names(total), total, sep = " ", collapse = ", ")))
}
unlink(scratch, recursive = TRUE)
