# Peak memory (largest resident size, from GNU time) of an R process that
# converts a mortality-like table of about 100 MB decoded and one of about
# 400 MB with dbc_to_parquet(), against one that reads the 100 MB table
# with read_dbc().  The three commands take turns, round after round, and
# the script prints each one's median and range and the ratios of the
# medians.  Not a test: it asserts nothing.  Run from the package root,
# with the package installed where R_LIBS points:
#   g++ -O2 -o /tmp/dbc_pack tools/dbc_pack.cpp -lstorm
#   R_LIBS=/tmp/lib Rscript bench/memory.R /tmp/dbc_pack [rounds] [slice_size]
source(file.path("bench", "table.R"))
args <- commandArgs(trailingOnly = TRUE)
pack <- if (length(args) >= 1) args[1] else "/tmp/dbc_pack"
rounds <- if (length(args) >= 2) as.integer(args[2]) else 3L
slice <- if (length(args) >= 3) args[3] else "16e6"

small <- bench_table(100, pack)[["dbc"]]
large <- bench_table(400, pack)[["dbc"]]
info <- function(dbc) veltrano.mirok::dbc_info(dbc)
cat(sprintf("tables: %s %.0f records of %d bytes; %s %.0f records\n",
            small, info(small)$records, info(small)$record_length,
            large, info(large)$records))

out <- tempfile(fileext = ".parquet")
commands <- c(
  convert_100 = sprintf("veltrano.mirok::dbc_to_parquet('%s', '%s', slice_size = %s)",
                        small, out, slice),
  convert_400 = sprintf("veltrano.mirok::dbc_to_parquet('%s', '%s', slice_size = %s)",
                        large, out, slice),
  read_dbc_100 = sprintf("invisible(veltrano.mirok::read_dbc('%s'))", small)
)

# Peak resident size in MB of one R process running `expr`.
peak <- function(expr) {
  report <- tempfile()
  on.exit(unlink(c(report, out)))
  status <- system2("/usr/bin/time", c("-f", "%M", "-o", report, "Rscript", "-e",
                                       shQuote(expr)))
  if (status != 0) stop("failed: ", expr)
  as.numeric(readLines(report)[1]) / 1024
}

cat("load:", system("uptime", intern = TRUE), "\n")
mb <- matrix(NA_real_, rounds, length(commands), dimnames = list(NULL, names(commands)))
for (i in seq_len(rounds)) {
  for (name in names(commands)) mb[i, name] <- peak(commands[[name]])
}
cat("load:", system("uptime", intern = TRUE), "\n")
print(round(mb))
med <- apply(mb, 2, median)
cat(sprintf("peak MB, median [range]: %s\n",
            paste(sprintf("%s %.0f [%.0f-%.0f]", names(med), med, apply(mb, 2, min),
                          apply(mb, 2, max)), collapse = "; ")))
cat(sprintf("ratio convert_400 / convert_100: %.2f\n", med[["convert_400"]] / med[["convert_100"]]))
cat(sprintf("ratio convert_400 / read_dbc_100: %.2f\n", med[["convert_400"]] / med[["read_dbc_100"]]))
