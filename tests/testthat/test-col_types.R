# col_types: the argument, the catalogue's dates and the conversion of a
# column, one slice at a time.

sim <- unclass(col_date("%d%m%Y"))
sih <- unclass(col_date("%Y%m%d"))

test_that("each type converts its values; those that do not parse are counted, blanks are not", {
  cases <- list(
    list(choice = list(type = "character"), x = c(1L, NA, 30L), value = c("1", NA, "30"),
         count = 0, examples = character()),
    list(choice = list(type = "character"), x = c(1e15, 2.5), value = c("1000000000000000", "2.5"),
         count = 0, examples = character()),
    list(choice = list(type = "integer"),
         x = c("12", " 7 ", "", NA, "1.5", "x1", "99999999999", "x1"),
         value = c(12L, 7L, NA, NA, NA, NA, NA, NA), count = 4,
         examples = c("1.5", "x1", "99999999999")),
    list(choice = list(type = "integer"), x = c(3, 2.5, NA), value = c(3L, NA, NA), count = 1,
         examples = "2.5"),
    list(choice = list(type = "numeric"), x = c("1.5", "-2", "  ", "1,5"),
         value = c(1.5, -2, NA, NA), count = 1, examples = "1,5"),
    list(choice = list(type = "numeric"), x = c(1L, NA), value = c(1, NA), count = 0,
         examples = character()),
    list(choice = list(type = "logical"), x = c("T", "f", "Y", "n", "1", "0", "?", "", "S"),
         value = c(TRUE, FALSE, TRUE, FALSE, TRUE, FALSE, NA, NA, NA), count = 1,
         examples = "S"),
    list(choice = list(type = "logical"), x = c(1L, 0L, 2L), value = c(TRUE, FALSE, NA),
         count = 1, examples = "2"),
    # SIM and SINASC: day, month, year; a year alone, a day past the
    # month's end or a digit too many are no dates
    list(choice = sim, x = c("25032000", "", NA, "2000", "022000", "250320001", "31022000"),
         value = as.Date(c("2000-03-25", NA, NA, NA, NA, NA, NA)), count = 4,
         examples = c("2000", "022000", "250320001", "31022000")),
    # SIH: year, month, day
    list(choice = sih, x = c("20210725", "20211301", "        ", "25072021"),
         value = as.Date(c("2021-07-25", NA, NA, NA)), count = 2,
         examples = c("20211301", "25072021")),
    # CNES: a month, its first day; the agency's value for no date
    list(choice = unclass(col_date("%Y%m", na = "900001")), x = c("201504", "900001", "202213"),
         value = as.Date(c("2015-04-01", NA, NA)), count = 1, examples = "202213"),
    # a date kept in a number lost its leading zero
    list(choice = sim, x = c(1012000L, 25032000L), value = as.Date(c("2000-01-01", "2000-03-25")),
         count = 0, examples = character()),
    list(choice = sih, x = as.Date("2020-02-29"), value = as.Date("2020-02-29"), count = 0,
         examples = character()),
    list(choice = list(type = "integer"), x = as.Date("2020-02-29"), value = NA_integer_,
         count = 1, examples = "2020-02-29")
  )
  for (case in cases) {
    got <- convert_column(case$x, case$choice)
    expect_identical(got$value, case$value, info = deparse(case$x))
    expect_identical(got$count, case$count, info = deparse(case$x))
    expect_identical(got$examples, case$examples, info = deparse(case$x))
  }
})

