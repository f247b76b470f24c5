# Times read_dbc() against foreign::read.dbf() of the DBF that a DBC file
# decodes to, in one process, rounds alternating which goes first, and
# prints the median and range of the per-round ratios:
#   whole read / foreign alone, a ~100 MB table with 1 % of records deleted
#   whole read / foreign alone, the same table with none deleted
#   col_select of 3 of its 30 columns / whole read
#   n_max = 1000 / whole read
#   n_max = 1000 on a table 4x larger / the same on the ~100 MB table
#   whole read in slices, as an interactive session reads it for its
#     progress bar (slices of the default size, at most a tenth of the
#     table) / in one pass
# then the peak resident memory of separate R processes (/usr/bin/time -v),
# whole read / foreign alone, in one pass and in slices (the process that
# reads in slices loads cli, for its bar), and, where ../shared/datasus holds real DBC
# files, each of them whole and with three columns.  Not a test: it asserts
# nothing.  The machine may be shared: quote medians with `uptime`.
#
# The table is shaped like a mortality file: fixed-width records of codes,
# dates as text, Latin-1 place names, fields often blank, and numbers.  It
# is made once into bench/out/ (ignored by git) and packed by the
# independent encoder; the table 4x larger is its records four times over
# (only its DBC file is kept).  Run from the package root, with the package
# installed where R_LIBS points:
#   g++ -O2 -o /tmp/dbc_pack tools/dbc_pack.cpp -lstorm
#   R_LIBS=/tmp/lib Rscript bench/read.R /tmp/dbc_pack [megabytes] [rounds]
library(veltrano.mirok)
args <- commandArgs(trailingOnly = TRUE)
pack_program <- if (length(args) >= 1) args[1] else "/tmp/dbc_pack"
megabytes <- if (length(args) >= 2) as.numeric(args[2]) else 100
rounds <- if (length(args) >= 3) as.integer(args[3]) else 5L

out <- file.path("bench", "out")
dir.create(out, showWarnings = FALSE)
dbf <- file.path(out, sprintf("read30-%gMB.dbf", megabytes))
dbc <- sub("\\.dbf$", ".dbc", dbf)
dbf_deleted <- sub("\\.dbf$", "-deleted.dbf", dbf)
dbc_deleted <- sub("\\.dbf$", ".dbc", dbf_deleted)
dbc_4x <- file.path(out, sprintf("read30-%gMB-4x.dbc", megabytes))

make_table <- function(n) {
  set.seed(1)
  pick <- function(values, prob = NULL) sample(values, n, replace = TRUE, prob = prob)
  blank <- function(x, share) replace(x, runif(n) < share, "")
  day <- function(from) format(as.Date(from) + pick(0:364), "%d%m%Y")
  places <- iconv(c("S\u00e3o Paulo", "Bel\u00e9m", "Macei\u00f3", "Goi\u00e2nia",
                    "Florian\u00f3polis", "Cuiab\u00e1", "Rio Branco", "Jo\u00e3o Pessoa",
                    "Aracaju", "Vit\u00f3ria", "Po\u00e7os de Caldas", "Uberl\u00e2ndia",
                    "Ribeir\u00e3o Preto", "Cama\u00e7ari", "Juiz de Fora"), "UTF-8", "latin1")
  causes <- sprintf("%s%03d", pick(LETTERS[1:20]), pick(0:999))
  data.frame(
    NUMERODO = sprintf("%08d", sample.int(9e7, n) + 1e7),
    TIPOBITO = pick(c("1", "2"), c(0.03, 0.97)),
    DTOBITO = day("2019-01-01"),
    HORAOBITO = blank(sprintf("%02d%02d", pick(0:23), pick(0:59)), 0.2),
    NATURAL = blank(sprintf("8%02d", pick(11:53)), 0.4),
    DTNASC = blank(day("1930-01-01"), 0.05),
    IDADE = sprintf("4%02d", pick(0:99)),
    SEXO = pick(c("1", "2", "0"), c(0.55, 0.44, 0.01)),
    RACACOR = pick(c("1", "2", "3", "4", "5", ""), c(0.4, 0.1, 0.01, 0.4, 0.01, 0.08)),
    ESTCIV = pick(c("1", "2", "3", "4", "5", "9", "")),
    ESC = pick(c("1", "2", "3", "4", "5", "9", "")),
    OCUP = blank(sprintf("%06d", pick(1e5:999999)), 0.5),
    CODMUNRES = sprintf("%06d", pick(110000:530000)),
    MUNIC = pick(places),
    LOCOCOR = pick(c("1", "2", "3", "4", "5", "9"), c(0.6, 0.1, 0.2, 0.05, 0.04, 0.01)),
    CODESTAB = blank(sprintf("%07d", pick(2e6:2.1e6)), 0.3),
    LINHAA = sprintf("*%s", causes),
    LINHAB = blank(sprintf("*%s", pick(causes)), 0.4),
    LINHAII = blank(sprintf("*%s", pick(causes)), 0.7),
    CAUSABAS = causes,
    ASSISTMED = pick(c("1", "2", "9", "")),
    NECROPSIA = pick(c("1", "2", "9", "")),
    PESO = round(runif(n, 500, 4500)),
    QTDFILVIVO = pick(c(0:12, NA)),
    QTDFILMORT = pick(c(0:5, NA)),
    CODMUNOCOR = sprintf("%06d", pick(110000:530000)),
    DTATESTADO = blank(day("2019-01-01"), 0.1),
    ESCMAE = pick(c("1", "2", "3", "4", "5", "9", "")),
    SEMAGESTAC = blank(sprintf("%02d", pick(20:42)), 0.8),
    ATESTANTE = pick(c("1", "2", "3", "4", "5", "")),
    stringsAsFactors = FALSE
  )
}

