# How time, peak memory and temporary disk grow from the ~100 MB
# mortality-like table of bench/table.R to one that decodes to more than
# 2^31 bytes, as the largest DATASUS files do.  For each of dbc_info(),
# read_dbc(n_max = 1000), read_dbc(col_select = three columns), a whole
# read_dbc() and dbc_to_parquet() into a fresh folder, on both tables, it
# runs a separate R process under GNU time (`/usr/bin/time -v`, Debian's
# package "time": apt-get install time) and prints its elapsed time and
# largest resident size, and the most disk that the process held in its
# temporary folder and in its output folder; then a table of the two side
# by side with the ratio big / 100 MB.  Not a test: it asserts nothing.
# The machine may be shared: the load average is printed at the start and
# the end.
#
# Each process gets a fresh empty folder as TMPDIR (and as the option
# veltrano.mirok.tmpdir, for a package that takes its temporary folder
# from there; otherwise the option does nothing) and a fresh empty output
# folder; a sampler in the background takes `du -sb` of both (hidden files
# included) every 0.2 s while the process runs, and once after it ends.
# A file that lives less than 0.2 s may be missed: the maxima are lower
# bounds.  "out max" counts the output itself: the temporary files a
# conversion keeps beside its output are "out max" less "out end".
#
# Each run also says what it got, as a time is worth little for a wrong
# table: the rows, and whether its last row (row 1000 with n_max; for the
# conversion, the Parquet file's last row, read back after the timing)
# holds in the three selected columns what the generator made there; and
# the size and start of anything the process wrote to stderr.
#
# The big table (by default 9.5 million records of 248 bytes, 2.36 GB
# decoded) is made once into bench/out/ (ignored by git) without holding it
# in memory: the header of foreign::write.dbf() of a small sample, then the
# records of one chunk at a time, each written by foreign::write.dbf() with
# a seed of its own and appended, then the record count put in the header.
# The independent encoder packs it; it reads the whole DBF into memory
# (its peak, printed, is about 2.5 times the DBF: 5.8 GB for 2.36 GB),
# which a 24 GB machine holds.  The DBF is then removed and the DBC kept
# for later runs.  The 100 MB table is bench_table(100), shared with the
# other benchmarks.
#
# Run from the package root, with the package installed where R_LIBS
# points (the child processes load it from there):
#   g++ -O2 -o /tmp/dbc_pack tools/dbc_pack.cpp -lstorm
#   R_LIBS=/tmp/lib Rscript bench/big.R /tmp/dbc_pack [records] [rounds] [only] [table] [libs]
# where `only`, a regular expression, keeps the operations whose names
# match it (e.g. "whole" for the whole read alone; "^$" makes the table and
# runs nothing); `records` "-" keeps the default.  `table` "text" takes the
# text-heavy table in place of the mortality-like one: make_text_table()
# of bench/table.R, 300,000 records of 355 bytes (27 of its 30 fields text,
# accented Latin-1 names, addresses, causes and remarks, most values
# distinct), 2,990 of them flagged deleted, written `records / 300000`
# times over (22 by default: 6.6 million records, 6,534,220 kept, 2.34 GB
# decoded), packed by the encoder as the other is.  `libs`, library folders
# separated by ":" (each with an installed version of the package, e.g. of
# two commits), runs the big table alone with each in turn, in fresh
# processes, and prints each one's medians and ranges:
#   Rscript bench/big.R /tmp/dbc_pack - 3 whole text /tmp/lib-old:/tmp/lib-new  With several rounds (the order of the two tables alternating) the
# figures are medians.  Making the big table took 30 minutes on a busy
# machine, half of it packing; a round takes 20 to 30 minutes.
source(file.path("bench", "table.R"))
args <- commandArgs(trailingOnly = TRUE)
pack_program <- if (length(args) >= 1) args[1] else "/tmp/dbc_pack"
text <- length(args) >= 5 && identical(args[5], "text")
records <- if (length(args) >= 2 && args[2] != "-") as.numeric(args[2]) else if (text) 6.6e6 else 9.5e6
rounds <- if (length(args) >= 3) as.integer(args[3]) else 1L
only <- if (length(args) >= 4) args[4] else ""
libs <- if (length(args) >= 6 && nzchar(args[6])) strsplit(args[6], ":", fixed = TRUE)[[1]] else
  character()
chunk <- 5e5
if (!file.exists("/usr/bin/time")) stop("/usr/bin/time is missing: apt-get install time")

load_average <- function() sub(".*load average: ", "", system("uptime", intern = TRUE))
cat("load average at the start:", load_average(), "\n")

small <- bench_table(100, pack_program)[["dbc"]]

