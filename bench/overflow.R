# What the count of numbers of asterisks (star_counts(), R/dbf_records.R)
# costs a read: read_dbc() of real files, with the count and with a peer
# that counts nothing put in its place, in one process, rounds alternating.
# Prints the ratio (with / without) per file: median and range over the
# rounds, and the load average.
#   R_LIBS=... Rscript bench/overflow.R [rounds] [files...]
args <- commandArgs(trailingOnly = TRUE)
rounds <- if (length(args)) as.integer(args[1]) else 5L
files <- if (length(args) > 1L) args[-1] else
  file.path("..", "shared", "datasus", c("RDPR2109.dbc", "DOMG2000.dbc", "DNSC2010.dbc"))
ns <- asNamespace("veltrano.mirok")
counting <- get("star_counts", ns)
silent <- function(bytes, keep, layout) numeric(layout$fields)
use <- function(fn) {
  unlockBinding("star_counts", ns)
  assign("star_counts", fn, ns)
  lockBinding("star_counts", ns)
}
time_read <- function(file) {
  gc()
  system.time(suppressWarnings(veltrano.mirok::read_dbc(file)))[["elapsed"]]
}
cat("load average:", system("uptime", intern = TRUE), "\n")
for (file in files) {
  time_read(file)  # warm the cache
  ratios <- numeric(rounds)
  for (r in seq_len(rounds)) {
    use(counting)
    with <- time_read(file)
    use(silent)
    without <- time_read(file)
    ratios[r] <- with / without
  }
  use(counting)
  cat(sprintf("%s: with / without the count, median %.3f (range %.3f-%.3f) over %d rounds\n",
              basename(file), stats::median(ratios), min(ratios), max(ratios), rounds))
}
cat("load average:", system("uptime", intern = TRUE), "\n")
