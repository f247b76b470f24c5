# Makes the fixtures of the col_types tests in tests/testthat/fixtures/
# col_types: small DBC files under DATASUS names whose dates are text, as
# the agency writes them, with values that are no dates among them.
#
#   DOAC2019.dbc  SIM: DTOBITO and DTNASC C(8) as DDMMYYYY, a year alone
#                 ("2019", twice, far apart), a day past the month's end,
#                 blanks; IDADE C(3) and CODMUNRES C(6), codes with
#                 leading zeros; 24 records, 13 of them died in the first
#                 half of 2019
#   DOAC2020.dbc  SIM: the same fields, a year later, one date blank
#   RDAC1901.dbc  SIH: DT_INTER, DT_SAIDA and NASC C(8) as YYYYMMDD, a
#                 month 13 in DT_SAIDA; N_AIH C(13), VAL_TOT N(10,2)
#
# Run from the package root (needs libstorm-dev):
#   g++ -O2 -o /tmp/dbc_pack tools/dbc_pack.cpp -lstorm
#   Rscript tools/make-coltypes-fixtures.R /tmp/dbc_pack
args <- commandArgs(trailingOnly = TRUE)
pack <- if (length(args)) args[1] else "/tmp/dbc_pack"
dir <- file.path("tests", "testthat", "fixtures", "col_types")
dir.create(dir, showWarnings = FALSE, recursive = TRUE)

source(file.path("tools", "fixture-dbf.R"))

sim <- fields(DTOBITO = c("C", "8"), DTNASC = c("C", "8"), IDADE = c("C", "3"),
              CODMUNRES = c("C", "6"))
write_dbc("DOAC2019.dbc", dbf_bytes(sim, list(
  c("05012019", "17012019", "2019", "02022019", "28022019", "31022019", "01032019", "15032019",
    "30042019", "01052019", "", "12062019", "30062019", "01072019", "15082019", "30092019",
    "10102019", "2019", "11112019", "25122019", "31122019", "03012019", "04042019", "05052019"),
  c("11091976", "14101999", "18022000", "09011909", "", "01011950", "02021960", "03031970",
    "04041980", "05051990", "06061940", "07071930", "08081920", "09091910", "10101955",
    "00001955", "12121965", "13011975", "14021985", "15031995", "16042005", "17052015",
    "18062018", "19072019"),
  sprintf("4%02d", 1:24),
  sprintf("%06d", 12001L + 10L * (0:23)))))
write_dbc("DOAC2020.dbc", dbf_bytes(sim, list(
  c("10012020", "29022020", "", "31122020"), c("01011940", "02021950", "03031960", ""),
  c("470", "312", "002", "401"), c("120040", "012003", "120070", "120001"))))
write_dbc("RDAC1901.dbc", dbf_bytes(
  fields(N_AIH = c("C", "13"), VAL_TOT = c("N", "10", "2"), NASC = c("C", "8"),
         DT_INTER = c("C", "8"), DT_SAIDA = c("C", "8")),
  list(sprintf("12191000%05d", 1:5), c("1234.56", "78.90", "10.00", "0.50", "99.99"),
       c("19820715", "19250818", "20181231", "19991231", "20000229"),
       c("20181207", "20190103", "20190110", "20190115", "20190120"),
       c("20181210", "20190105", "20191301", "20190116", ""))))
