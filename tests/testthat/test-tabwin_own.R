# Variables of one's own (tabwin_variable()) on files of any system, and
# variables whose field some files of a call lack.  The fixtures are made
# by tools/make-labels-fixtures.R and tools/make-tabwin-fixtures.R.
labels_fixture <- function(...) test_path("fixtures", "labels", ...)
tabwin_fixture <- function(...) test_path("fixtures", "tabwin", ...)
deaths <- function() labels_fixture(c("DOAC2000.dbc", "DOAC2019.dbc"))

# Warnings of `expr` kept aside: list(value, warnings).
with_warnings <- function(expr) {
  seen <- list()
  value <- withCallingHandlers(expr, warning = function(w) {
    seen[[length(seen) + 1L]] <<- w
    invokeRestart("muffleWarning")
  })
  list(value = value, warnings = seen)
}

test_that("a variable of one's own labels any field, 7-digit codes by their first 6", {
  tw <- read_tabwin(labels_fixture("br"))
  asked <- tabwin_labels(tw, list(regiao = tabwin_variable("CODMUNRES", "br_regsaud.cnv"),
                                  tabwin_variable("codmunres", "CNV\\BR_UF.CNV"),
                                  nome = tabwin_variable("CODMUNRES", "tabelas/MUNIC.DBF")))
  got <- with_warnings(read_dbc(deaths(), labels = asked))
  x <- got$value
  expect_identical(names(x), c("NUMERODO", "DTOBITO", "SEXO", "CODMUNRES", "ESC", "regiao", "BR_UF",
                               "nome"))
  region <- c("12001 Alto Acre", "12002 Baixo Acre e Purus", "12003 Juru\u00e1 e Tarauac\u00e1/Envira",
              "12004 Regi\u00e3o de Sa\u00fade dos Vales do Iaco e do Acre I")
  expect_identical(as.character(x$regiao), region[c(1, 2, 3, 4, NA, NA, 1, 2, 3, 4, NA)])
  expect_identical(levels(x$regiao), region)
  expect_identical(as.character(x$BR_UF), c(rep("Acre", 4), NA, NA, rep("Acre", 4), NA))
  expect_identical(as.character(x$nome), c("Acrel\u00e2ndia", "Rio Branco", "Feij\u00f3", NA, NA, NA,
                                           "Brasil\u00e9ia", "Rio Branco", NA, NA, NA))
  # codes no line matches: one warning a variable and file, none for the
  # 2019 regions, which all match but the blank code
  unmatched <- Filter(function(w) inherits(w, "veltrano.mirok_warning_tabwin_unmatched"), got$warnings)
  expect_identical(vapply(unmatched, `[[`, "", "column"), c("regiao", "BR_UF", "nome", "regiao", "BR_UF", "nome"))
  expect_identical(sort(unmatched[[1]]$codes), c("      ", "999999"))

  # the labeller of a data frame already read gives the same, file by file
  for (i in 1:2) {
    file <- deaths()[i]
    after <- suppressWarnings(label_tabwin(read_dbc(file), tw, asked$labels, file))
    rows <- if (i == 1) 1:6 else 7:11
    for (n in c("regiao", "BR_UF", "nome")) {
      expect_identical(as.character(after[[n]]), as.character(x[[n]][rows]), label = n)
    }
  }
})

test_that("variables of one's own and a definition's are asked together", {
  tw <- read_tabwin(tabwin_fixture("pkg"))
  table <- tabwin_fixture("TSAC2101.dbc")
  asked <- list(sexo = "Sexo", tabwin_variable("MUNIC", "CNV/WIDE.CNV"),
                mes = tabwin_variable("DT_INTER", "meses.cnv", start = 5))
  x <- suppressWarnings(read_dbc(table, labels = tabwin_labels(tw, asked)))
  defined <- suppressWarnings(read_dbc(table, labels = tabwin_labels(
    tw, c(sexo = "Sexo", WIDE = "Munic\u00edpio", mes = "M\u00eas"))))
  expect_identical(x, defined)
  # a list of labels alone, and one variable not in a list
  expect_identical(suppressWarnings(read_dbc(table, labels = tabwin_labels(tw, list(sexo = "Sexo")))),
                   suppressWarnings(read_dbc(table, labels = tabwin_labels(tw, c(sexo = "Sexo")))))
  expect_identical(suppressWarnings(read_dbc(table, labels = tabwin_labels(tw, asked[[2]])))$WIDE,
                   defined$WIDE)
  # with no definition asked, no definition is needed: any file's name
  other <- file.path(withr::local_tempdir(), "OTHER.dbc")
  file.copy(table, other)
  own <- suppressWarnings(read_dbc(other, labels = tabwin_labels(tw, asked[2:3])))
  expect_identical(own[c("WIDE", "mes")], defined[c("WIDE", "mes")])
})