test_that("col_types names columns whatever their case, and refuses what it cannot use", {
  asked <- check_col_types(list(dtobito = col_date("%d%m%Y"), IDADE = "integer", PESO = "default",
                               SEXO = NULL))
  names <- list(c("DTOBITO", "IDADE", "PESO", "SEXO", "CODMUNRES"))
  got <- match_col_types(asked, names, "a.dbc")[[1L]]
  expect_identical(got[[1L]], sim)
  expect_identical(got[[2L]], list(type = "integer"))
  expect_true(all(vapply(got[3:5], is.null, NA)))
  expect_identical(check_col_types(c(A = "text", B = "double"))$columns,
                   list(A = list(type = "character"), B = list(type = "numeric")))
  # readr's collector, where its col_date() masks this one
  readr_date <- structure(list(format = "%d%m%Y"), class = c("collector_date", "collector"))
  expect_identical(check_col_types(list(DTOBITO = readr_date))$columns$DTOBITO, sim)

  err <- expect_error(match_col_types(check_col_types(list(DTOBITO = "date", nope = "text",
                                                            idade = "integer")),
                                      list(c("DTOBITO"), c("IDADE")), c("a.dbc", "b.dbc")),
                      class = "veltrano.mirok_error_argument")
  expect_identical(err$arg, "col_types")
  expect_identical(err$columns, "nope")
  expect_match(conditionMessage(err), "not in the data: nope$")
  refused <- list(list(A = "interger"), list(A = "text", a = "integer"), "text", 1:3,
                  c("datasus", "datasus"), list(),
                  list(A = structure(list(), class = c("collector_skip", "collector"))))
  for (x in refused) {
    expect_error(check_col_types(x), class = "veltrano.mirok_error_argument", info = deparse(x))
  }
  expect_error(col_date("dmy"), class = "veltrano.mirok_error_argument")
  # an exact match wins; two columns that differ only by case are an error
  expect_identical(match_col_types(check_col_types(list(a = "text")), list(c("A", "a")), "x")[[1L]],
                   list(NULL, list(type = "character")))
  expect_error(match_col_types(check_col_types(list(ab = "text")), list(c("Ab", "AB")), "x"),
               "differ only by case", class = "veltrano.mirok_error_argument")
})

test_that("\"datasus\" gives the catalogue's dates to the files whose names it reads", {
  names <- list(c("DTOBITO", "DTNASC", "IDADE"), c("dt_inter", "NASC", "DT_SAIDA"),
                c("DTOBITO", "DTNASC"))
  files <- c("data/DOAC2019.dbc", "RDPR2109.dbc", "mine.dbc")
  got <- match_col_types(check_col_types("datasus"), names, files)
  expect_identical(got[[1L]][1:2], list(sim, sim))
  expect_null(got[[1L]][[3L]])
  expect_identical(got[[2L]], list(sih, sih, sih))
  expect_true(all(vapply(got[[3L]], is.null, NA)))
  # the caller's choices win over the catalogue's
  got <- match_col_types(check_col_types(list("datasus", dtnasc = "text", DTOBITO = "default",
                                              IDADE = "integer")), names[1L], files[1L])[[1L]]
  expect_identical(got, list(NULL, list(type = "character"), list(type = "integer")))

  dates <- datasus_dates()
  expect_true(all(dates$system %in% datasus_systems()$system))
  expect_false(anyDuplicated(dates[c("system", "field")]) > 0L)
  expect_true(all(dates$format %in% c("%d%m%Y", "%Y%m%d", "%Y%m")))
})

test_that("a column converted in slices is the column converted at once, with one warning", {
  x <- c("25032000", "2000", "", "01012001", "2000", "99999999", "31022000", "02022002", "x")
  one <- held_problems()
  whole <- convert_columns(list(x), list(sim), "DTOBITO", one)
  sliced <- held_problems()
  parts <- lapply(split(x, rep(1:3, each = 3)), function(part) {
    convert_columns(list(part), list(sim), "DTOBITO", sliced)[[1L]]
  })
  expect_identical(do.call(c, unname(parts)), whole[[1L]])
  warned <- function(store) {
    w <- list()
    withCallingHandlers(store$give("DOAC2000.dbc"), warning = function(cnd) {
      w[[length(w) + 1L]] <<- cnd
      invokeRestart("muffleWarning")
    })
    w
  }
  a <- warned(one)
  b <- warned(sliced)
  expect_length(b, 1L)
  expect_identical(b, a)
  expect_s3_class(b[[1L]], "veltrano.mirok_warning_col_types")
  expect_identical(b[[1L]][c("file", "column", "type", "values", "examples")],
                   list(file = "DOAC2000.dbc", column = "DTOBITO", type = "Date", values = 5,
                        examples = c("2000", "99999999", "31022000", "x")))
  expect_identical(conditionMessage(b[[1L]]), paste(
    "DOAC2000.dbc column DTOBITO: 5 values are not dates written as %d%m%Y and were read as NA:",
    "\"2000\", \"99999999\", \"31022000\", \"x\", ...; give the column \"text\" in `col_types`",
    "to read them as they are"))
  # given once: the store is empty after
  expect_length(warned(sliced), 0L)
})