# make_table() with the seed of one chunk in place of its own.
chunk_table <- function(n, seed) {
  maker <- make_table
  environment(maker) <- list2env(list(set.seed = function(s) base::set.seed(seed)),
                                 parent = environment(make_table))
  maker(n)
}

dbf_bytes <- function(table) {
  path <- tempfile(fileext = ".dbf")
  on.exit(unlink(path))
  foreign::write.dbf(table, path)
  readBin(path, "raw", file.size(path))
}
header_length <- function(bytes) readBin(bytes[9:10], "integer", size = 2L, endian = "little")

# GNU time's report of one process: elapsed seconds and peak resident bytes.
time_report <- function(lines) {
  value <- function(label) sub(".*: ", "", grep(label, lines, fixed = TRUE, value = TRUE)[1])
  clock <- as.numeric(strsplit(value("Elapsed (wall clock) time"), ":")[[1]])
  c(elapsed = sum(clock * 60^(rev(seq_along(clock)) - 1)),
    peak = as.numeric(value("Maximum resident set size (kbytes)")) * 1024)
}

# The packed DBC of a DBF written at `dbf`, kept as `big`; the DBF removed.
pack_big <- function(dbf, big) {
  log <- tempfile()
  part <- paste0(big, ".part")
  status <- system2("/usr/bin/time", c("-v", "-o", log, pack_program, dbf, part))
  if (status != 0) stop("dbc_pack failed on ", dbf)
  packed <- time_report(readLines(log))
  file.rename(part, big)
  cat(sprintf("dbc_pack: %.2f GB DBF to %.0f MB DBC in %.0f s, peak memory %.2f GB\n",
              file.size(dbf) / 1e9, file.size(big) / 1e6, packed[["elapsed"]],
              packed[["peak"]] / 1e9))
  unlink(c(dbf, log))
}

# The text-heavy table: make_text_table(300000) with 2,990 of its records
# (1 %, seed 2) flagged deleted, its records written `records / 300000`
# times over (22 times by default: 6.6 million records, 6,534,220 kept,
# 2.34 GB decoded).
text_base <- 3e5
text_deleted <- function() {
  set.seed(2)
  sort(sample.int(text_base, 2990))
}
make_text_big <- function(big) {
  if (records %% text_base != 0) stop("the text table's records are a multiple of ", text_base)
  bytes <- dbf_bytes(make_text_table(text_base))
  at <- header_length(bytes)
  width <- readBin(bytes[11:12], "integer", size = 2L, endian = "little")
  head <- bytes[seq_len(at)]
  head[5:8] <- writeBin(as.integer(records), raw(), size = 4L, endian = "little")
  body <- bytes[at + seq_len(text_base * width)]
  rm(bytes)
  body[(text_deleted() - 1) * width + 1] <- charToRaw("*")
  dbf <- sub("\\.dbc$", ".dbf", big)
  con <- file(dbf, "wb")
  writeBin(head, con)
  for (i in seq_len(records / text_base)) writeBin(body, con)
  writeBin(as.raw(0x1a), con)
  close(con)
  rm(body)
  invisible(gc())
  pack_big(dbf, big)
}

big <- file.path("bench", "out", sprintf(if (text) "big-text-%.0f.dbc" else "big-%.0f.dbc", records))
if (text && !file.exists(big)) make_text_big(big)
if (!file.exists(big)) {
  dbf <- sub("\\.dbc$", ".dbf", big)
  head <- dbf_bytes(chunk_table(1000, 1))
  head <- head[seq_len(header_length(head))]
  con <- file(dbf, "wb")
  writeBin(head, con)
  done <- 0
  while (done < records) {
    n <- min(chunk, records - done)
    bytes <- dbf_bytes(chunk_table(n, 100 + done / chunk))
    at <- header_length(bytes)
    # The same fields at the same widths as the header, or the records
    # would not line up with it.
    if (at != length(head) || !identical(bytes[-(1:32)][seq_len(at - 32)], head[-(1:32)])) {
      stop("a chunk's fields differ from the sample's: make it larger")
    }
    writeBin(bytes[-seq_len(at)], con)
    done <- done + n
  }
  close(con)
  rm(bytes)
  invisible(gc())
  con <- file(dbf, "r+b")
  seek(con, 4, rw = "write")
  writeBin(as.integer(records), con, size = 4L, endian = "little")
  close(con)
  width <- readBin(head[11:12], "integer", size = 2L, endian = "little")
  stopifnot(file.size(dbf) == length(head) + records * width)
  pack_big(dbf, big)
}

