# What the checksum costs and what it catches.
#
# Cost: read_dbc() and dbc_to_parquet() of the ~100 MB table that
# bench/read.R makes (packed with its CRC-32), verified against
# verify = FALSE, in one process, rounds alternating which goes first;
# then the real files of ../shared/datasus together.  Prints the median and
# range of the per-round ratios.
#
# Catch: each real file, one byte changed at random twelve times (ten in
# the compressed stream, two in the field descriptors), read with
# read_dbc(): how many copies are refused, read as the intact file, or read
# as a table that differs from it, with verification and without.  The
# last must be none with verification.
#
# Not a test: it asserts nothing.  Run from the package root after
# bench/read.R has made its table, with the package installed where R_LIBS
# points:
#   R_LIBS=/tmp/lib Rscript bench/checksum.R [rounds]
library(veltrano.mirok)
args <- commandArgs(trailingOnly = TRUE)
rounds <- if (length(args) >= 1) as.integer(args[1]) else 5L
dbc <- file.path("bench", "out", "read30-100MB.dbc")
if (!file.exists(dbc)) stop("run bench/read.R first: it makes ", dbc)
if (dbc_info(dbc)$checksum == "00000000") stop(dbc, " stores no checksum: make it again")
real <- list.files(file.path("..", "shared", "datasus"), "\\.dbc$", full.names = TRUE,
                   ignore.case = TRUE)
load <- function() sub(".*load average: ", "", system("uptime", intern = TRUE))
cat("load average at the start:", load(), "\n")

source(file.path("bench", "ratios.R"))

out <- tempfile("bench-checksum")
dir.create(out)
# force: every round converts, where a rerun would skip the outputs up to date.
convert <- function(files, verify) function() {
  suppressMessages(dbc_to_parquet(files, out, verify = verify, force = TRUE))
}
ratios("whole read, verified / unverified",
       function() read_dbc(dbc), function() read_dbc(dbc, verify = FALSE), rounds)
ratios("conversion, verified / unverified", convert(dbc, TRUE), convert(dbc, FALSE), rounds)
if (length(real) > 0L) {
  reads <- function(verify) function() for (f in real) read_dbc(f, verify = verify)
  ratios("real files read, verified / unverified", reads(TRUE), reads(FALSE), rounds)
  ratios("real files converted, verified / unverified", convert(real, TRUE), convert(real, FALSE),
         rounds)
}

# One byte of a copy changed; what read_dbc() makes of it.
outcome <- function(copy, intact, verify) {
  got <- tryCatch(suppressWarnings(read_dbc(copy, verify = verify)), error = function(e) NULL)
  if (is.null(got)) "refused" else if (identical(got, intact)) "same" else "differs"
}
if (length(real) > 0L) {
  set.seed(20)
  counts <- list(verified = c(refused = 0, same = 0, differs = 0))
  counts$unverified <- counts$verified
  copy <- tempfile(fileext = ".dbc")
  for (f in real) {
    intact <- read_dbc(f)
    info <- dbc_info(f)
    bytes <- readBin(f, "raw", file.size(f))
    stream <- sample(seq(info$header_length + 5, length(bytes)), 10)
    descriptors <- sample(seq(33, 32 + 32 * nrow(info$fields)), 2)
    for (at in c(stream, descriptors)) {
      changed <- bytes
      changed[at] <- as.raw(bitwXor(as.integer(changed[at]), sample.int(255, 1)))
      writeBin(changed, copy)
      for (way in names(counts)) {
        o <- outcome(copy, intact, way == "verified")
        counts[[way]][o] <- counts[[way]][o] + 1
      }
    }
  }
  for (way in names(counts)) {
    cat(sprintf("%d damaged copies of the real files, %s: %s\n", 12L * length(real), way,
                paste(names(counts[[way]]), counts[[way]], sep = " ", collapse = ", ")))
  }
}
cat("load average at the end:", load(), "\n")
