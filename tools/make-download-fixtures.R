# Makes the files that the local servers of the download tests serve, each
# table written by foreign::write.dbf and compressed by the independent
# encoder, with the CRC-32 of the whole DBF stored in the four bytes behind
# the header (little-endian), as the agency's files carry it:
#   dl-a.dbc, dl-b.dbc, dl-c.dbc  small intact files
#   dl-large.dbc                  an intact file of about 40 KB, for the
#                                 transfers that are cut, stalled or slow
#   dl-nocrc.dbc                  intact, but with four zero bytes where the
#                                 checksum goes
#   dl-badcrc.dbc                 decodes whole, but its stored checksum is
#                                 not that of its table: a damaged copy
#   dl-short.dbc                  dl-a.dbc cut 40 bytes before its end, as a
#                                 server's copy can be
#   dl-plain.dbf                  a plain DBF table, which a server may hold
#                                 under a .dbc name
#   dl-throttled.dbc              an intact file of about 90 KB, larger than
#                                 the 64 KB that vsftpd sends before its
#                                 anon_max_rate holds a transfer back
#   dl-rev1.dbc, dl-rev2.dbc      one table and its revision, one value
#                                 corrected, both intact and of the same
#                                 size, as the agency republishes a file
#
# Run from the package root (needs libstorm-dev and the CRAN package digest):
#   g++ -O2 -o /tmp/dbc_pack tools/dbc_pack.cpp -lstorm
#   Rscript tools/make-download-fixtures.R /tmp/dbc_pack
args <- commandArgs(trailingOnly = TRUE)
pack <- if (length(args)) args[1] else "/tmp/dbc_pack"
dir <- file.path("tests", "testthat", "fixtures", "download")
dir.create(dir, showWarnings = FALSE, recursive = TRUE)

bytes_of <- function(path) readBin(path, "raw", file.size(path))

make_table <- function(n) {
  data.frame(
    NUMERODO = sprintf("%08d", sample(1e7:9e7, n)),
    DTOBITO = format(as.Date("2019-01-01") + sample(0:364, n, replace = TRUE), "%d%m%Y"),
    SEXO = sample(c("1", "2"), n, replace = TRUE),
    CODMUNRES = sprintf("%06d", sample(110000:530000, n, replace = TRUE)),
    CAUSABAS = sample(c("I219", "J189", "C349", "E149", "X599"), n, replace = TRUE),
    stringsAsFactors = FALSE
  )
}

# The DBC file `out` of a table of `n` rows (or of `table`), holding `crc`
# ("true", "zero" or "wrong").
make_dbc <- function(n, out, crc = "true", table = make_table(n)) {
  dbf <- tempfile(fileext = ".dbf")
  on.exit(unlink(dbf))
  foreign::write.dbf(table, dbf)
  if (system2(pack, c(dbf, out)) != 0) stop("dbc_pack failed")
  value <- digest::digest(file = dbf, algo = "crc32", serialize = FALSE)
  value <- strtoi(substring(formatC(value, width = 8, flag = "0"), c(1, 5), c(4, 8)), 16L)
  stored <- c(value[2] %% 256, value[2] %/% 256, value[1] %% 256, value[1] %/% 256)
  if (crc == "zero") stored <- c(0, 0, 0, 0)
  if (crc == "wrong") stored[1] <- (stored[1] + 1) %% 256
  bytes <- bytes_of(out)
  header_length <- as.integer(bytes[9]) + 256L * as.integer(bytes[10])
  bytes[header_length + 1:4] <- as.raw(stored)
  writeBin(bytes, out)
}

set.seed(24)
make_dbc(30, file.path(dir, "dl-a.dbc"))
make_dbc(50, file.path(dir, "dl-b.dbc"))
make_dbc(70, file.path(dir, "dl-c.dbc"))
make_dbc(1800, file.path(dir, "dl-large.dbc"))
make_dbc(30, file.path(dir, "dl-nocrc.dbc"), crc = "zero")
make_dbc(30, file.path(dir, "dl-badcrc.dbc"), crc = "wrong")
a <- bytes_of(file.path(dir, "dl-a.dbc"))
writeBin(a[seq_len(length(a) - 40L)], file.path(dir, "dl-short.dbc"))
foreign::write.dbf(make_table(20), file.path(dir, "dl-plain.dbf"))
make_dbc(6000, file.path(dir, "dl-throttled.dbc"))
# The revision: the first record whose corrected sex leaves the size as it is.
set.seed(37)
table <- make_table(30)
make_dbc(0, file.path(dir, "dl-rev1.dbc"), table = table)
for (i in seq_len(nrow(table))) {
  revised <- table
  revised$SEXO[i] <- if (table$SEXO[i] == "1") "2" else "1"
  make_dbc(0, file.path(dir, "dl-rev2.dbc"), table = revised)
  if (file.size(file.path(dir, "dl-rev2.dbc")) == file.size(file.path(dir, "dl-rev1.dbc"))) break
}
stopifnot(file.size(file.path(dir, "dl-rev2.dbc")) == file.size(file.path(dir, "dl-rev1.dbc")))

for (f in list.files(dir, full.names = TRUE)) {
  cat(sprintf("%-45s %6d bytes\n", f, file.size(f)))
}
