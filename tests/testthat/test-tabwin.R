# The fixtures are made by tools/make-tabwin-fixtures.R, which says what
# each file holds.
tabwin_fixture <- function(...) test_path("fixtures", "tabwin", ...)
tabwin_table <- function() tabwin_fixture("TSAC2101.dbc")

label_quietly <- function(...) suppressWarnings(label_tabwin(...))

test_that("read_tabwin reads a definition's lines, one variable per label", {
  tw <- read_tabwin(tabwin_fixture("pkg"))
  d <- tw$definitions[["TESTE.DEF"]]
  expect_identical(d$title, "Tabela de teste")
  expect_identical(d$patterns, "DADOS\\TS*.DBC")
  expect_identical(d$quantities$field, "DIAS")

  v <- tabwin_variables(tw)
  expect_identical(v$label, c("Sexo", "Faixa et\u00e1ria", "Sexo (col)", "M\u00eas", "Perman\u00eancia",
                              "Diagn\u00f3stico", "Inscri\u00e7\u00e3o", "Munic\u00edpio", "Hospital", "Falta",
                              "Sem campo", "Fim"))
  row <- function(label) v[v$label == label, ]
  # the L line, not the C line's shorter conversion; a label with no L or X
  # line takes its first
  expect_identical(row("Faixa et\u00e1ria")[c("kinds", "conversion", "categories")],
                   data.frame(kinds = "LCS", conversion = "CNV\\IDADE.CNV", categories = 6L,
                              row.names = 2L))
  expect_identical(row("Sexo (col)")$kinds, "CS")
  expect_identical(row("M\u00eas")[c("field", "start")], data.frame(field = "DT_INTER", start = 5L,
                                                               row.names = 4L))
  expect_identical(unlist(row("Hospital")[c("type", "conversion", "column")], use.names = FALSE),
                   c("dbf", "DBF\\HOSP.DBF", "NOMEFANT"))
  # a conversion the package lacks has no count
  expect_identical(row("Falta")$categories, NA_integer_)

  all <- tabwin_variables(tw, all = TRUE)
  faixa <- all[all$label == "Faixa et\u00e1ria", ]
  expect_identical(faixa$kind, c("L", "C", "S"))
  expect_identical(faixa$chosen, c(TRUE, FALSE, FALSE))
  expect_identical(faixa$categories, c(6L, 2L, 6L))
  # D, G and T lines are skipped; a line too short to read is noted
  expect_false(any(c("D", "G", "T") %in% all$kind))
  expect_match(all$note[all$label == "Curta"], "fewer than four")
})

