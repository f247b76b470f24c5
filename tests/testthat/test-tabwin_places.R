# Conversions beyond a definition: packages of conversions alone, the
# territorial ones fetched, the lines a conversion cannot be read from,
# and pages in place of a package.  The fixtures are made by
# tools/make-labels-fixtures.R, which says what each file holds.
withr::local_options(veltrano.mirok.download_pause = 0, .local_envir = teardown_env())
labels_fixture <- function(...) test_path("fixtures", "labels", ...)

test_that("a label that fills its columns up to the codes is the label alone", {
  conv <- read_cnv(labels_fixture("br", "br_regsaud.cnv"))
  expect_identical(conv$levels, c("12001 Alto Acre", "12002 Baixo Acre e Purus",
                                  "12003 Juru\u00e1 e Tarauac\u00e1/Envira",
                                  "12004 Regi\u00e3o de Sa\u00fade dos Vales do Iaco e do Acre I"))
  expect_identical(match_codes(conv, c("120050", "120001", "120033", "120036")), c(4L, 1L, 3L, NA))
})

test_that("a line whose codes stand in the label's columns is refused, quoted", {
  cases <- list(c("TAB.CNV", "line 3: \"      2  Feminino\t2\""),
                c("SHIFT.CNV", "line 3: \"      2  Feminino      2\""))
  for (case in cases) {
    err <- expect_error(read_cnv(labels_fixture("bad", case[1]), case[1]),
                        class = "veltrano.mirok_error_tabwin_codes")
    expect_match(conditionMessage(err), paste(case[1], "has a line whose codes cannot be read,",
                                              case[2]), fixed = TRUE)
    expect_identical(err$file, case[1])
  }
})

test_that("a package of conversions alone lists its conversions", {
  want <- data.frame(
    conversion = c("br_macsaud.cnv", "br_regsaud.cnv", "CNV/br_uf.cnv", "tabelas/MUNIC.DBF"),
    type = c("cnv", "cnv", "cnv", "dbf"), label = c("br_macsaud", "br_regsaud", "br_uf", "MUNIC"),
    width = c(6L, 6L, 2L, 6L), column = c(NA, NA, NA, "NOME"), categories = c(2L, 4L, 3L, 4L),
    stringsAsFactors = FALSE)
  for (path in c("br", "br_cnv.zip")) {
    tw <- read_tabwin(labels_fixture(path))
    expect_length(tw$definitions, 0L)
    got <- tabwin_variables(tw)
    got <- got[match(want$conversion, got$conversion), ]
    rownames(got) <- NULL
    expect_identical(got, want, label = path)
  }
})

test_that("a page in place of a ZIP is said to be one, its first line quoted", {
  cases <- list(c("page.zip", "is not a ZIP archive but a web page (HTML or XML)", "<!DOCTYPE html>"),
                c("text.zip", "is not a ZIP archive but a text page",
                  "550 Failed to open file: no such file or directory"))
  for (case in cases) {
    err <- expect_error(read_tabwin(labels_fixture(case[1])), class = "veltrano.mirok_error_tabwin_not_zip")
    expect_match(conditionMessage(err), case[2], fixed = TRUE)
    expect_match(conditionMessage(err), sprintf("(its first line is \"%s\")", case[3]), fixed = TRUE)
  }

  # served as a system's package: refused after one transfer, never kept
  server <- dl_server("ftp")
  folder <- file.path(server$root, "SIHSUS", "200801_", "Auxiliar")
  dir.create(folder, recursive = TRUE)
  file.copy(labels_fixture("page.zip"), file.path(folder, "TAB_SIH.zip"))
  cache <- dl_dir()
  err <- expect_error(datasus_tabwin("SIH", base = server$url(""), dir = cache),
                      class = "veltrano.mirok_error_download_not_dbc")
  expect_match(conditionMessage(err), "TAB_SIH.zip is not a ZIP archive but a web page", fixed = TRUE)
  expect_match(conditionMessage(err), "<!DOCTYPE html>", fixed = TRUE)
  expect_length(grep("^RETR TAB_SIH.zip", server$log()), 1L)
  expect_identical(listing(cache), character())
})

test_that("datasus_territory fetches the nation's or a state's conversions, once while they stand", {
  server <- dl_server("ftp")
  folder <- file.path(server$root, "territorio", "conversoes")
  dir.create(folder, recursive = TRUE)
  file.copy(labels_fixture(c("br_cnv.zip", "ac_cnv.zip")), folder)
  base <- server$url("territorio/conversoes/")
  retrs <- function(name) length(grep(paste0("^RETR ", name), server$log()))
  cache <- dl_dir()
  tw <- datasus_territory(base = base, dir = cache)
  expect_setequal(tabwin_variables(tw)$label, c("br_macsaud", "br_regsaud", "br_uf", "MUNIC"))
  expect_identical(tabwin_variables(datasus_territory("ac", base = base, dir = cache))$label,
                   "ac_regsaud")
  datasus_territory("BR", base = base, dir = cache)
  expect_identical(c(retrs("br_cnv.zip"), retrs("ac_cnv.zip")), c(1L, 1L))
  Sys.setFileTime(file.path(folder, "br_cnv.zip"), Sys.time() + 60)
  datasus_territory(base = base, dir = cache)
  expect_identical(retrs("br_cnv.zip"), 2L)
  expect_identical(listing(cache), c("ac_cnv.zip", "br_cnv.zip"))

  # a folder of this machine serves as well
  local <- datasus_territory(base = labels_fixture(), dir = dl_dir())
  expect_identical(tabwin_variables(local), tabwin_variables(tw))

  for (uf in list("XX", c("AC", "RO"), 12)) {
    expect_error(datasus_territory(uf, base = base, dir = cache), class = "veltrano.mirok_error_argument")
  }
  expect_error(datasus_territory(base = "gopher://x/", dir = cache), class = "veltrano.mirok_error_argument")
})
