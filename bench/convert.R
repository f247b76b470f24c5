# Times dbc_to_parquet() of the eleven real files of ../shared/datasus in
# one process, round after round in turn: in the session; on two local
# mirai daemons started and stopped within the timing, as for one batch;
# on two daemons already running (as over a long archive, where their
# start counts for little); and a plain loop of read_dbc() and
# nanoparquet::write_parquet().
# Prints each round, the medians with their ranges, and the ratios of the
# medians.  Not a test: it asserts nothing.  Run from the package root, with
# the package installed where R_LIBS points (the daemons load it from
# there):
#   R_LIBS=/tmp/lib Rscript bench/convert.R [rounds] [daemons]
library(veltrano.mirok)
args <- commandArgs(trailingOnly = TRUE)
rounds <- if (length(args) >= 1) as.integer(args[1]) else 5L
workers <- if (length(args) >= 2) as.integer(args[2]) else 2L

files <- list.files(file.path("..", "shared", "datasus"), "\\.dbc$",
                    full.names = TRUE, ignore.case = TRUE)
stopifnot(length(files) > 0L)
cat(sprintf("%d files, %.1f MB of DBC\n", length(files), sum(file.size(files)) / 1e6))

folder <- tempfile("bench-convert")
dir.create(folder)
fresh <- function() unlink(list.files(folder, full.names = TRUE))

ways <- list(
  session = function() dbc_to_parquet(files, folder),
  daemons = function() {
    mirai::daemons(workers)
    on.exit(mirai::daemons(0))
    dbc_to_parquet(files, folder)
  },
  running = function() dbc_to_parquet(files, folder),
  loop = function() {
    for (f in files) {
      out <- file.path(folder, sub("\\.[[:alnum:]]+$", ".parquet", basename(f)))
      nanoparquet::write_parquet(read_dbc(f), out)
    }
  }
)

cat("load:", system("uptime", intern = TRUE), "\n")
times <- matrix(NA_real_, rounds, length(ways), dimnames = list(NULL, names(ways)))
for (i in seq_len(rounds)) {
  for (way in names(ways)) {
    fresh()
    gc()
    if (way == "running") {
      mirai::daemons(workers)
      # connected, and each has loaded the package
      while (mirai::info()[["connections"]] < workers) Sys.sleep(0.05)
      mirai::everywhere(loadNamespace("veltrano.mirok"))[]
    }
    times[i, way] <- system.time(ways[[way]]())[["elapsed"]]
    if (way == "running") mirai::daemons(0)
  }
}
cat("load:", system("uptime", intern = TRUE), "\n")
print(round(times, 2))
med <- apply(times, 2, median)
cat(sprintf("median s [range]: %s\n",
            paste(sprintf("%s %.2f [%.2f-%.2f]", names(med), med, apply(times, 2, min),
                          apply(times, 2, max)), collapse = "; ")))
cat(sprintf("ratio session / %d daemons started for the batch: %.2f\n", workers,
            med[["session"]] / med[["daemons"]]))
cat(sprintf("ratio session / %d daemons already running: %.2f\n", workers,
            med[["session"]] / med[["running"]]))
cat(sprintf("ratio loop of read_dbc() + write_parquet() / session: %.2f\n",
            med[["loop"]] / med[["session"]]))
unlink(folder, recursive = TRUE)