test_that("conversions give the agency's categories, code by code", {
  tw <- read_tabwin(tabwin_fixture("pkg"))
  data <- read_dbc(tabwin_table())
  labels <- c(sexo = "Sexo", faixa = "Faixa et\u00e1ria", mes = "M\u00eas", perm = "Perman\u00eancia",
              diag = "Diagn\u00f3stico", insc = "Inscri\u00e7\u00e3o", mun = "Munic\u00edpio", hosp = "Hospital")
  out <- label_quietly(data, tw, labels, tabwin_table())
  expected <- list(
    # later lines win over 0-9
    sexo = c("Masculino", "Feminino", "Feminino", "Ignorado", "Feminino", "Masculino"),
    # COD_IDADE and IDADE read as one code: "4 1" is 401, blanks are zeros
    faixa = c("1-4 anos", "15-49 anos", "< 1 ano", "< 1 ano", "50 anos e mais", "Ignorada"),
    # "1" is the code 01; a blank month matches nothing
    mes = c("Janeiro", "Fevereiro", "Dezembro", "Junho", "Janeiro", NA),
    # bands by their upper limits, the limit itself inside
    perm = c("0 dias", "1 a 7 dias", "8 a 30 dias", "31 dias e mais", "1 a 7 dias", "0 dias"),
    # subtotal children win over their heading's range; the blank code and
    # "0"; a label running into the codes' columns
    diag = c("A00 C\u00f3lera", "A09 Diarreia", "B20-B24 Doen\u00e7a pelo v\u00edrus da imunodefici\u00eancia humana",
             "N\u00e3o preenchido", NA, "N\u00e3o preenchido"),
    # a range from the blank code; the blank code on a later line
    insc = c("Inscrita", "N\u00e3o inscrita", "N\u00e3o preenchido", "Inscrita", "N\u00e3o inscrita",
             "N\u00e3o preenchido"),
    # the wide layout; the blank code inside a list
    mun = c("Capital", "Interior ou n\u00e3o informado", NA, "Interior ou n\u00e3o informado",
            "Interior ou n\u00e3o informado", "Capital"),
    # a lookup table, whose later row wins
    hosp = c("HOSPITAL A", "HOSPITAL B NOVO", NA, "HOSPITAL A", "HOSPITAL B NOVO", NA))
  for (n in names(expected)) {
    expect_true(is.factor(out[[n]]), label = n)
    expect_identical(as.character(out[[n]]), expected[[n]], label = n)
  }
  # the codes stay as they are
  expect_identical(out[names(data)], data)
  # levels in the order of the categories' numbers, subtotal headings too
  expect_identical(levels(out$sexo), c("Masculino", "Feminino", "Ignorado"))
  expect_identical(levels(out$diag)[1:3], c("A00-A09 Doen\u00e7as intestinais", "A00 C\u00f3lera",
                                            "A09 Diarreia"))
  expect_identical(levels(out$mes), c("Janeiro", "Fevereiro", "Mar\u00e7o", "Abril", "Maio",
                                      "Junho", "Julho", "Agosto", "Setembro", "Outubro",
                                      "Novembro", "Dezembro"))
})

test_that("codes that no line matches are NA, counted in one warning per variable", {
  tw <- read_tabwin(tabwin_fixture("pkg"))
  data <- read_dbc(tabwin_table())
  seen <- list()
  withCallingHandlers(
    label_tabwin(data, tw, c(d = "Diagn\u00f3stico", h = "Hospital", s = "Sexo"), tabwin_table()),
    warning = function(w) {
      seen[[length(seen) + 1L]] <<- w
      invokeRestart("muffleWarning")
    })
  expect_length(seen, 2L)
  expect_true(all(vapply(seen, inherits, NA, "veltrano.mirok_warning_tabwin_unmatched")))
  expect_identical(seen[[1L]]$column, "d")
  expect_identical(seen[[1L]]$codes, "C50 ")
  expect_identical(seen[[2L]]$records, 2L)
  expect_identical(sort(seen[[2L]]$codes), c("       ", "9999999"))
})

test_that("the caller may choose a label's line by its kind", {
  tw <- read_tabwin(tabwin_fixture("pkg"))
  data <- read_dbc(tabwin_table())
  out <- label_quietly(data, tw, c(f = "Faixa et\u00e1ria"), tabwin_table(), kind = "C")
  expect_identical(levels(out$f), c("Menor de 15", "15 e mais"))
  expect_identical(as.character(out$f)[1:2], c("Menor de 15", "15 e mais"))
  expect_error(label_tabwin(data, tw, "M\u00eas", tabwin_table(), kind = "C"),
               class = "veltrano.mirok_error_argument")
  expect_error(label_tabwin(data, tw, "Nada", tabwin_table()),
               class = "veltrano.mirok_error_argument")
})

test_that("the definition is the one whose pattern matches the file, or the one named", {
  tw <- read_tabwin(tabwin_fixture("pkg"))
  data <- read_dbc(tabwin_table())
  other <- withr::local_tempfile(fileext = ".dbc")
  file.copy(tabwin_table(), other)
  expect_error(label_tabwin(data, tw, "Sexo", other), class = "veltrano.mirok_error_argument")
  out <- label_tabwin(data, tw, "Sexo", other, def = "teste.def")
  expect_identical(as.character(out$Sexo[1]), "Masculino")
  # a plain DBF file of the same name matches too
  out <- label_tabwin(data, tw, "Sexo", tabwin_fixture("TSAC2101.dbf"))
  expect_identical(as.character(out$Sexo[1]), "Masculino")
})