pack <- function(from, to) if (system2(pack_program, c(from, to)) != 0) stop("dbc_pack failed")
if (!file.exists(dbc_deleted)) {
  sample_dbf <- tempfile(fileext = ".dbf")
  foreign::write.dbf(make_table(1000), sample_dbf)
  width <- dbc_info(sample_dbf)$record_length
  unlink(sample_dbf)
  foreign::write.dbf(make_table(round(megabytes * 1e6 / width)), dbf)
  pack(dbf, dbc)
  # 1 % of the records flagged deleted, spread at random
  bytes <- readBin(dbf, "raw", file.size(dbf))
  info <- dbc_info(dbf)
  set.seed(2)
  gone <- sort(sample.int(info$records, round(info$records / 100)))
  bytes[info$header_length + (gone - 1) * info$record_length + 1] <- charToRaw("*")
  writeBin(bytes, dbf_deleted)
  rm(bytes)
  pack(dbf_deleted, dbc_deleted)
}
if (!file.exists(dbc_4x)) {
  info <- dbc_info(dbf)
  body <- info$records * info$record_length
  bytes <- readBin(dbf, "raw", info$header_length + body)
  head <- bytes[seq_len(info$header_length)]
  head[5:8] <- writeBin(as.integer(4 * info$records), raw(), size = 4L, endian = "little")
  dbf_4x <- tempfile(fileext = ".dbf")
  con <- file(dbf_4x, "wb")
  writeBin(head, con)
  for (i in 1:4) writeBin(bytes[-seq_len(info$header_length)], con)
  writeBin(as.raw(0x1a), con)
  close(con)
  rm(bytes)
  pack(dbf_4x, dbc_4x)
  unlink(dbf_4x)
}
info <- dbc_info(dbc)
cat(sprintf("table: %.0f records of %d bytes, %d fields, DBF %.1f MB, DBC %.1f MB\n",
            info$records, info$record_length, nrow(info$fields),
            file.size(dbf) / 1e6, file.size(dbc) / 1e6))
cat("load average at the start:", sub(".*load average: ", "", system("uptime", intern = TRUE)), "\n")

source(file.path("bench", "ratios.R"))

three <- c("DTOBITO", "MUNIC", "CAUSABAS")
ratios("whole read / foreign alone, 1 % deleted",
       function() read_dbc(dbc_deleted), function() foreign::read.dbf(dbf_deleted, as.is = TRUE), rounds)
ratios("whole read / foreign alone, none deleted",
       function() read_dbc(dbc), function() foreign::read.dbf(dbf, as.is = TRUE), rounds)
ratios("col_select of 3 of 30 columns / whole read",
       function() read_dbc(dbc, col_select = three), function() read_dbc(dbc), rounds)
ratios("n_max = 1000 / whole read",
       function() read_dbc(dbc, n_max = 1000), function() read_dbc(dbc), rounds)
