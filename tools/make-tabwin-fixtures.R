# Makes the tabulation-package fixtures in tests/testthat/fixtures/tabwin:
#
#   pkg/               a small package as the agency lays one out, its text
#                      in Latin-1 with CR LF line ends:
#     TESTE.DEF        a definition with every kind of line (; A ? I L C S
#                      X, and D G T, which a reader skips), one label on
#                      L, C and S lines with two conversions, a lookup
#                      table, a conversion the package lacks, a field no
#                      data has, a code running past the end of the record
#     CNV/sexo.cnv     later lines win (0-9 then 1 and 2,3); numbered out
#                      of line order; named CNV\SEXO.CNV by the definition
#     CNV/IDADE.CNV    a comment and leading spaces before the header;
#                      numeric ranges, width 3, read across COD_IDADE and
#                      IDADE ("4" and " 1" make 401)
#     CNV/IDADEC.CNV   the C line's shorter conversion of the same codes
#     CNV/MESES.CNV    numbers: "1" is the code 01
#     CNV/CID.CNV      L (text), subtotals (children pointing at their
#                      parent), ranges "A00 -A099", a trailing comma, the
#                      blank code, a label running into the codes' columns
#     CNV/PERM.CNV     F: bands by their upper limits
#     CNV/INSC.CNV     L, width 10: a range from the blank code, "-ZZZ..."
#     CNV/WIDE.CNV     the wide layout (N header) with a list holding the
#                      blank code between two codes
#     DBF/HOSP.dbf     a lookup table, CNES to NOMEFANT, a key twice (named
#                      DBF\HOSP.DBF)
#   bad/BAD.DEF        naming HEADER.CNV (a header that cannot be read) and
#                      CODES.CNV (a line whose codes cannot be read)
#   TSAC2101.dbf/.dbc  a table to label, its fields written as dBASE does
#   TSAC2102.dbc       the same, its records 2 and 5 marked deleted
#   pkg.zip            pkg/ stored in a ZIP; pkg-damaged.zip the same with
#                      one byte of a member changed; pkg-cut.zip cut short
#
# Run from the package root:
#   g++ -O2 -o /tmp/dbc_pack tools/dbc_pack.cpp -lstorm
#   Rscript tools/make-tabwin-fixtures.R /tmp/dbc_pack
args <- commandArgs(trailingOnly = TRUE)
pack <- if (length(args)) args[1] else "/tmp/dbc_pack"
dir <- file.path("tests", "testthat", "fixtures", "tabwin")
unlink(dir, recursive = TRUE)
for (d in c("pkg/CNV", "pkg/DBF", "bad/CNV")) dir.create(file.path(dir, d), recursive = TRUE)

write_latin1 <- function(lines, ...) {
  path <- file.path(dir, ...)
  text <- paste0(paste(lines, collapse = "\r\n"), "\r\n")
  writeBin(charToRaw(iconv(text, "UTF-8", "latin1")), path)
}

# A category line in the common layout: parent (columns 1-3), number
# (4-7), label (10-59), codes (61-).
cnv_line <- function(number, label, codes, parent = "") {
  sprintf("%3s%4s  %s %s", parent, number, fill(label, 50L), codes)
}

# sprintf() pads by bytes, and the labels are UTF-8 here.
fill <- function(x, width) paste0(x, strrep(" ", pmax(0L, width - nchar(x))))

write_latin1(c(";Tabela de teste", ";", "ADADOS\\TS*.DBC", "?\\TAB\\TS.HLP",
               "DDesconhecida  ,X", "GGrafico ,1", "TTitulo de teste",
               "IValor total   ,DIAS", "; variáveis",
               "XSexo          ,SEXO      ,1 ,CNV\\SEXO.CNV",
               "LFaixa etária  ,COD_IDADE ,1 ,CNV\\IDADE.CNV",
               "CFaixa etária  ,COD_IDADE ,1 ,CNV\\IDADEC.CNV",
               "SFaixa etária  ,COD_IDADE ,1 ,cnv\\idade.cnv",
               "CSexo (col)    ,SEXO      ,1 ,CNV\\SEXO.CNV",
               "SSexo (col)    ,SEXO      ,1 ,CNV\\SEXO.CNV",
               "XMês           ,DT_INTER  ,5 ,CNV\\MESES.CNV",
               "XPermanência   ,DIAS      ,2 ,CNV\\PERM.CNV",
               "LDiagnóstico   ,DIAG      ,1 ,CNV\\CID.CNV",
               "XInscrição     ,INSC      ,1 ,CNV\\INSC.CNV",
               "XMunicípio     ,MUNIC     ,1 ,CNV\\WIDE.CNV",
               "LHospital      ,CNES      ,NOMEFANT ,DBF\\HOSP.DBF   ",
               "SHospital      ,CNES      ,NAOHA ,DBF\\HOSP.DBF",
               "XFalta         ,SEXO      ,1 ,CNV\\FALTA.CNV",
               "XSem campo     ,NAOHA     ,1 ,CNV\\SEXO.CNV",
               "XFim           ,DIAG      ,3 ,CNV\\CID.CNV",
               "LCurta", ""), "pkg", "TESTE.DEF")

