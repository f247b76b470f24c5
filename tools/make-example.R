# Makes inst/extdata/example.dbc: a small table shaped like a mortality file
# (codes, dates as text, Latin-1 place names, a numeric field), written as a
# DBF by foreign::write.dbf and compressed by the independent encoder.
#
# Run from the package root:
#   g++ -O2 -o /tmp/dbc_pack tools/dbc_pack.cpp -lstorm
#   Rscript tools/make-example.R /tmp/dbc_pack
args <- commandArgs(trailingOnly = TRUE)
pack <- if (length(args)) args[1] else "/tmp/dbc_pack"

set.seed(2000)
n <- 300
places <- c("S\u00e3o Paulo", "Bel\u00e9m", "Macei\u00f3", "Goi\u00e2nia",
            "Florian\u00f3polis", "Cuiab\u00e1", "Rio Branco", "Jo\u00e3o Pessoa",
            "Aracaju", "Vit\u00f3ria")
causes <- c("I219", "J189", "C349", "E149", "X599", "I64", "P369", "R99")
dates <- format(as.Date("2000-01-01") + sample(0:365, n, replace = TRUE), "%d%m%Y")
df <- data.frame(
  NUMERODO = sprintf("%08d", sample(1e7:9e7, n)),
  TIPOBITO = sample(c("1", "2"), n, replace = TRUE, prob = c(0.05, 0.95)),
  DTOBITO = dates,
  SEXO = sample(c("1", "2", "0"), n, replace = TRUE, prob = c(0.55, 0.44, 0.01)),
  IDADE = sprintf("4%02d", sample(0:99, n, replace = TRUE)),
  CODMUNRES = sprintf("%06d", sample(110000:530000, n)),
  MUNIC = iconv(sample(places, n, replace = TRUE), "UTF-8", "latin1"),
  CAUSABAS = sample(causes, n, replace = TRUE),
  PESO = round(runif(n, 500, 4500)),
  stringsAsFactors = FALSE
)
dbf <- tempfile(fileext = ".dbf")
foreign::write.dbf(df, dbf)
out <- file.path("inst", "extdata", "example.dbc")
dir.create(dirname(out), showWarnings = FALSE, recursive = TRUE)
status <- system2(pack, c(dbf, out))
if (status != 0) stop("dbc_pack failed")
unlink(dbf)
cat("wrote", out, file.size(out), "bytes\n")