# A peek takes milliseconds: each timing is of ten.
peeks <- function(file) function() for (i in 1:10) read_dbc(file, n_max = 1000)
ratios("n_max = 1000, table 4x larger / ~100 MB table", peeks(dbc_4x), peeks(dbc), rounds)
# The bar is set up and updated as in an interactive session, never drawn.
in_slices <- function(file) {
  old <- options(rlang_interactive = TRUE, cli.progress_show_after = 1e6)
  on.exit(options(old))
  suppressMessages(read_dbc(file))
}
ratios("whole read, in slices / one pass",
       function() in_slices(dbc), function() read_dbc(dbc), rounds)

# Where the time beside the parse goes, one whole read of each table taken
# apart: decoding, the pass over the records (deletion flags, bytes above
# 0x7F), and the parse (foreign's, the deleted records dropped, the text
# converted).
ns <- asNamespace("veltrano.mirok")
steps <- function(file) {
  decode <- seconds(tab <- ns$open_table(file, ns$read_settings(options = ns$call_options())))
  on.exit(ns$table_close(tab))
  pass <- seconds(found <- ns$first_pass(tab))
  parse <- seconds(ns$parse_slice(tab, found$slices[[1]], found$encodings))
  c(decode = decode, pass = pass, parse = parse)
}
for (file in c(dbc, dbc_deleted)) {
  s <- vapply(seq_len(3L), function(i) steps(file), c(decode = 0, pass = 0, parse = 0))
  m <- apply(s, 1, median)
  cat(sprintf("%-52s decode %.3f s, pass %.3f s, parse %.3f s (medians of 3)\n",
              paste("steps of", basename(file)), m[["decode"]], m[["pass"]], m[["parse"]]))
}

# Peak resident memory of separate processes, in turn.
peak_kib <- function(code) {
  log <- tempfile()
  on.exit(unlink(log))
  system2("/usr/bin/time", c("-v", file.path(R.home("bin"), "Rscript"), "-e", shQuote(code)),
          stdout = FALSE, stderr = log)
  line <- grep("Maximum resident set size", readLines(log), value = TRUE)
  as.numeric(sub(".*: ", "", line))
}
if (file.exists("/usr/bin/time")) {
  libs <- sprintf(".libPaths(c(%s)); ", paste(deparse(.libPaths()), collapse = ""))
  sliced <- paste("options(rlang_interactive = TRUE, cli.progress_show_after = 1e6);",
                  "x <- suppressMessages(veltrano.mirok::read_dbc('%s'))")
  memory <- t(vapply(seq_len(3L), function(i) {
    c(read_dbc = peak_kib(paste0(libs, sprintf("x <- veltrano.mirok::read_dbc('%s')", dbc))),
      sliced = peak_kib(paste0(libs, sprintf(sliced, dbc))),
      foreign = peak_kib(paste0(libs, sprintf("x <- foreign::read.dbf('%s', as.is = TRUE)", dbf))))
  }, c(read_dbc = 0, sliced = 0, foreign = 0)))
  for (how in c("read_dbc", "sliced")) {
    r <- memory[, how] / memory[, "foreign"]
    cat(sprintf("%-52s median %.3f  range %.3f-%.3f  (%.0f / %.0f MiB)\n",
                paste("peak memory,", if (how == "sliced") "read in slices" else "whole read",
                      "/ foreign alone"), median(r), min(r), max(r),
                median(memory[, how]) / 1024, median(memory[, "foreign"]) / 1024))
  }
}

# Real files: whole against foreign alone, three columns against whole.
real <- list.files(file.path("..", "shared", "datasus"), pattern = "\\.dbc$",
                   ignore.case = TRUE, full.names = TRUE)
for (file in real) {
  decoded <- tempfile(fileext = ".dbf")
  dbc2dbf(file, decoded)
  fields <- dbc_info(file)$fields$name
  pick <- fields[unique(round(c(1, length(fields) / 2, length(fields))))]
  w <- ratios(sprintf("%s whole / foreign", basename(file)),
              function() read_dbc(file), function() foreign::read.dbf(decoded, as.is = TRUE), rounds)
  s <- ratios(sprintf("%s 3 columns / whole", basename(file)),
              function() read_dbc(file, col_select = pick), function() read_dbc(file), rounds)
  unlink(decoded)
}
cat("load average at the end:", sub(".*load average: ", "", system("uptime", intern = TRUE)), "\n")
