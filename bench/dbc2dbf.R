# Times dbc2dbf() against the bare native routine it wraps, on the real DBC
# files of ../shared/datasus, in one process with the two alternating round
# by round, and prints the ratio of the medians per file.  The difference is
# what the checks, the look at the input and the temporary file beside the
# output cost.  With "fresh" the output is removed before each call (as in
# read_dbc(), which converts into a new temporary file); otherwise each call
# replaces the output of the one before.  Not a test: it asserts nothing.
#
# Run from the package root, with the package installed where R_LIBS points:
#   R_LIBS=/tmp/lib-NAME Rscript bench/dbc2dbf.R [rounds] [fresh]
library(veltrano.mirok)
args <- commandArgs(trailingOnly = TRUE)
rounds <- if (length(args) >= 1) as.integer(args[1]) else 15L
fresh <- length(args) >= 2 && args[2] == "fresh"

files <- list.files(file.path("..", "shared", "datasus"), "\\.dbc$", full.names = TRUE)
if (length(files) == 0L) stop("no DBC files in ../shared/datasus")
out <- tempfile(fileext = ".dbf")
routine <- function(input, output) {
  .C("dbc2dbf", input, output, PACKAGE = "veltrano.mirok")
}
elapsed <- function(f, input) {
  if (fresh) unlink(out)
  gc(FALSE)
  system.time(f(input, out))[["elapsed"]]
}

cat(sprintf("output %s each call\n", if (fresh) "new for" else "replaced by"))
cat(sprintf("load average: %s\n", paste(readLines("/proc/loadavg", warn = FALSE), collapse = "")))
cat(sprintf("%-14s %9s %11s %11s %7s\n", "file", "bytes", "routine ms", "dbc2dbf ms", "ratio"))
ratios <- numeric()
for (file in files) {
  times <- matrix(NA_real_, rounds, 2L, dimnames = list(NULL, c("routine", "dbc2dbf")))
  for (i in seq_len(rounds)) {
    # Alternate which goes first, so that neither always meets a warm cache.
    if (i %% 2L == 0L) {
      times[i, "routine"] <- elapsed(routine, file)
      times[i, "dbc2dbf"] <- elapsed(dbc2dbf, file)
    } else {
      times[i, "dbc2dbf"] <- elapsed(dbc2dbf, file)
      times[i, "routine"] <- elapsed(routine, file)
    }
  }
  med <- apply(times, 2L, median)
  ratios[basename(file)] <- med[["dbc2dbf"]] / med[["routine"]]
  cat(sprintf("%-14s %9.0f %11.1f %11.1f %7.2f\n", basename(file), file.size(file),
              1000 * med[["routine"]], 1000 * med[["dbc2dbf"]], ratios[basename(file)]))
}
cat(sprintf("median ratio dbc2dbf / routine: %.2f (range %.2f to %.2f)\n",
            median(ratios), min(ratios), max(ratios)))
unlink(out)
