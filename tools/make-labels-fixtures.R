# Makes the fixtures of labels beyond a definition in
# tests/testthat/fixtures/labels: conversions read on their own, packages
# that hold only conversions, files of two layouts, and what a server may
# send in place of a ZIP.  Text in Latin-1 with CR LF line ends.
#
#   br/                 a package of conversions alone, as the agency's
#                       territorial ones come (no definition):
#     br_regsaud.cnv    6-digit municipality codes to health regions;
#                       the label of region 12004 fills the columns up to
#                       the codes' (51 characters), its codes right after
#     br_macsaud.cnv    the same codes to macro-regions, by one range
#     CNV/br_uf.cnv     2-digit state codes to states, in a folder
#     tabelas/MUNIC.DBF a lookup table: CODMUN to NOME (Latin-1 names)
#   br_cnv.zip          br/ in a ZIP; ac_cnv.zip a state's: ac_regsaud.cnv
#   page.zip, text.zip  an HTML error page and a text one, named as ZIPs
#   months/MES.CNV      months 01-12, a package of one conversion
#   bad/TAB.CNV         a line with a tab between its label and its code
#   bad/SHIFT.CNV       a line whose code stands in the label's columns
#   DOAC2000.dbc        deaths, CODMUNRES of 7 digits (the 6 and a check
#                       digit); no field ESC
#   DOAC2019.dbc        deaths, CODMUNRES of 6 digits, and ESC
#   TSAC2001.dbc        named as the files of the tabulation fixtures'
#                       definition (TS*.DBC), without its fields DIAG and
#                       MUNIC: an older layout
#
# Run from the package root:
#   g++ -O2 -o /tmp/dbc_pack tools/dbc_pack.cpp -lstorm
#   Rscript tools/make-labels-fixtures.R /tmp/dbc_pack
args <- commandArgs(trailingOnly = TRUE)
pack <- if (length(args)) args[1] else "/tmp/dbc_pack"
dir <- file.path("tests", "testthat", "fixtures", "labels")
unlink(dir, recursive = TRUE)
for (d in c("br/CNV", "br/tabelas", "ac", "bad", "months")) dir.create(file.path(dir, d), recursive = TRUE)
source(file.path("tools", "fixture-dbf.R"))

write_latin1 <- function(lines, ...) {
  text <- paste0(paste(lines, collapse = "\r\n"), "\r\n")
  writeBin(charToRaw(iconv(text, "UTF-8", "latin1")), file.path(dir, ...))
}
# A category line: number in columns 4-7, label from 10, codes from 61.
fill <- function(x, width) paste0(x, strrep(" ", pmax(0L, width - nchar(x))))
cnv_line <- function(number, label, codes) sprintf("%7s  %s %s", number, fill(label, 50L), codes)

glued <- "12004 Regi\u00e3o de Sa\u00fade dos Vales do Iaco e do Acre I"
stopifnot(nchar(glued) == 51L)
write_latin1(c("4 6",
               cnv_line(1, "12001 Alto Acre", "120001,120005"),
               cnv_line(1, "12001 Alto Acre", "120010"),
               cnv_line(2, "12002 Baixo Acre e Purus", "120020,120040"),
               cnv_line(3, "12003 Juru\u00e1 e Tarauac\u00e1/Envira", "120030-120035"),
               sprintf("%7s  %s%s", 4, glued, "120050")), "br", "br_regsaud.cnv")
write_latin1(c("2 6", cnv_line(1, "1201 Macrorregi\u00e3o do Acre", "120001-120099"),
               cnv_line(2, "4101 Macrorregi\u00e3o Leste", "410001-410099")), "br", "br_macsaud.cnv")
write_latin1(c("3 2", cnv_line(1, "Rond\u00f4nia", "11"), cnv_line(2, "Acre", "12"),
               cnv_line(3, "Paran\u00e1", "41")), "br", "CNV", "br_uf.cnv")
# The accented letters stand as {, } and | until the records are written,
# then take their Latin-1 bytes, one each, so the fields keep their widths.
table <- dbf_bytes(fields(CODMUN = c("C", 6), NOME = c("C", 20)),
                   list(c("120001", "120010", "120040", "120030"),
                        c("Acrel{ndia", "Brasil}ia", "Rio Branco", "Feij|")))
records <- seq_along(table) > 32L * 3L + 1L
for (k in list(c("{", "e2"), c("}", "e9"), c("|", "f3"))) {
  table[records & table == charToRaw(k[1])] <- as.raw(strtoi(k[2], 16L))
}
writeBin(table, file.path(dir, "br", "tabelas", "MUNIC.DBF"))
write_latin1(c("1 6", cnv_line(1, "12002 Baixo Acre e Purus", "120040")), "ac", "ac_regsaud.cnv")

months <- c("Janeiro", "Fevereiro", "Mar\u00e7o", "Abril", "Maio", "Junho", "Julho", "Agosto",
            "Setembro", "Outubro", "Novembro", "Dezembro")
write_latin1(c("12 2", cnv_line(1:12, months, sprintf("%02d", 1:12))), "months", "MES.CNV")
write_latin1(c("2 1", cnv_line(1, "Masculino", "1"), "      2  Feminino\t2"), "bad", "TAB.CNV")
write_latin1(c("2 1", cnv_line(1, "Masculino", "1"), "      2  Feminino      2"), "bad", "SHIFT.CNV")

zip_folder <- function(zip, folder) {
  target <- file.path(normalizePath(dir), zip)
  old <- setwd(file.path(dir, folder))
  on.exit(setwd(old))
  if (system2("zip", c("-q", "-X", "-D", "-r", target, ".")) != 0) stop("zip failed on ", zip)
}
zip_folder("br_cnv.zip", "br")
zip_folder("ac_cnv.zip", "ac")
unlink(file.path(dir, "ac"), recursive = TRUE)
writeLines(c("<!DOCTYPE html>", "<html><head><title>404 Not Found</title></head>",
             "<body><h1>Not Found</h1></body></html>"), file.path(dir, "page.zip"))
writeLines("550 Failed to open file: no such file or directory", file.path(dir, "text.zip"))

write_dbc("DOAC2000.dbc", dbf_bytes(
  fields(NUMERODO = c("C", 8), DTOBITO = c("C", 8), SEXO = c("C", 1), CODMUNRES = c("C", 7)),
  list(sprintf("%08d", 1:6), c("01012000", "15032000", "30062000", "01092000", "24122000", "31122000"),
       c("1", "2", "1", "2", "1", "2"),
       c("1200013", "1200401", "1200302", "1200500", "9999999", "       "))))
write_dbc("DOAC2019.dbc", dbf_bytes(
  fields(NUMERODO = c("C", 9), DTOBITO = c("C", 8), SEXO = c("C", 1), CODMUNRES = c("C", 6),
         ESC = c("C", 1)),
  list(sprintf("%09d", 1:5), c("02012019", "10052019", "20072019", "11112019", "31122019"),
       c("2", "1", "2", "1", "1"), c("120010", "120040", "120035", "120050", "      "),
       c("1", "2", "3", "4", "9"))))
write_dbc("TSAC2001.dbc", dbf_bytes(
  fields(SEXO = c("C", 1), DIAS = c("N", 5)), list(c("1", "2", "2"), c("3", "0", "12"))))
for (f in c("br_cnv.zip", "ac_cnv.zip", "page.zip", "text.zip")) {
  cat(sprintf("%-40s %6d bytes\n", file.path(dir, f), file.size(file.path(dir, f))))
}