tables <- c(small = small, big = big)
decoded <- c(small = 0, big = 0)
for (name in names(tables)) {
  info <- veltrano.mirok::dbc_info(tables[[name]])
  decoded[[name]] <- info$header_length + info$records * info$record_length
  cat(sprintf("%-5s %s: %.0f records of %d bytes, %.0f bytes decoded (%s 2^31), DBC %.1f MB\n",
              name, tables[[name]], info$records, info$record_length, decoded[[name]],
              if (decoded[[name]] > 2^31) ">" else "<=", file.size(tables[[name]]) / 1e6))
}

# Row i of the three selected columns as ASCII text, the same in the
# child processes (which get its source) and here.
three <- c("DTOBITO", "MUNIC", "CAUSABAS")
row_code <- paste("function(x, i) iconv(paste(enc2utf8(vapply(x[i, three], as.character, '')),",
                  "collapse = '|'), 'UTF-8', 'ASCII', sub = 'Unicode')")
row_text <- eval(parse(text = row_code))
# Rows 1000 and last of each table as made.
expected <- local({
  x <- make_table(veltrano.mirok::dbc_info(small)$records)
  small_rows <- c(row_text(x, 1000), row_text(x, nrow(x)))
  if (text) {
    x <- make_text_table(text_base)[-text_deleted(), ]
    return(list(small = small_rows, big = c(row_text(x, 1000), row_text(x, nrow(x)))))
  }
  first <- row_text(chunk_table(min(chunk, records), 100), 1000)
  k <- ceiling(records / chunk) - 1
  x <- chunk_table(records - k * chunk, 100 + k)
  list(small = small_rows, big = c(first, row_text(x, nrow(x))))
})
invisible(gc())

# What each process runs on `file`, writing into `out`; a read prints its
# rows and its last row.
read_code <- function(read) {
  sprintf("three <- %s; row_text <- %s; x <- %s; cat(sprintf('rows: %%d; row: %%s\\n', nrow(x), row_text(x, nrow(x))))",
          paste(deparse(three), collapse = ""), row_code, read)
}
operations <- c(
  "dbc_info()" = "cat('records:', veltrano.mirok::dbc_info(file)$records, '\\n')",
  "read_dbc(n_max = 1000)" = read_code("veltrano.mirok::read_dbc(file, n_max = 1000)"),
  "read_dbc(col_select = 3)" = read_code("veltrano.mirok::read_dbc(file, col_select = three)"),
  "read_dbc() whole" = read_code("veltrano.mirok::read_dbc(file)"),
  "dbc_to_parquet()" = "cat('written:', file.size(veltrano.mirok::dbc_to_parquet(file, out)), 'bytes\\n')"
)
if (nzchar(only)) operations <- operations[grepl(only, names(operations))]

# The child runs with TMPDIR set to the fresh folder; the sampler takes
# both folders' sizes while it runs and once after.
runner <- tempfile(fileext = ".sh")
writeLines(c(
  'tmp=$1; out=$2; timelog=$3; samples=$4; log=$5; errors=$6; code=$7',
  'sizes() { a=$(du -sb "$tmp" 2>/dev/null | cut -f1); b=$(du -sb "$out" 2>/dev/null | cut -f1); echo "${a:-0} ${b:-0}"; }',
  '( while :; do sizes; sleep 0.2; done ) > "$samples" &',
  'sampler=$!',
  sprintf('TMPDIR="$tmp" /usr/bin/time -v -o "$timelog" %s -e "$code" > "$log" 2> "$errors"',
          file.path(R.home("bin"), "Rscript")),
  'status=$?',
  'kill $sampler; wait $sampler 2>/dev/null',
  'sizes >> "$samples"',
  'exit $status'
), runner)

