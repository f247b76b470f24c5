# A whole read and a whole conversion against what a user would write by
# hand: the pair dbc2dbf(x, t, verify = FALSE) then
# foreign::read.dbf(t, as.is = TRUE), which keeps deleted rows, leaves
# Latin-1 bytes unmarked and checks no checksum, and, for a conversion, the
# pair then nanoparquet::write_parquet().  Each side runs in a fresh R
# process, the two taking turns which goes first, round after round; each
# process loads the packages, then times its work alone (elapsed seconds,
# after a gc()), and GNU time gives its peak resident size.  Prints, for
# each case, the median and range of the per-round ratios of elapsed time,
# of CPU time (user and system, steadier on a busy machine) and of peak
# memory:
#   read_dbc() / pair, the ~100 MB table of bench/table.R, 1 % deleted
#   read_dbc() / pair, the same table with none deleted
#   read_dbc() / pair, the real files in ../shared/datasus, one process
#     reading them one after another
#   dbc_to_parquet() / pair + write_parquet(), the 1 % deleted table
#   dbc_to_parquet() / pair + write_parquet(), the real files
# Not a test: it asserts nothing.  The machine may be shared: the load
# average is printed at the start and the end.  Run from the package root,
# with the package installed where R_LIBS points:
#   g++ -O2 -o /tmp/dbc_pack tools/dbc_pack.cpp -lstorm
#   R_LIBS=/tmp/lib Rscript bench/whole.R /tmp/dbc_pack [rounds] [cases] [libs]
# where `cases` is a comma-separated subset of: deleted, plain, real,
# parquet-deleted, parquet-real ("-" for all).  With two library folders
# in `libs`, LIB_A:LIB_B, each case times the package's side installed in
# LIB_B against the same side installed in LIB_A, in place of the pair,
# the two taking turns as the pair does, and the ratios are B / A.
source(file.path("bench", "table.R"))
args <- commandArgs(trailingOnly = TRUE)
pack_program <- if (length(args) >= 1) args[1] else "/tmp/dbc_pack"
rounds <- if (length(args) >= 2) as.integer(args[2]) else 5L
cases <- if (length(args) >= 3 && args[3] != "-") strsplit(args[3], ",")[[1]] else
  c("deleted", "plain", "real", "parquet-deleted", "parquet-real")
libs <- if (length(args) >= 4) strsplit(args[4], ":", fixed = TRUE)[[1]]
if (!is.null(libs)) cat(sprintf("B = %s against A = %s\n", libs[2], libs[1]))
if (!file.exists("/usr/bin/time")) stop("/usr/bin/time is missing: apt-get install time")

load_average <- function() sub(".*load average: ", "", system("uptime", intern = TRUE))
cat("load average at the start:", load_average(), "\n")

deleted <- normalizePath(bench_deleted_table(100, pack_program)[["dbc"]])
plain <- normalizePath(bench_table(100, pack_program)[["dbc"]])
real <- normalizePath(list.files(file.path("..", "shared", "datasus"), pattern = "\\.dbc$",
                                 ignore.case = TRUE, full.names = TRUE))

# The code of one side: `work` run on each of `files`, timed as a whole.
side <- function(files, work) {
  paste0("suppressMessages({library(veltrano.mirok); library(foreign); library(nanoparquet)}); ",
         "files <- ", paste(deparse(files), collapse = ""), "; ",
         "out <- tempfile(fileext = '.parquet'); t <- tempfile(fileext = '.dbf'); gc(); ",
         "s <- system.time(for (x in files) {", work, "}); ",
         "cat(s[['elapsed']], s[['user.self']] + s[['sys.self']], '\\n')")
}
works <- list(
  read = "y <- read_dbc(x); rm(y)",
  read_pair = "dbc2dbf(x, t, verify = FALSE); y <- read.dbf(t, as.is = TRUE); unlink(t); rm(y)",
  parquet = "suppressMessages(dbc_to_parquet(x, out, force = TRUE))",
  parquet_pair = paste("dbc2dbf(x, t, verify = FALSE); y <- read.dbf(t, as.is = TRUE);",
                       "unlink(t); write_parquet(y, out); rm(y)")
)

# Elapsed seconds of the work and peak resident KiB of one fresh process,
# with the package of the library `lib` (NULL: where R_LIBS points).
run <- function(code, lib = NULL) {
  report <- tempfile()
  on.exit(unlink(report))
  said <- system2("/usr/bin/time", c("-f", "%M", "-o", report,
                                     file.path(R.home("bin"), "Rscript"), "-e", shQuote(code)),
                  stdout = TRUE, env = if (!is.null(lib)) paste0("R_LIBS=", shQuote(lib)))
  times <- as.numeric(strsplit(trimws(tail(said, 1)), " ")[[1]])
  c(seconds = times[1], cpu = times[2], kib = as.numeric(readLines(report)[1]))
}

compare <- function(label, files, ours, pair) {
  # With two libraries, ours with the second against ours with the first.
  mine <- function() run(side(files, works[[ours]]), libs[2])
  peer <- if (is.null(libs)) function() run(side(files, works[[pair]]))
          else function() run(side(files, works[[ours]]), libs[1])
  if (!is.null(libs)) label <- sub(" / pair( \\+ write_parquet)?", " B / A", label)
  figures <- vapply(seq_len(rounds), function(i) {
    if (i %% 2L == 1L) {
      a <- mine()
      b <- peer()
    } else {
      b <- peer()
      a <- mine()
    }
    c(a / b, a[["seconds"]], b[["seconds"]])
  }, c(seconds = 0, cpu = 0, kib = 0, ours = 0, pair = 0))
  span <- function(what) {
    sprintf("median %.3f range %.3f-%.3f", median(figures[what, ]), min(figures[what, ]),
            max(figures[what, ]))
  }
  cat(sprintf("%s\n  time %s; CPU time %s; peak memory %s; %.2f s / %.2f s (%d rounds)\n",
              label, span("seconds"), span("cpu"), span("kib"), median(figures["ours", ]),
              median(figures["pair", ]), rounds))
}

if ("deleted" %in% cases) compare("read_dbc / pair, 100 MB, 1 % deleted", deleted, "read", "read_pair")
if ("plain" %in% cases) compare("read_dbc / pair, 100 MB, none deleted", plain, "read", "read_pair")
if ("real" %in% cases && length(real)) {
  compare(sprintf("read_dbc / pair, %d real files", length(real)), real, "read", "read_pair")
}
if ("parquet-deleted" %in% cases) {
  compare("dbc_to_parquet / pair + write_parquet, 1 % del.", deleted, "parquet", "parquet_pair")
}
if ("parquet-real" %in% cases && length(real)) {
  compare(sprintf("dbc_to_parquet / pair + write_parquet, %d real", length(real)), real,
          "parquet", "parquet_pair")
}
cat("load average at the end:", load_average(), "\n")