write_latin1(c("3 1", cnv_line(3, "Ignorado", "0-9"), cnv_line(1, "Masculino", "1"),
               cnv_line(2, "Feminino", "2,3")), "pkg", "CNV", "sexo.cnv")
write_latin1(c("; idade em anos, meses, dias", "   6  3",
               cnv_line(1, "< 1 ano", "100-311"), cnv_line(2, "1-4 anos", "401-404"),
               cnv_line(3, "5-14 anos", "405-414"), cnv_line(4, "15-49 anos", "415-449"),
               cnv_line(5, "50 anos e mais", "450-599"),
               cnv_line(6, "Ignorada", "000-099,312-400,600-999")), "pkg", "CNV", "IDADE.CNV")
write_latin1(c("2 3", cnv_line(1, "Menor de 15", "100-414"), cnv_line(2, "15 e mais", "415-599")),
             "pkg", "CNV", "IDADEC.CNV")
months <- c("Janeiro", "Fevereiro", "Março", "Abril", "Maio", "Junho", "Julho", "Agosto",
            "Setembro", "Outubro", "Novembro", "Dezembro")
write_latin1(c("12 2", cnv_line(1, months[1], "1"),
               cnv_line(2:12, months[-1], sprintf("%02d", 2:12))), "pkg", "CNV", "MESES.CNV")
write_latin1(c("5 4 L",
               cnv_line(1, "A00-A09 Doenças intestinais", "A00 -A099,"),
               cnv_line(2, "A00 Cólera", "A00 ,A000-A009", parent = 1),
               cnv_line(3, "A09 Diarreia", "A09 ,A090-A099,", parent = 1),
               sprintf("%7s  %s %s", 4, "B20-B24 Doença pelo vírus da imunodeficiência humana",
                       "B20 -B249"),
               cnv_line(5, "Não preenchido", "    ,   0,")), "pkg", "CNV", "CID.CNV")
write_latin1(c("4 4 F", cnv_line(1, "0 dias", "0000"), cnv_line(2, "1 a 7 dias", "0007"),
               cnv_line(3, "8 a 30 dias", "0030"), cnv_line(4, "31 dias e mais", "9999")),
             "pkg", "CNV", "PERM.CNV")
write_latin1(c("3 10 L", cnv_line(1, "Inscrita", "-ZZZZZZZZZZ"),
               cnv_line(2, "Não inscrita", "0000000000"),
               cnv_line(3, "Não preenchido", "          ,")), "pkg", "CNV", "INSC.CNV")
wide <- function(number, label, codes) sprintf("%9s  %s %s", number, fill(label, 100L), codes)
write_latin1(c("N 2 6 L", wide(1, "Capital", "120040"),
               wide(2, "Interior ou não informado", "120010,      ,120020")),
             "pkg", "CNV", "WIDE.CNV")

hosp <- data.frame(CNES = c("0000396", "0002534", "0002534"),
                   NOMEFANT = c("HOSPITAL A", "HOSPITAL B", "HOSPITAL B NOVO"),
                   stringsAsFactors = FALSE)
foreign::write.dbf(hosp, file.path(dir, "pkg", "DBF", "HOSP.DBF"))

write_latin1(c(";Definição com defeitos", "ADADOS\\TS*.DBC",
               "XCabeça  ,SEXO ,1 ,CNV\\HEADER.CNV", "XCódigos ,SEXO ,1 ,CNV\\CODES.CNV"),
             "bad", "BAD.DEF")
write_latin1(c("três 1", cnv_line(1, "Um", "1")), "bad", "CNV", "HEADER.CNV")
write_latin1(c("2 1", cnv_line(1, "Um", "1"), cnv_line(2, "Dois", "12-")),
             "bad", "CNV", "CODES.CNV")

