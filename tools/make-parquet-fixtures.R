# Makes the test table of dbc_to_parquet() in tests/testthat/fixtures: a DBC
# file whose twelve records, converted two or three at a time, put
# something awkward at the edges of the slices.
#
#   parquet-slices.dbc  records 1 and 2 deleted (the first slice of two
#                       holds nothing), 5 deleted (first of its slice of
#                       two), 8 (last of its slice) and 12 (the last record);
#                       Latin-1 text, fractions and missing values only in
#                       the later records, so a slice that decides types or
#                       encodings on its own records gets them wrong; the
#                       usual 0x1A after the records
#
# Run from the package root:
#   g++ -O2 -o /tmp/dbc_pack tools/dbc_pack.cpp -lstorm
#   Rscript tools/make-parquet-fixtures.R /tmp/dbc_pack
args <- commandArgs(trailingOnly = TRUE)
pack <- if (length(args)) args[1] else "/tmp/dbc_pack"
dir <- file.path("tests", "testthat", "fixtures")
dir.create(dir, showWarnings = FALSE, recursive = TRUE)

latin1 <- function(x) iconv(x, "UTF-8", "latin1")

slices <- data.frame(
  ID = 1:12,
  LOCAL = latin1(c("Acre", "Bahia", "Para", "Piaui", "Goias", "Ceara", "Amapa",
                   "Sergipe", "Maranh\u00e3o", "Paran\u00e1", "Cear\u00e1",
                   "Goi\u00e1s")),
  CODIGO = c("A01", "A02", "A03", "A04", "A05", "A06", "A07", "A08", "A09",
             NA, "A11", "A12"),
  PESO = c(3, 2, 4, 1, 5, 6, 2, 3, 4, 2.5, NA, 1.75),
  NASC = as.Date("2000-01-01") + c(0:10 * 31, NA),
  VIVO = c(TRUE, FALSE, TRUE, TRUE, FALSE, TRUE, TRUE, FALSE, NA, TRUE, FALSE, TRUE),
  stringsAsFactors = FALSE
)

dbf <- tempfile(fileext = ".dbf")
foreign::write.dbf(slices, dbf)
bytes <- readBin(dbf, "raw", file.size(dbf))
header <- as.integer(bytes[9]) + 256L * as.integer(bytes[10])
width <- as.integer(bytes[11]) + 256L * as.integer(bytes[12])
bytes[header + (c(1L, 2L, 5L, 8L, 12L) - 1L) * width + 1L] <- charToRaw("*")
writeBin(c(bytes, as.raw(0x1a)), dbf)
out <- file.path(dir, "parquet-slices.dbc")
if (system2(pack, c(dbf, out)) != 0) stop("dbc_pack failed")
unlink(dbf)
