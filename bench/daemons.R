# What a call on daemons costs around its files: the wait for a
# connection, the probe of each daemon (package, inputs, output folders)
# and the proof of each output, against the package as it was before
# them.  Each round runs, in a fresh R process for each of two installed
# versions of the package (libraries A and B), dbc_check() and
# dbc_to_parquet(force = TRUE) of the real files of ../shared/datasus on two
# local daemons already running and warm; the order of A and B alternates
# by round.  Prints each round and the median and range of the per-round
# ratios A / B.  Not a test: it asserts nothing.  Run from the package root:
#   Rscript bench/daemons.R rounds LIB_A LIB_B [files]
# with [files] the number of smallest files taken (all by default): few
# small files show the cost per call, many the cost per file.
args <- commandArgs(trailingOnly = TRUE)
if (length(args) >= 3L && args[1] == "--child") {
  # The child: times the calls in its own library's version.
  library(veltrano.mirok)
  files <- strsplit(args[2], ",", fixed = TRUE)[[1]]
  folder <- args[3]
  mirai::daemons(2)
  while (mirai::info()[["connections"]] < 2L) Sys.sleep(0.05)
  mirai::everywhere(loadNamespace("veltrano.mirok"))[]
  invisible(dbc_check(files))
  check <- system.time(dbc_check(files))[["elapsed"]]
  convert <- system.time(suppressMessages(dbc_to_parquet(files, folder, force = TRUE)))
  mirai::daemons(0)
  cat(check, convert[["elapsed"]], "\n")
  quit(save = "no")
}
rounds <- as.integer(args[1])
libs <- args[2:3]
files <- list.files(file.path("..", "shared", "datasus"), "\\.dbc$", full.names = TRUE,
                    ignore.case = TRUE)
files <- normalizePath(files[order(file.size(files))])
if (length(args) >= 4L) files <- utils::head(files, as.integer(args[4]))
stopifnot(length(files) > 0L)
cat(sprintf("%d files, %.1f MB of DBC\n", length(files), sum(file.size(files)) / 1e6))
folder <- tempfile("bench-daemons")
dir.create(folder)
script <- normalizePath(sub("^--file=", "", grep("^--file=", commandArgs(), value = TRUE)))

run <- function(lib) {
  said <- system2(file.path(R.home("bin"), "Rscript"),
                  shQuote(c(script, "--child", paste(files, collapse = ","), folder)),
                  stdout = TRUE, env = paste0("R_LIBS=", lib))
  as.numeric(strsplit(trimws(said[length(said)]), " ")[[1]])
}

cat("load:", system("uptime", intern = TRUE), "\n")
r <- matrix(NA_real_, rounds, 2L, dimnames = list(NULL, c("dbc_check", "dbc_to_parquet")))
for (i in seq_len(rounds)) {
  if (i %% 2L == 1L) {
    a <- run(libs[1])
    b <- run(libs[2])
  } else {
    b <- run(libs[2])
    a <- run(libs[1])
  }
  r[i, ] <- a / b
  cat(sprintf("round %d: A %.3f %.3f s, B %.3f %.3f s\n", i, a[1], a[2], b[1], b[2]))
}
cat("load:", system("uptime", intern = TRUE), "\n")
for (j in colnames(r)) {
  cat(sprintf("%-16s A / B median %.3f  range %.3f-%.3f  (%d rounds)\n", j,
              stats::median(r[, j]), min(r[, j]), max(r[, j]), rounds))
}
unlink(folder, recursive = TRUE)
