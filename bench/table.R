# The benchmark table: shaped like a mortality file, with fixed-width
# records of codes, dates as text, Latin-1 place names, fields often blank,
# and numbers.  Sourced by the benchmarks; bench_table() makes a DBF of
# about `megabytes` MB and its DBC, once, into bench/out/ (ignored by git),
# packing it with the independent encoder:
#   g++ -O2 -o /tmp/dbc_pack tools/dbc_pack.cpp -lstorm
bench_table <- function(megabytes, pack = "/tmp/dbc_pack") {
  out <- file.path("bench", "out")
  dir.create(out, showWarnings = FALSE)
  dbf <- file.path(out, sprintf("read-%gMB.dbf", megabytes))
  dbc <- sub("\\.dbf$", ".dbc", dbf)
  if (!file.exists(dbc)) {
    sample_dbf <- tempfile(fileext = ".dbf")
    foreign::write.dbf(make_table(1000), sample_dbf)
    width <- veltrano.mirok::dbc_info(sample_dbf)$record_length
    unlink(sample_dbf)
    foreign::write.dbf(make_table(round(megabytes * 1e6 / width)), dbf)
    if (system2(pack, c(dbf, dbc)) != 0) stop("dbc_pack failed")
  }
  c(dbf = dbf, dbc = dbc)
}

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
    stringsAsFactors = FALSE
  )
}
