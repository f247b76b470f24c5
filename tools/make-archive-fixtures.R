# Makes the fixtures of the archive tests: small DBC files under DATASUS
# names whose fields change type from year to year, as the agency's files
# do, written byte by byte so that each field has the type, width and
# decimals chosen here.
#
#   DOAC2019.dbc  CODMUNRES N(6,0), DTOBITO D, IDADE C(3), PESO N(4,0),
#                 LINHAA C(5), NUMERODO N(10,0) whose values fit integers
#   DOAC2020.dbc  CODMUNRES C(6) with leading zeros, DTOBITO C(8), IDADE
#                 C(3), ESTCIV C(1): no PESO, a column of its own
#   DOAC2021.dbc  CODMUNRES C(6), DTOBITO D, IDADE C(3), PESO N(7,2): the
#                 weight in fractions
#   DOSE2019.dbc  CODMUNRES N(6,0), DTOBITO D, IDADE C(3), ATIVO L, VALOR
#                 F(8,0), NUMERODO N(10,0) with a value past the integers,
#                 which foreign then reads as doubles; one deleted record
#   RDAC2101.dbc  a monthly SIH file: N_AIH C(13), VAL_TOT N(10,2),
#                 DT_INTER D
#   RDAC2102.dbc  SIH again, with IDADE N(3,0) in years where SIM's IDADE
#                 is a coded age in text, and VAL_TOT N(10,0): whole numbers
#   text-types.dbf  one field of each type, two of them numbers with
#                 decimals, for the text conversion
#
# Run from the package root (needs libstorm-dev):
#   g++ -O2 -o /tmp/dbc_pack tools/dbc_pack.cpp -lstorm
#   Rscript tools/make-archive-fixtures.R /tmp/dbc_pack
args <- commandArgs(trailingOnly = TRUE)
pack <- if (length(args)) args[1] else "/tmp/dbc_pack"
dir <- file.path("tests", "testthat", "fixtures", "archive")
dir.create(dir, showWarnings = FALSE, recursive = TRUE)

source(file.path("tools", "fixture-dbf.R"))

write_dbc("DOAC2019.dbc", dbf_bytes(
  fields(CODMUNRES = c("N", "6"), DTOBITO = c("D", "8"), IDADE = c("C", "3"),
         PESO = c("N", "4"), LINHAA = c("C", "5"), NUMERODO = c("N", "10")),
  list(c("120040", "120001", "", "120070"), c("20190105", "20190312", "", "20191231"),
       c("401", "065", "002", ""), c("3100", "", "850", "2900"),
       c("I219", "J189", "", "C349"), c("1234567890", "17", "", "20"))))
write_dbc("DOAC2020.dbc", dbf_bytes(
  fields(CODMUNRES = c("C", "6"), DTOBITO = c("C", "8"), IDADE = c("C", "3"),
         ESTCIV = c("C", "1")),
  list(c("120040", "012003", ""), c("20200214", "2020", ""), c("470", "", "312"),
       c("1", "9", ""))))
write_dbc("DOAC2021.dbc", dbf_bytes(
  fields(CODMUNRES = c("C", "6"), DTOBITO = c("D", "8"), IDADE = c("C", "3"),
         PESO = c("N", "7", "2")),
  list(c("120050", "120001"), c("20210601", "20211130"), c("455", "401"),
       c("3250.50", "  2.25"))))
write_dbc("DOSE2019.dbc", dbf_bytes(
  fields(CODMUNRES = c("N", "6"), DTOBITO = c("D", "8"), IDADE = c("C", "3"),
         ATIVO = c("L", "1"), VALOR = c("F", "8"), NUMERODO = c("N", "10")),
  list(c("280030", "280020", "280010"), c("20190220", "20190402", "20190707"),
       c("460", "413", "099"), c("T", "F", "?"), c("12", "7", "-3"),
       c("9999999999", "12", "13")),
  deleted = 2L))
write_dbc("RDAC2101.dbc", dbf_bytes(
  fields(N_AIH = c("C", "13"), VAL_TOT = c("N", "10", "2"), DT_INTER = c("D", "8")),
  list(c("1221100012345", "1221100012346"), c("1234.56", "78.90"), c("20210103", "20210121"))))
write_dbc("RDAC2102.dbc", dbf_bytes(
  fields(N_AIH = c("C", "13"), IDADE = c("N", "3"), VAL_TOT = c("N", "10"), DT_INTER = c("D", "8")),
  list(c("1221100022345", "1221100022346", "1221100022347"), c("67", "4", ""),
       c("1500", "320", "48"), c("20210203", "20210211", "20210227"))))

path <- file.path(dir, "text-types.dbf")
writeBin(dbf_bytes(
  fields(CODE = c("C", "4"), COUNT = c("N", "9"), BIG = c("N", "10"), RATE = c("N", "6", "2"),
         RATIO = c("F", "8", "3"), DAY = c("D", "8"), FLAG = c("L", "1")),
  list(c("0012", " 7 ", ""), c("000000042", "-3", ""), c("1234567890", "12", ""),
       c("  1.50", "-0.25", ""), c("   0.125", "2", ""), c("20240229", "19991231", ""),
       c("T", "n", " "))), path)
cat(sprintf("%-40s %6d bytes\n", path, file.size(path)))
