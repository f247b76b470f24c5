# Makes the fixtures of the tests of files off the happy path, in
# tests/testthat/fixtures:
#   bad-text.dbc       a web server's plain-text error page saved in place of
#                      the data, 82 bytes: two of its letters read as a
#                      header length would make it a cut download
#   bad-flipped.dbc    read-types.dbc, whole, with one bit of its compressed
#                      data flipped, found so that it decodes without an
#                      error of the decoder to fewer bytes than its header
#                      declares: a damaged file, not a cut one
#   read-overflow.dbf/.dbc
#                      numbers that overflowed their field, as dBASE writes
#                      them: IDADE (3 digits) holds *** in records 3 and 5,
#                      and in record 6, which is deleted; PESO (8 bytes, 2
#                      decimals) holds asterisks in record 2 and blanks (a
#                      value not given, read as NA in silence) in record 4;
#                      NOME holds a text *** in record 1.  Its header carries a date of
#                      its own, 2021-03-15, not the fixed date of shapelib
#                      (foreign::write.dbf), whose asterisks mean NA
#
# Run from the package root, with the package installed (bad-flipped.dbc is
# found by decoding) and the encoder of tools/make-read-fixtures.R:
#   g++ -O2 -o /tmp/dbc_pack tools/dbc_pack.cpp -lstorm
#   Rscript tools/make-edge-fixtures.R /tmp/dbc_pack
args <- commandArgs(trailingOnly = TRUE)
pack <- if (length(args)) args[1] else "/tmp/dbc_pack"
dir <- file.path("tests", "testthat", "fixtures")
bytes_of <- function(path) readBin(path, "raw", file.size(path))

page <- "The requested URL /pub/SIM/DOAC2000.dbc was not found on this server. Not Found.\r\n"
stopifnot(nchar(page) == 82L)
writeBin(charToRaw(page), file.path(dir, "bad-text.dbc"))

# The first bit flip in the compressed data that decodes, unverified, to
# fewer bytes than the header declares.
types <- bytes_of(file.path(dir, "read-types.dbc"))
header_length <- as.integer(types[9]) + 256L * as.integer(types[10])
expected <- header_length + 8 * 52
flipped <- file.path(dir, "bad-flipped.dbc")
dbf <- tempfile(fileext = ".dbf")
found <- FALSE
for (at in seq(header_length + 4L + 3L, length(types))) {
  for (bit in 2^(0:7)) {
    copy <- types
    copy[at] <- xor(copy[at], as.raw(bit))
    writeBin(copy, flipped)
    unlink(dbf)
    ok <- tryCatch({
      veltrano.mirok::dbc2dbf(flipped, dbf, verify = FALSE)
      TRUE
    }, error = function(e) FALSE)
    if (ok && file.size(dbf) < expected) {
      found <- TRUE
      break
    }
  }
  if (found) break
}
if (!found) stop("no bit flip decodes to a shorter table")

# Written byte by byte, as dBASE lays a table out: numbers right-aligned in
# their field, an overflow as asterisks that fill it.
u16 <- function(x) writeBin(as.integer(x), raw(), size = 2L, endian = "little")
u32 <- function(x) writeBin(as.integer(x), raw(), size = 4L, endian = "little")
descriptor <- function(name, type, length, decimals = 0L) {
  c(charToRaw(name), raw(11L - nchar(name)), charToRaw(type), raw(4),
    as.raw(c(length, decimals)), raw(14))
}
fields <- list(descriptor("ID", "N", 4L), descriptor("IDADE", "N", 3L),
               descriptor("PESO", "N", 8L, 2L), descriptor("NOME", "C", 4L))
records <- c("    1 25    3.50*** ", "    2105********ANA ", "    3***    1.25BIA ",
             "    4  7        CAIO", "    5***    2.00DUDA", "*   6***    4.00EVA ")
width <- nchar(records[1])
stopifnot(all(nchar(records) == width), width == 1L + 4L + 3L + 8L + 4L)
bytes <- c(as.raw(c(3, 121, 3, 15)), u32(length(records)), u16(32L * (length(fields) + 1L) + 1L),
           u16(width), raw(20), unlist(fields), as.raw(0x0d), charToRaw(paste(records, collapse = "")),
           as.raw(0x1a))
path <- file.path(dir, "read-overflow.dbf")
writeBin(bytes, path)
if (system2(pack, c(path, file.path(dir, "read-overflow.dbc"))) != 0) stop("dbc_pack failed")

for (f in file.path(dir, c("bad-text.dbc", "bad-flipped.dbc", "read-overflow.dbf",
                           "read-overflow.dbc"))) {
  cat(sprintf("%-40s %6d bytes\n", f, file.size(f)))
}
