# Makes the reader's test tables in tests/testthat/fixtures: small DBF files
# written by foreign::write.dbf, and DBC files made from them by the
# independent encoder.  The DBF files stay beside the DBC files as the
# tables the reader must give back.
#
#   read-types.dbf/.dbc   Latin-1 text, numbers, dates and logicals with
#                         missing values, ending in the usual 0x1A marker;
#                         in the DBC files made from it the field MUNICIPIO
#                         is spelt MUNICÍPIO in Latin-1, which foreign
#                         cannot read back as a name
#   read-deleted.dbc      read-types with records 2 and 5 marked deleted
#   read-empty.dbf/.dbc   the same fields, no records
#   read-other.dbf/.dbc   other fields, some shared with read-types, PESO
#                         whole numbers here and fractions there; its only
#                         Latin-1 byte is the last of the last record,
#                         which does not end on a multiple of four; its
#                         DBC file stores no checksum (four zero bytes),
#                         where every other DBC fixture stores its CRC-32
#   read-deleted-ends.dbf/.dbc
#                         read-types with records 1, 4, 5 and 8 marked
#                         deleted: at both ends and side by side
#   read-encodings.dbf/.dbc
#                         text as DATASUS writes it: JUSTIFICA in code page
#                         850 like the free text of hospital admissions
#                         (bytes in 0x80-0x9F), NOME in Latin-1 like CNES,
#                         CAIXA in code page 850 capitals, all of whose
#                         accented letters lie above 0x9F; the field
#                         DESCRICAO is spelt DESCRIÇÃO in code page 850
#   read-prefix.dbc       400 records, 8.9 KB decoded: two full 4096-byte
#                         windows of the decoder and a part; records
#                         deleted at the start, in runs and spread; NOME in
#                         Latin-1 but in code page 850 in the last records,
#                         so that the first records alone take another
#                         encoding than the whole table
#
# Run from the package root:
#   g++ -O2 -o /tmp/dbc_pack tools/dbc_pack.cpp -lstorm
#   Rscript tools/make-read-fixtures.R /tmp/dbc_pack
args <- commandArgs(trailingOnly = TRUE)
pack <- if (length(args)) args[1] else "/tmp/dbc_pack"
dir <- file.path("tests", "testthat", "fixtures")
dir.create(dir, showWarnings = FALSE, recursive = TRUE)

latin1 <- function(x) iconv(x, "UTF-8", "latin1")

write_dbf <- function(df, name, edit = identity) {
  path <- file.path(dir, paste0(name, ".dbf"))
  foreign::write.dbf(df, path)
  writeBin(edit(readBin(path, "raw", file.size(path))), path)
  path
}

# Packs the DBF after `edit` has changed its bytes, with its checksum
# unless `checksum` is FALSE.
pack_dbc <- function(dbf, name, edit = identity, checksum = TRUE) {
  edited <- tempfile(fileext = ".dbf")
  on.exit(unlink(edited))
  writeBin(edit(readBin(dbf, "raw", file.size(dbf))), edited)
  out <- file.path(dir, paste0(name, ".dbc"))
  if (system2(pack, c(if (!checksum) "--no-checksum", edited, out)) != 0) {
    stop("dbc_pack failed on ", dbf)
  }
  out
}

header_length <- function(bytes) as.integer(bytes[9]) + 256L * as.integer(bytes[10])
record_length <- function(bytes) as.integer(bytes[11]) + 256L * as.integer(bytes[12])

# Respells the field `from` as `to` (a name of the same length in UTF-8,
# written in `encoding`).
rename_field <- function(bytes, from, to, encoding) {
  name <- charToRaw(from)
  slots <- seq(33L, header_length(bytes) - 32L, by = 32L)
  at <- slots[vapply(slots, function(s) identical(bytes[s + seq_along(name) - 1L], name), NA)]
  bytes[at + seq_along(name) - 1L] <- charToRaw(iconv(to, "UTF-8", encoding))
  bytes
}

# MUNICIPIO becomes MUNICÍPIO in Latin-1, nine bytes like before.
latin1_field_name <- function(bytes) {
  rename_field(bytes, "MUNICIPIO", "MUNIC\u00cdPIO", "latin1")
}