test_that("errors name the file and quote the line", {
  tw <- read_tabwin(tabwin_fixture("pkg"))
  bad <- read_tabwin(tabwin_fixture("bad"))
  data <- read_dbc(tabwin_table())
  cases <- list(
    list(tw, "Falta", NULL, "missing", "TESTE.DEF names CNV\\FALTA.CNV, which the package does not hold, line 23: \"XFalta"),
    list(tw, "Sem campo", NULL, "field", "TSAC2101.dbc has no field NAOHA"),
    list(tw, "Fim", NULL, "span", "TSAC2101.dbc has records of 44 characters"),
    list(tw, "Hospital", "S", "field", "HOSP.dbf, which it does not have, line 22: \"SHospital"),
    list(bad, "Cabe\u00e7a", NULL, "header", "HEADER.CNV has a header that cannot be read, line 1: \"tr\u00eas 1\""),
    list(bad, "C\u00f3digos", NULL, "codes", "CODES.CNV has a line whose codes cannot be read, line 3: \"      2  Dois"))
  for (case in cases) {
    err <- expect_error(label_tabwin(data, case[[1]], case[[2]], tabwin_table(), kind = case[[3]]),
                        class = paste0("veltrano.mirok_error_tabwin_", case[[4]]))
    expect_true(inherits(err, "veltrano.mirok_error_tabwin"))
    expect_match(conditionMessage(err), case[[5]], fixed = TRUE, label = case[[2]])
  }
})

test_that("the items of a line's codes", {
  cases <- list(
    list("1", 1, FALSE, "1", "1"),
    list("2,3", 1, FALSE, c("2", "3"), c("2", "3")),
    list("A00-B99,", 3, TRUE, "A00", "B99"),
    list("000000,      ,000001-009999,999999", 6, FALSE,
         c("000000", "      ", "000001", "999999"), c("000000", "      ", "009999", "999999")),
    # trailing spaces of a number are zeros; of text, padding
    list("1981  -198112", 6, FALSE, "1981  ", "198112"),
    list("I00 ,I000,", 4, TRUE, c("I00", "I000"), c("I00", "I000")),
    # spaces after the last comma pad the line
    list("A21 ,     ", 4, TRUE, "A21", "A21"),
    list("-ZZZZZZZZZZ", 10, TRUE, strrep(" ", 10), "ZZZZZZZZZZ"),
    # a subtotal's heading has no codes
    list("----", 4, FALSE, character(), character()),
    list("0303100010\t", 10, FALSE, "0303100010", "0303100010"))
  for (case in cases) {
    got <- parse_codes(case[[1]], case[[2]], case[[3]])
    expect_identical(got[c("lo", "hi")], list(lo = case[[4]], hi = case[[5]]), label = case[[1]])
    expect_identical(got$bad, integer(), label = case[[1]])
  }
  # lines whose codes cannot be read, among others
  expect_identical(parse_codes(c("1", "12-", "3", "123"), 2, TRUE)$bad, c(2L, 4L))
  expect_identical(parse_codes(c("1,2", "3-4"), 1, FALSE)$line, c(1L, 1L, 2L))
  # numbers compare with zeros in front of short codes, blanks as zeros
  expect_identical(cnv_key(c("1", "A37 ", "1981  ", "  "), 6, FALSE),
                   c("000001", "A37000", "198100", "000000"))
  expect_identical(cnv_key(c("A", "B20"), 4, TRUE), c("A   ", "B20 "))
})

