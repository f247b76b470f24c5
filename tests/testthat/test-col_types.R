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
  spec <- check_col_types(list(dtobito = col_date("%d%m%Y"), IDADE = "integer", PESO = "default",
                               SEXO = NULL))
  names <- list(c("DTOBITO", "IDADE", "PESO", "SEXO", "CODMUNRES"))
  got <- match_col_types(spec, names, "a.dbc")[[1L]]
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
