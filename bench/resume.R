# What a rerun of dbc_to_parquet() over outputs that are all up to date
# costs against the first conversion, in one process: on the eleven real
# files of ../shared/datasus, and on the ~100 MB table that bench/read.R
# makes in bench/out/.  A folder converted once before the rounds is rerun;
# another is converted afresh each round; the order of the two alternates
# by round.  Prints the median and range of the ratios rerun / first
# conversion of the rounds, and the load average.  Not a test: it asserts nothing
# but that the reruns converted nothing.  Run from the package root, with
# the package installed where R_LIBS points:
#   R_LIBS=/tmp/lib Rscript bench/resume.R [rounds]
library(veltrano.mirok)
args <- commandArgs(trailingOnly = TRUE)
rounds <- if (length(args) >= 1) as.integer(args[1]) else 5L

archive <- list.files(file.path("..", "shared", "datasus"), "\\.dbc$",
                      full.names = TRUE, ignore.case = TRUE)
big <- file.path("bench", "out", "read30-100MB.dbc")
if (!file.exists(big)) stop(big, " is missing: run bench/read.R first, it makes it")
sets <- list(archive = archive, big = big)

load <- function() sub(".*load average: ", "", system("uptime", intern = TRUE))
source(file.path("bench", "ratios.R"))
said <- function(expr) {
  messages <- character()
  withCallingHandlers(expr, message = function(m) {
    messages <<- c(messages, conditionMessage(m))
    invokeRestart("muffleMessage")
  })
  messages
}

cat("load average at the start:", load(), "\n")
for (set in names(sets)) {
  files <- sets[[set]]
  cat(sprintf("%s: %d file%s, %.1f MB of DBC\n", set, length(files),
              if (length(files) == 1L) "" else "s", sum(file.size(files)) / 1e6))
  done <- tempfile("bench-resume-done")
  fresh <- tempfile("bench-resume-fresh")
  dir.create(done)
  dir.create(fresh)
  said(dbc_to_parquet(files, done))
  first <- function() {
    unlink(list.files(fresh, full.names = TRUE, all.files = TRUE, no.. = TRUE))
    said(dbc_to_parquet(files, fresh))
  }
  rerun <- function() {
    line <- said(dbc_to_parquet(files, done))
    if (!grepl("^\\S+ 0 files converted", line)) stop("the rerun converted files: ", line)
  }
  ratio <- ratios("  rerun / first", rerun, first, rounds)
  cat(sprintf("  rerun / first: median %.2f %%, range %.2f-%.2f %%\n",
              100 * stats::median(ratio), 100 * min(ratio), 100 * max(ratio)))
  unlink(c(done, fresh), recursive = TRUE)
}
cat("load average at the end:", load(), "\n")