test_that("comparisons do not depend on the locale's collation", {
  conv <- list(kind = "cnv", text = TRUE, bands = FALSE, lo = c("a   ", "A   "),
               hi = c("z   ", "Z   "), line = 1:2,
               categories = data.frame(level = 1:2))
  expect_identical(match_codes(conv, c("b   ", "B   ", "_   ")), c(1L, 2L, NA))
})

test_that("a ZIP package is read as its folder, and a damaged one refused whole", {
  folder <- read_tabwin(tabwin_fixture("pkg"))
  zipped <- read_tabwin(tabwin_fixture("pkg.zip"))
  expect_identical(tabwin_variables(zipped), tabwin_variables(folder))
  expect_identical(sort(zipped$files$path), sort(folder$files$path))

  before <- list.files(tempdir(), pattern = "^tabwin-")
  for (name in c("pkg-damaged.zip", "pkg-cut.zip")) {
    err <- expect_error(read_tabwin(tabwin_fixture(name)),
                        class = "veltrano.mirok_error_tabwin_damaged")
    expect_match(conditionMessage(err), name, fixed = TRUE)
  }
  expect_identical(list.files(tempdir(), pattern = "^tabwin-"), before)
  expect_error(read_tabwin(tabwin_fixture("none.zip")), class = "veltrano.mirok_error_tabwin")
})

test_that("labels on a data frame need columns that give back the record's text", {
  tw <- read_tabwin(tabwin_fixture("pkg"))
  data <- read_dbc(tabwin_table())
  file <- tabwin_table()
  cases <- list(
    list("Faixa et\u00e1ria", function(d) d[setdiff(names(d), "IDADE")], "field"),
    list("Faixa et\u00e1ria", function(d) transform(d, IDADE = factor(IDADE)), "data"),
    list("Faixa et\u00e1ria", function(d) transform(d, IDADE = IDADE + 0.5), "data"),
    list("Faixa et\u00e1ria", function(d) transform(d, IDADE = IDADE * 10), "data"),
    list("Sexo", function(d) transform(d, SEXO = paste0(SEXO, "x")), "data"))
  for (case in cases) {
    expect_error(label_tabwin(case[[2]](data), tw, case[[1]], file),
                 class = paste0("veltrano.mirok_error_tabwin_", case[[3]]))
  }
  # numbers read as text give back their text too
  text <- transform(data, IDADE = ifelse(is.na(IDADE), NA, as.character(IDADE)))
  expect_identical(label_tabwin(text, tw, "Faixa et\u00e1ria", file)[["Faixa et\u00e1ria"]],
                   label_tabwin(data, tw, "Faixa et\u00e1ria", file)[["Faixa et\u00e1ria"]])
})

test_that("read_dbc labels from the records' own text, as label_tabwin does", {
  tw <- read_tabwin(tabwin_fixture("pkg"))
  labels <- c(sexo = "Sexo", faixa = "Faixa et\u00e1ria", mes = "M\u00eas", perm = "Perman\u00eancia",
              diag = "Diagn\u00f3stico", insc = "Inscri\u00e7\u00e3o", mun = "Munic\u00edpio", hosp = "Hospital")
  read <- suppressWarnings(read_dbc(tabwin_table(), labels = tabwin_labels(tw, labels)))
  after <- label_quietly(read_dbc(tabwin_table()), tw, labels, tabwin_table())
  expect_identical(read, after)

  # the code fields need not be read; deleted records and n_max are left out
  some <- suppressWarnings(read_dbc(tabwin_fixture("TSAC2102.dbc"), col_select = "CNES",
                                    n_max = 3, labels = tabwin_labels(tw, labels)))
  expect_identical(names(some), c("CNES", names(labels)))
  for (n in names(labels)) {
    expect_identical(some[[n]], after[[n]][c(1, 3, 4)], label = n)
  }

  # several files: the label columns bound as factors, named apart from
  # fields spelt alike
  both <- suppressWarnings(read_dbc(c(tabwin_table(), tabwin_fixture("TSAC2102.dbc")),
                                    col_select = "SEXO", id = "file",
                                    labels = tabwin_labels(tw, c(sexo = "Sexo", "Munic\u00edpio"))))
  expect_identical(names(both), c("file", "SEXO", "sexo", "Munic\u00edpio"))
  expect_identical(both$sexo, after$sexo[c(1:6, 1, 3, 4, 6)])
  expect_identical(levels(both[["Munic\u00edpio"]]), levels(after$mun))
})

