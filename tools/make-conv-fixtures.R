# Makes the round-trip fixtures of the conversion tests: two small tables
# written by foreign::write.dbf, each kept as the DBF itself and as DBC files
# compressed by the independent encoder (Debian's libstorm) in both literal
# modes and with different dictionary sizes.  The large table's body spans
# three 4096-byte windows.
#
# Run from the package root (needs libstorm-dev):
#   g++ -O2 -o /tmp/dbc_pack tools/dbc_pack.cpp -lstorm
#   Rscript tools/make-conv-fixtures.R /tmp/dbc_pack
args <- commandArgs(trailingOnly = TRUE)
pack <- if (length(args)) args[1] else "/tmp/dbc_pack"
dir <- file.path("tests", "testthat", "fixtures")
dir.create(dir, showWarnings = FALSE, recursive = TRUE)

make_table <- function(n) {
  towns <- iconv(c("Bras\u00edlia", "Macap\u00e1", "Paran\u00e1", "Acre",
                   "Cear\u00e1", "Piau\u00ed"), "UTF-8", "latin1")
  data.frame(
    CODIGO = sprintf("%07d", sample(1e6:9e6, n)),
    LOCAL = sample(towns, n, replace = TRUE),
    DATA = as.Date("2010-01-01") + sample(0:3000, n, replace = TRUE),
    IDADE = sample(0:110, n, replace = TRUE),
    VALOR = round(runif(n, 0, 1e4), 2),
    ATIVO = sample(c(TRUE, FALSE, NA), n, replace = TRUE),
    stringsAsFactors = FALSE
  )
}

packs <- list(
  small = list(n = 20, modes = list(c("-d", "1024"), c("-a", "-d", "2048"))),
  large = list(n = 220, modes = list(c("-d", "4096"), c("-a", "-d", "1024")))
)
set.seed(3)
for (name in names(packs)) {
  dbf <- file.path(dir, sprintf("conv-%s.dbf", name))
  foreign::write.dbf(make_table(packs[[name]]$n), dbf)
  for (mode in packs[[name]]$modes) {
    dbc <- file.path(dir, sprintf("conv-%s-%s-%s.dbc", name,
                                  if ("-a" %in% mode) "ascii" else "binary",
                                  mode[length(mode)]))
    if (system2(pack, c(mode, dbf, dbc)) != 0) stop("dbc_pack failed on ", dbf)
    cat(sprintf("%-40s %6d bytes\n", dbc, file.size(dbc)))
  }
  cat(sprintf("%-40s %6d bytes\n", dbf, file.size(dbf)))
}