mark_deleted <- function(bytes, records) {
  bytes[header_length(bytes) + (records - 1L) * record_length(bytes) + 1L] <- charToRaw("*")
  bytes
}

# "\u00c3\u00a9" is two Latin-1 characters whose bytes happen to be valid
# UTF-8: a reader that takes valid UTF-8 for text needing no conversion
# gets it wrong.
types <- data.frame(
  ID = 1:8,
  MUNICIPIO = latin1(c("S\u00e3o Paulo", "Bel\u00e9m", "Macei\u00f3", NA,
                       "Rio Branco", "Florian\u00f3polis", "\u00c3\u00a9", "Goi\u00e2nia")),
  CODIGO = c("A01", "B02", NA, "D04", "E05", "F06", "G07", "H08"),
  PESO = c(3.25, 1.5, NA, 2.75, 4, 0.5, 1.25, 2),
  NASC = as.Date(c("2000-01-31", "1999-12-01", NA, "2010-06-15",
                   "1985-03-03", "2021-02-28", "1970-01-01", "2004-02-29")),
  VIVO = c(TRUE, FALSE, NA, TRUE, TRUE, FALSE, TRUE, NA),
  stringsAsFactors = FALSE
)
types_dbf <- write_dbf(types, "read-types", function(b) c(b, as.raw(0x1a)))
pack_dbc(types_dbf, "read-types", latin1_field_name)
pack_dbc(types_dbf, "read-deleted", function(b) latin1_field_name(mark_deleted(b, c(2L, 5L))))
ends <- write_dbf(types, "read-deleted-ends", function(b) c(mark_deleted(b, c(1L, 4L, 5L, 8L)), as.raw(0x1a)))
pack_dbc(ends, "read-deleted-ends", latin1_field_name)
# foreign warns that the columns have no values to size them by.
empty <- suppressWarnings(write_dbf(types[0, ], "read-empty"))
pack_dbc(empty, "read-empty", latin1_field_name)

other <- data.frame(
  ID = 9:11,
  OBITO = as.Date(c("2020-05-01", "2021-07-09", NA)),
  CODIGO = c("X10", "Y11", "Z12"),
  PESO = c(3L, 4L, NA),
  LOCAL = latin1(c("Acre", "Bahia", "Amap\u00e1")),
  stringsAsFactors = FALSE
)
# Written as writers that store no checksum write it: four zero bytes.
pack_dbc(write_dbf(other, "read-other"), "read-other", checksum = FALSE)

cp850 <- function(x) iconv(x, "UTF-8", "CP850")
encodings <- data.frame(
  CODIGO = c("A1", "B2", "C3", "D4"),
  JUSTIFICA = cp850(c("MEMORANDO N\u00ba 18/2020", "SEM DOCUMENTO DE IDENTIFICA\u00c7\u00c3O",
                      "identifica\u00e7\u00e3o", "")),
  NOME = latin1(c("NASF N\u00ba1", "S\u00c3O PAULO", "Bel\u00e9m", "")),
  CAIXA = cp850(c("N\u00c3O EST\u00c1", "\u00cdNDIO", "AV\u00d3", "")),
  DESCRICAO = c("um", "dois", "tres", "quatro"),
  stringsAsFactors = FALSE
)
pack_dbc(write_dbf(encodings, "read-encodings"), "read-encodings", function(b) {
  rename_field(b, "DESCRICAO", "DESCRI\u00c7\u00c3O", "CP850")
})

set.seed(7)
prefix <- data.frame(
  ID = 1:400,
  NOME = latin1(sample(c("S\u00e3o Paulo", "Bel\u00e9m", "Macei\u00f3", "Natal", "Goi\u00e2nia",
                         "Recife"), 400, replace = TRUE)),
  CODIGO = sprintf("%06d", sample.int(999999, 400)),
  stringsAsFactors = FALSE
)
prefix$NOME[391:400] <- cp850("Cora\u00e7\u00e3o")
gone <- c(1:3, 60:70, seq(23L, 400L, by = 23L), 398:399)
pack_dbc(write_dbf(prefix, "read-prefix", function(b) mark_deleted(b, gone)), "read-prefix")
unlink(file.path(dir, "read-prefix.dbf"))
