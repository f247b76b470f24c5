# What an archive costs against each file's own types, in one process, on
# the eleven real files of ../shared/datasus: dbc_to_parquet() with
# types = "archive" into partition folders by state and year (the headers
# of all inputs and the footers in the folder read first, every slice
# made to hold the archive's types) against types = "file" into one
# folder; each first conversion into a fresh folder, and each rerun over
# outputs all up to date.  The order of the two alternates by round.
# Prints the median and range of the ratios archive / file, and the load
# average.  Not a test: it asserts nothing but that the reruns converted
# nothing.  Run from the package root, with the package installed where
# R_LIBS points:
#   R_LIBS=/tmp/lib Rscript bench/archive.R [rounds]
library(veltrano.mirok)
args <- commandArgs(trailingOnly = TRUE)
rounds <- if (length(args) >= 1) as.integer(args[1]) else 6L

files <- list.files(file.path("..", "shared", "datasus"), "\\.dbc$",
                    full.names = TRUE, ignore.case = TRUE)
if (length(files) == 0L) stop("no DBC files in ../shared/datasus")
load <- function() sub(".*load average: ", "", system("uptime", intern = TRUE))
source(file.path("bench", "ratios.R"))
quiet <- function(expr) suppressMessages(expr)

cat("load average at the start:", load(), "\n")
cat(sprintf("%d files, %.1f MB of DBC\n", length(files), sum(file.size(files)) / 1e6))
folders <- c(archive = tempfile("bench-archive"), file = tempfile("bench-file"))
fresh <- function(types) {
  folder <- folders[[types]]
  unlink(folder, recursive = TRUE)
  dir.create(folder)
  if (types == "archive") quiet(dbc_to_parquet(files, folder, partition = c("uf", "year")))
  else quiet(dbc_to_parquet(files, folder, types = "file"))
}
# A rerun writes nothing: an output rewritten would be newer than the
# stamp taken before the reruns.
rerun <- function(types) {
  folder <- folders[[types]]
  if (types == "archive") quiet(dbc_to_parquet(files, folder, partition = c("uf", "year")))
  else quiet(dbc_to_parquet(files, folder, types = "file"))
}
ratios("first conversion, archive / file", function() fresh("archive"), function() fresh("file"),
       rounds)
stamp <- Sys.time()
Sys.sleep(1)
ratios("rerun, all up to date, archive / file", function() rerun("archive"),
       function() rerun("file"), rounds)
written <- file.mtime(list.files(folders, "\\.parquet$", recursive = TRUE, full.names = TRUE))
if (any(written > stamp)) stop("a rerun converted files")
unlink(folders, recursive = TRUE)
cat("load average at the end:", load(), "\n")