measures <- c("elapsed s", "peak memory MB", "tmp max MB", "out max MB", "out end MB")
run <- function(operation, name, lib = NULL) {
  scratch <- tempfile("big-run-")
  tmp <- file.path(scratch, "tmp")
  out <- file.path(scratch, "out")
  dir.create(tmp, recursive = TRUE)
  dir.create(out)
  on.exit(unlink(scratch, recursive = TRUE))
  code <- sprintf("options(veltrano.mirok.tmpdir = '%s'); file <- '%s'; out <- '%s'; %s",
                  tmp, normalizePath(tables[[name]]), out, operations[[operation]])
  files <- file.path(scratch, c("time", "samples", "log", "errors"))
  status <- system2("bash", shQuote(c(runner, tmp, out, files, code)),
                    env = if (!is.null(lib)) paste0("R_LIBS=", shQuote(lib)))

  said <- trimws(tail(c("", readLines(files[3])), 1))
  got <- sub("^rows: [0-9]+; row: ", "", said[grepl("^rows: ", said)])
  written <- list.files(out, "\\.parquet$", full.names = TRUE)
  if (status == 0 && length(written) == 1L) {
    back <- nanoparquet::read_parquet(written, col_select = three)
    got <- row_text(back, nrow(back))
    rm(back)
    invisible(gc())
  }
  if (length(got) == 1L) {
    right <- expected[[name]][if (operation == "read_dbc(n_max = 1000)") 1L else 2L]
    said <- paste0(said, if (identical(got, right)) "; row as made" else
      paste0("; row NOT as made, which is ", right))
  }
  # stderr may be large: its size and its start.
  errors <- file.size(files[4])
  if (errors > 0) {
    start <- readChar(files[4], min(errors, 150), useBytes = TRUE)
    said <- sprintf("%s; stderr %.1f MB: %s", said, errors / 1e6, gsub("\\s+", " ", start))
  }
  if (status != 0) {
    cat(sprintf("  %-26s %-5s %sFAILED (status %d): %s\n", operation, name,
                if (is.null(lib)) "" else paste0(lib, " "), status, said))
    return(setNames(rep(NA_real_, length(measures)), measures))
  }
  sizes <- do.call(rbind, lapply(strsplit(readLines(files[2]), " "), as.numeric))
  t <- time_report(readLines(files[1]))
  figures <- setNames(c(t[["elapsed"]], t[["peak"]] / 1e6, max(sizes[, 1], na.rm = TRUE) / 1e6,
                        max(sizes[, 2], na.rm = TRUE) / 1e6, sizes[nrow(sizes), 2] / 1e6), measures)
  cat(sprintf("  %-26s %-5s %s%s; %s\n", operation, name, if (is.null(lib)) "" else paste0(lib, " "),
              paste(sprintf("%s %.2f", measures, figures), collapse = ", "), said))
  figures
}

# With libraries to compare, the big table alone, each operation run with
# each library in turn (the order alternating by round), and the medians
# and ranges of each, with the ratio of each library's medians to the
# first's.
if (length(libs)) {
  results <- array(NA_real_, c(rounds, length(operations), length(libs), length(measures)),
                   list(NULL, names(operations), libs, measures))
  for (i in seq_len(rounds)) {
    cat(sprintf("round %d, load average %s\n", i, load_average()))
    for (operation in names(operations)) {
      for (lib in if (i %% 2L == 1L) libs else rev(libs)) {
        results[i, operation, lib, ] <- run(operation, "big", lib)
      }
    }
  }
  cat(sprintf("\nthe big table, %s, medians [ranges] of %d rounds; ratio to %s\n",
              basename(big), rounds, libs[1]))
  for (operation in names(operations)) {
    for (m in measures[1:2]) {
      x <- results[, operation, , m, drop = FALSE]
      med <- apply(x, 3, median)
      cat(sprintf("%-26s %-15s %s\n", if (m == measures[1]) operation else "", m,
                  paste(sprintf("%s %.2f [%.2f-%.2f] (%.3f)", libs, med, apply(x, 3, min),
                                apply(x, 3, max), med / med[1]), collapse = "; ")))
    }
  }
  cat("load average at the end:", load_average(), "\n")
  quit(save = "no")
}

results <- array(NA_real_, c(rounds, length(operations), 2L, length(measures)),
                 list(NULL, names(operations), names(tables), measures))
for (i in seq_len(rounds)) {
  cat(sprintf("round %d, load average %s\n", i, load_average()))
  for (operation in names(operations)) {
    order <- if (i %% 2L == 1L) names(tables) else rev(names(tables))
    for (name in order) results[i, operation, name, ] <- run(operation, name)
  }
}

cat(sprintf("\nfigures, the big table %.1f times the 100 MB one decoded%s\n",
            decoded[["big"]] / decoded[["small"]],
            if (rounds > 1L) sprintf(", medians of %d rounds", rounds) else ""))
cat(sprintf("%-26s %-15s %10s %10s %10s\n", "", "", "100 MB", "big", "big/100MB"))
for (operation in names(operations)) {
  for (m in measures) {
    a <- median(results[, operation, "small", m])
    b <- median(results[, operation, "big", m])
    # Folders that stayed empty (a few KB of directory entries) have no ratio.
    ratio <- if (is.na(a) || is.na(b) || (grepl("MB$", m) && a < 0.1)) "-" else sprintf("%.2f", b / a)
    cat(sprintf("%-26s %-15s %10.2f %10.2f %10s\n",
                if (m == measures[1]) operation else "", m, a, b, ratio))
  }
}
cat("load average at the end:", load_average(), "\n")