# The col_types fixtures (tools/make-coltypes-fixtures.R): SIM and SIH files
# whose dates are text, with values that are no dates.
dated <- function(name) fixture(file.path("col_types", name))

# The warnings of `expr`, each muffled, and its value in `value`.
warnings_of <- function(expr) {
  warned <- list()
  value <- withCallingHandlers(expr, warning = function(w) {
    warned[[length(warned) + 1L]] <<- w
    invokeRestart("muffleWarning")
  })
  list(value = value, warned = warned)
}

# What each warning says, by class, file, column and count.
said_of <- function(warned) {
  vapply(warned, function(w) sprintf("%s %s %s %s", class(w)[1L], basename(w$file), w$column,
                                     w$values), "")
}

test_that("read_dbc() reads the agency's dates as dates, and warns of those that are not", {
  text <- read_dbc(dated("DOAC2019.dbc"))
  got <- warnings_of(read_dbc(dated("DOAC2019.dbc"), col_types = "datasus"))
  expect_identical(got$value$DTOBITO, date_values(text$DTOBITO, "%d%m%Y"))
  expect_identical(got$value$DTNASC, date_values(text$DTNASC, "%d%m%Y"))
  expect_identical(got$value[c("IDADE", "CODMUNRES")], text[c("IDADE", "CODMUNRES")])
  expect_identical(said_of(got$warned),
                   c("veltrano.mirok_warning_col_types DOAC2019.dbc DTOBITO 3",
                     "veltrano.mirok_warning_col_types DOAC2019.dbc DTNASC 1"))
  expect_identical(got$warned[[1L]]$examples, c("2019", "31022019"))
  # SIH writes them the other way round
  sih_read <- warnings_of(read_dbc(dated("RDAC1901.dbc"), col_types = "datasus"))
  expect_identical(sih_read$value$DT_INTER,
                   as.Date(c("2018-12-07", "2019-01-03", "2019-01-10", "2019-01-15", "2019-01-20")))
  expect_identical(said_of(sih_read$warned),
                   "veltrano.mirok_warning_col_types RDAC1901.dbc DT_SAIDA 1")
  # the caller's own choices, and a name of no column
  own <- read_dbc(dated("DOAC2019.dbc"), col_select = c("IDADE", "dtobito"),
                  col_types = list(idade = "integer", DTOBITO = "default", CODMUNRES = "double"))
  expect_identical(own, data.frame(IDADE = 401:424, DTOBITO = text$DTOBITO))
  err <- expect_error(read_dbc(dated(c("DOAC2019.dbc", "RDAC1901.dbc")),
                               col_types = list(DT_INTER = "date", DTOBTIO = "date")),
                      class = "veltrano.mirok_error_argument")
  expect_identical(err$columns, "DTOBTIO")
})

test_that("a table read or converted in slices gives the same columns, and one warning a column", {
  file <- dated("DOAC2019.dbc")
  whole <- warnings_of(read_dbc(file, col_types = "datasus"))
  withr::with_options(list(veltrano.mirok.slice_bytes = 52, veltrano.mirok.parse_limit = 400), {
    sliced <- warnings_of(read_dbc(file, col_types = "datasus"))
  })
  expect_identical(sliced$value, whole$value)
  expect_identical(sliced$warned, whole$warned)

  out <- withr::local_tempdir()
  width <- dbc_info(file)$record_length
  for (records in c(1, 5, 24)) {
    parquet <- file.path(out, sprintf("by%d.parquet", records))
    converted <- warnings_of(suppressMessages(
      dbc_to_parquet(file, parquet, slice_size = records * width, col_types = "datasus")))
    expect_identical(read_back(parquet), whole$value, info = records)
    expect_identical(said_of(converted$warned), said_of(whole$warned), info = records)
    expect_identical(lapply(converted$warned, `[[`, "examples"),
                     lapply(whole$warned, `[[`, "examples"), info = records)
  }
})