test_that("a variable of one's own is refused where it cannot be made", {
  tw <- read_tabwin(labels_fixture("br"))
  args <- list(list(NA, "br_uf.cnv"), list(c("A", "B"), "br_uf.cnv"), list("CODMUNRES", ""),
               list("CODMUNRES", "br_uf.cnv", 0), list("CODMUNRES", "br_uf.cnv", 1.5),
               list("CODMUNRES", "br_uf.cnv", 1, "NOME"))
  for (a in args) {
    expect_error(do.call(tabwin_variable, a), class = "veltrano.mirok_error_argument")
  }
  expect_error(tabwin_labels(tw, list(1)), class = "veltrano.mirok_error_argument")
  err <- expect_error(tabwin_labels(tw, list(tabwin_variable("CODMUNRES", "br_regiao.cnv"))),
                      class = "veltrano.mirok_error_tabwin_missing")
  expect_match(conditionMessage(err), "holds no conversion file or lookup table br_regiao.cnv; it holds ",
               fixed = TRUE)
  cases <- list(
    list(tabwin_variable("CODMUNRES", "br_uf.cnv", start = 7), "veltrano.mirok_error_tabwin_span"),
    list(tabwin_variable("NAOHA", "br_uf.cnv"), "veltrano.mirok_error_tabwin_field"),
    list(tabwin_variable("CODMUNRES", "MUNIC.DBF", column = "UF"), "veltrano.mirok_error_tabwin_field"),
    list(tabwin_variable("SEXO", "TAB.CNV"), "veltrano.mirok_error_tabwin_codes"))
  bad <- read_tabwin(labels_fixture("bad"))
  for (case in cases) {
    pkg <- if (grepl("TAB", case[[1]]$conversion)) bad else tw
    expect_error(read_dbc(labels_fixture("DOAC2019.dbc"), labels = tabwin_labels(pkg, list(case[[1]]))),
                 class = case[[2]])
  }
})

test_that("a variable whose field some files lack is NA for their rows, said once", {
  tw <- read_tabwin(tabwin_fixture("pkg"))
  files <- c(tabwin_fixture("TSAC2101.dbc"), labels_fixture("TSAC2001.dbc"), tabwin_fixture("TSAC2102.dbc"))
  asked <- tabwin_labels(tw, c(cid = "Diagn\u00f3stico", sx = "Sexo", "Munic\u00edpio"))
  got <- with_warnings(read_dbc(files, labels = asked))
  absent <- Filter(function(w) inherits(w, "veltrano.mirok_warning_tabwin_absent"), got$warnings)
  expect_length(absent, 2L)
  expect_identical(vapply(absent, `[[`, "", "column"), c("cid", "Munic\u00edpio"))
  expect_identical(absent[[1]]$files, files[2])
  expect_match(conditionMessage(absent[[1]]), "TSAC2001.dbc", fixed = TRUE)
  x <- got$value
  each <- lapply(files[-2], function(f) suppressWarnings(read_dbc(f, labels = asked)))
  expect_identical(x$cid, unlist(list(each[[1]]$cid, factor(rep(NA, 3), levels(each[[1]]$cid)),
                                       each[[2]]$cid)))
  expect_identical(as.character(x$sx[7:9]), c("Masculino", "Feminino", "Feminino"))
  expect_identical(levels(x$cid), levels(each[[1]]$cid))

  # the same in an archive, told before anything is converted
  out <- withr::local_tempdir()
  got <- with_warnings(suppressMessages(dbc_to_parquet(files, out, labels = asked)))
  absent <- Filter(function(w) inherits(w, "veltrano.mirok_warning_tabwin_absent"), got$warnings)
  expect_length(absent, 2L)
  back <- read_back(got$value[2])
  expect_identical(as.character(back$cid), rep(NA_character_, 3))
  expect_identical(as.character(back$sx), c("Masculino", "Feminino", "Feminino"))

  # where no file of the call has the field, the call stops
  for (call in list(function() read_dbc(files[2], labels = asked),
                    function() dbc_to_parquet(files[2], out, labels = asked))) {
    err <- expect_error(call(), class = "veltrano.mirok_error_tabwin_field")
    expect_match(conditionMessage(err), "TSAC2001.dbc has no field DIAG", fixed = TRUE)
  }
})

test_that("the labeller of a data frame writes back dates as their field holds them", {
  months <- read_tabwin(labels_fixture("months"))
  file <- labels_fixture("DOAC2019.dbc")
  mes <- list(mes = tabwin_variable("DTOBITO", "MES.CNV", start = 3))
  want <- read_dbc(file, labels = tabwin_labels(months, mes))$mes
  expect_identical(as.character(want), c("Janeiro", "Maio", "Julho", "Novembro", "Dezembro"))
  # SIM's DDMMYYYY, as the catalogue knows the field
  dated <- read_dbc(file, col_types = "datasus")
  expect_s3_class(dated$DTOBITO, "Date")
  expect_identical(label_tabwin(dated, months, mes, file)$mes, want)
  # a file the catalogue does not know: YYYYMMDD
  tw <- read_tabwin(tabwin_fixture("pkg"))
  table <- tabwin_fixture("TSAC2101.dbc")
  dated <- read_dbc(table, col_types = list(DT_INTER = col_date()))
  expect_identical(suppressWarnings(label_tabwin(dated, tw, "M\u00eas", table))[["M\u00eas"]],
                   suppressWarnings(label_tabwin(read_dbc(table), tw, "M\u00eas", table))[["M\u00eas"]])
})

test_that("an archive records a variable of one's own, and converts again when it changes", {
  tw <- read_tabwin(labels_fixture("br"))
  dir <- withr::local_tempdir()
  input <- file.path(dir, "DOAC2019.dbc")
  file.copy(labels_fixture("DOAC2019.dbc"), input)
  out <- file.path(dir, "out.parquet")
  tally <- function(labels) {
    said <- messages_of(suppressWarnings(dbc_to_parquet(input, out, labels = labels)))
    sub(",.*", "", grep("converted", said, value = TRUE))
  }
  asked <- function(...) tabwin_labels(tw, list(r = tabwin_variable("CODMUNRES", ...)))
  expect_identical(tally(asked("br_regsaud.cnv")), "1 file converted")
  expect_identical(as.character(read_back(out)$r)[1:2], c("12001 Alto Acre", "12002 Baixo Acre e Purus"))
  expect_identical(tally(asked("br_regsaud.cnv")), "0 files converted")
  expect_identical(tally(asked("br_macsaud.cnv")), "1 file converted")
  expect_identical(tally(asked("br_macsaud.cnv", start = 2)), "1 file converted")
})