# A DBF table written field by field as dBASE writes it: text
# left-aligned, numbers right-aligned.
write_dbf <- function(path, fields, rows, deleted = integer()) {
  n <- length(rows[[1L]])
  record <- 1L + sum(fields$length)
  header <- 32L + 32L * nrow(fields) + 1L
  start <- raw(32)
  start[1] <- as.raw(3)
  start[2:4] <- as.raw(c(121, 1, 31))
  start[5:8] <- writeBin(as.integer(n), raw(), size = 4, endian = "little")
  start[9:10] <- writeBin(as.integer(header), raw(), size = 2, endian = "little")
  start[11:12] <- writeBin(as.integer(record), raw(), size = 2, endian = "little")
  desc <- unlist(lapply(seq_len(nrow(fields)), function(i) {
    d <- raw(32)
    name <- charToRaw(fields$name[i])
    d[seq_along(name)] <- name
    d[12] <- charToRaw(fields$type[i])
    d[17] <- as.raw(fields$length[i])
    d[18] <- as.raw(fields$decimals[i])
    d
  }))
  body <- vapply(seq_len(n), function(r) {
    paste0(if (r %in% deleted) "*" else " ",
           paste(vapply(seq_along(rows), function(j) rows[[j]][r], ""), collapse = ""))
  }, "")
  stopifnot(all(nchar(body) == record))
  writeBin(c(start, desc, as.raw(0x0d), charToRaw(paste(body, collapse = "")), as.raw(0x1a)), path)
}

fields <- data.frame(
  name = c("SEXO", "COD_IDADE", "IDADE", "DT_INTER", "DIAS", "CNES", "INSC", "MUNIC", "DIAG"),
  type = c("C", "C", "N", "C", "N", "C", "C", "C", "C"),
  length = c(1, 1, 2, 8, 5, 7, 10, 6, 4), decimals = 0, stringsAsFactors = FALSE)
rows <- list(
  SEXO = c("1", "2", "3", "0", "2", "1"),
  COD_IDADE = c("4", "4", "2", "3", "4", " "),
  IDADE = c(" 1", "25", " 6", "10", "70", "  "),
  DT_INTER = c("20210115", "20210203", "20211231", "20210610", "20210101", "        "),
  DIAS = c("    0", "    3", "   10", "   45", "    7", "     "),
  CNES = c("0000396", "0002534", "9999999", "0000396", "0002534", "       "),
  INSC = c("1234567890", "0000000000", "          ", "ABC       ", "0000000000", "          "),
  MUNIC = c("120040", "120020", "999999", "      ", "120010", "120040"),
  DIAG = c("A001", "A09 ", "B201", "    ", "C50 ", "0   "))
dbf <- file.path(dir, "TSAC2101.dbf")
write_dbf(dbf, fields, rows)
if (system2(pack, c(dbf, file.path(dir, "TSAC2101.dbc"))) != 0) stop("dbc_pack failed")
deleted <- tempfile(fileext = ".dbf")
write_dbf(deleted, fields, rows, deleted = c(2L, 5L))
if (system2(pack, c(deleted, file.path(dir, "TSAC2102.dbc"))) != 0) stop("dbc_pack failed")

# A ZIP of stored members, each with its CRC-32 in its local header and in
# the central directory.
write_zip <- function(zip, root) {
  files <- sort(list.files(root, recursive = TRUE))
  u16 <- function(x) writeBin(as.integer(x), raw(), size = 2, endian = "little")
  u32 <- function(x) writeBin(as.integer(x), raw(), size = 4, endian = "little")
  crc <- function(b) {
    h <- digest::digest(b, algo = "crc32", serialize = FALSE)
    h <- paste0(strrep("0", 8 - nchar(h)), h)
    rev(as.raw(strtoi(substring(h, c(1, 3, 5, 7), c(2, 4, 6, 8)), 16L)))
  }
  local <- list()
  central <- list()
  offset <- 0
  for (f in files) {
    data <- readBin(file.path(root, f), "raw", file.size(file.path(root, f)))
    name <- charToRaw(f)
    common <- c(u16(20), u16(0), u16(0), u16(0), u16(0x5221), crc(data), u32(length(data)),
                u32(length(data)), u16(length(name)), u16(0))
    entry <- c(as.raw(c(0x50, 0x4b, 0x03, 0x04)), common, name, data)
    central[[f]] <- c(as.raw(c(0x50, 0x4b, 0x01, 0x02)), u16(20), common, u16(0), u16(0),
                      u16(0), u32(0), u32(offset), name)
    local[[f]] <- entry
    offset <- offset + length(entry)
  }
  cd <- unlist(central, use.names = FALSE)
  end <- c(as.raw(c(0x50, 0x4b, 0x05, 0x06)), u16(0), u16(0), u16(length(files)),
           u16(length(files)), u32(length(cd)), u32(offset), u16(0))
  writeBin(c(unlist(local, use.names = FALSE), cd, end), zip)
}
zip <- file.path(dir, "pkg.zip")
write_zip(zip, file.path(dir, "pkg"))
bytes <- readBin(zip, "raw", file.size(zip))
damaged <- bytes
at <- grepRaw("Masculino", bytes)
damaged[at] <- as.raw(0x6d)
writeBin(damaged, file.path(dir, "pkg-damaged.zip"))
writeBin(bytes[seq_len(length(bytes) %/% 2)], file.path(dir, "pkg-cut.zip"))