test_that("read_dbc refuses labels it cannot make before it decodes anything", {
  tw <- read_tabwin(tabwin_fixture("pkg"))
  cases <- list(
    list(tabwin_labels(tw, "Sem campo"), "veltrano.mirok_error_tabwin_field"),
    list(tabwin_labels(tw, "Fim"), "veltrano.mirok_error_tabwin_span"),
    list(tabwin_labels(tw, "Falta"), "veltrano.mirok_error_tabwin_missing"),
    list(tabwin_labels(tw, c(SEXO = "Sexo")), "veltrano.mirok_error_argument"),
    list(c("Sexo"), "veltrano.mirok_error_argument"))
  for (case in cases) {
    expect_error(read_dbc(c(tabwin_table(), test_path("fixtures", "bad-cut.dbc")), labels = case[[1]]),
                 class = case[[2]])
  }
  expect_error(tabwin_labels(tw, c(a = "Sexo", A = "M\u00eas")), class = "veltrano.mirok_error_argument")
  expect_error(tabwin_labels(tw, "Sexo", def = "OUTRA.DEF"), class = "veltrano.mirok_error_argument")
})

test_that("dbc_to_parquet writes the label columns, in slices too, and converts again when they change", {
  tw <- read_tabwin(tabwin_fixture("pkg"))
  asked <- tabwin_labels(tw, c(faixa = "Faixa et\u00e1ria", "Munic\u00edpio", hosp = "Hospital"))
  want <- suppressWarnings(read_dbc(tabwin_fixture("TSAC2102.dbc"), labels = asked))
  dir <- withr::local_tempdir()
  input <- file.path(dir, "TSAC2102.dbc")
  file.copy(tabwin_fixture("TSAC2102.dbc"), input)
  tally <- function(expr) grep("converted", messages_of(suppressWarnings(expr)), value = TRUE)
  # one slice, then slices of one record
  for (size in c(16e6, 45)) {
    out <- file.path(dir, "out.parquet")
    said <- tally(dbc_to_parquet(input, out, labels = asked, slice_size = size, force = TRUE))
    expect_match(said, "^1 file converted")
    got <- read_back(out)
    for (n in asked$names) {
      expect_identical(as.character(got[[n]]), as.character(want[[n]]), label = n)
    }
  }
  # the same labels: up to date; others, or none, or a conversion changed:
  # converted again
  expect_match(tally(dbc_to_parquet(input, out, labels = asked)), "^0 files converted, 1 skipped")
  expect_match(tally(dbc_to_parquet(input, out, labels = tabwin_labels(tw, "Sexo (col)"))),
               "^1 file converted")
  expect_match(tally(dbc_to_parquet(input, out)), "^1 file converted")
  expect_match(tally(dbc_to_parquet(input, out, labels = asked)), "^1 file converted")
  copy <- withr::local_tempdir()
  file.copy(tabwin_fixture("pkg"), copy, recursive = TRUE)
  cnv <- file.path(copy, "pkg", "CNV", "WIDE.CNV")
  writeBin(c(file_bytes(cnv), charToRaw(" ")), cnv)
  changed <- tabwin_labels(read_tabwin(file.path(copy, "pkg")), asked$labels)
  expect_match(tally(dbc_to_parquet(input, out, labels = changed)), "^1 file converted")

  # a label named like a field in another case is refused for an archive
  expect_error(suppressMessages(dbc_to_parquet(input, out,
                                               labels = tabwin_labels(tw, c(sexo = "Sexo")))),
               class = "veltrano.mirok_error_argument")
})