test_that("an archive by system has the catalogue's dates, one type across its files", {
  inputs <- dated(c("DOAC2019.dbc", "DOAC2020.dbc", "RDAC1901.dbc"))
  out <- withr::local_tempdir()
  run <- warnings_of(suppressMessages(dbc_to_parquet(inputs, out,
                                                     partition = c("system", "year"))))
  expect_identical(said_of(run$warned),
                   c("veltrano.mirok_warning_col_types DOAC2019.dbc DTOBITO 3",
                     "veltrano.mirok_warning_col_types DOAC2019.dbc DTNASC 1",
                     "veltrano.mirok_warning_col_types RDAC1901.dbc DT_SAIDA 1"))
  types <- lapply(run$value, function(p) vapply(read_back(p), function(x) class(x)[1L], ""))
  expect_identical(types[[1L]], c(DTOBITO = "Date", DTNASC = "Date", IDADE = "character",
                                  CODMUNRES = "character"))
  expect_identical(types[[2L]], types[[1L]])
  expect_identical(types[[3L]][c("NASC", "DT_INTER", "DT_SAIDA")],
                   c(NASC = "Date", DT_INTER = "Date", DT_SAIDA = "Date"))
  expect_identical(read_back(run$value[2L])$DTOBITO,
                   as.Date(c("2020-01-10", "2020-02-29", NA, "2020-12-31")))
  # up to date as long as col_types is the same; another makes it convert again
  again <- warnings_of(messages_of(dbc_to_parquet(inputs, out, partition = c("system", "year"))))
  expect_identical(again$value, paste("0 files converted, 3 skipped as up to date, 0 failed;",
                                      "types by system: SIH-RD 1 file, SIM-DO 2 files"))
  expect_length(again$warned, 0L)
  said <- messages_of(dbc_to_parquet(inputs, out, partition = c("system", "year"),
                                     col_types = NULL))
  expect_identical(said, paste("3 files converted, 0 skipped as up to date, 0 failed;",
                               "types by system: SIH-RD 1 file, SIM-DO 2 files"))
  expect_identical(class(read_back(run$value[1L])$DTOBITO), "character")
})

test_that("without a system to partition by, and with types = \"text\", dates stay text", {
  input <- dated("DOAC2019.dbc")
  out <- withr::local_tempdir()
  cases <- list(list(partition = "year", types = "archive"),
                list(partition = c("system", "year"), types = "text"))
  for (case in cases) {
    paths <- suppressMessages(dbc_to_parquet(input, file.path(out, case$types),
                                             partition = case$partition, types = case$types))
    expect_identical(read_back(paths)$DTOBITO, read_dbc(input)$DTOBITO)
  }
  # text on top of which the caller asks a date
  path <- file.path(out, "one.parquet")
  got <- warnings_of(suppressMessages(dbc_to_parquet(input, path, types = "text",
                                                     col_types = list(DTOBITO = col_date("%d%m%Y")))))
  expect_identical(read_back(path)$DTOBITO,
                   date_values(read_dbc(input)$DTOBITO, "%d%m%Y"))
  expect_identical(said_of(got$warned), "veltrano.mirok_warning_col_types DOAC2019.dbc DTOBITO 3")
})

test_that("daemons convert the dates as the session does, with the same warnings", {
  skip_without_daemons()
  inputs <- dated(c("DOAC2019.dbc", "RDAC1901.dbc"))
  here <- withr::local_tempdir()
  there <- withr::local_tempdir()
  mine <- warnings_of(suppressMessages(dbc_to_parquet(inputs, here, partition = "system",
                                                      slice_size = 500)))
  local_daemons(2, .libPaths())
  theirs <- warnings_of(suppressMessages(dbc_to_parquet(inputs, there, partition = "system",
                                                        slice_size = 500)))
  # Two daemons finish the files in either order, and each file's warnings
  # come with it: the same warnings, file by file.
  by_file <- function(said) said[order(vapply(strsplit(said, " "), `[`, "", 2L))]
  expect_identical(by_file(said_of(theirs$warned)), by_file(said_of(mine$warned)))
  for (i in seq_along(inputs)) {
    expect_identical(read_back(theirs$value[i]), read_back(mine$value[i]))
  }
})
