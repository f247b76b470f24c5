withr::local_options(veltrano.mirok.download_pause = 0, .local_envir = teardown_env())

# A server holding `zip` where the agency keeps the SIH package.
tabwin_server <- function(zip, env = parent.frame()) {
  server <- dl_server("ftp", env = env)
  folder <- file.path(server$root, "SIHSUS", "200801_", "Auxiliar")
  dir.create(folder, recursive = TRUE)
  file.copy(test_path("fixtures", "tabwin", zip), file.path(folder, "TAB_SIH.zip"))
  server$place <- function(zip, time) {
    target <- file.path(folder, "TAB_SIH.zip")
    file.copy(test_path("fixtures", "tabwin", zip), target, overwrite = TRUE)
    Sys.setFileTime(target, time)
  }
  server
}

retrs <- function(server) grep("^RETR TAB_SIH.zip", server$log(), value = TRUE)

test_that("datasus_tabwin fetches a package once, and again when the server's copy changes", {
  server <- tabwin_server("pkg.zip")
  server$place("pkg.zip", as.POSIXct("2024-05-01 10:00:00", tz = "UTC"))
  cache <- dl_dir()
  tw <- datasus_tabwin("SIH-RD", base = server$url(""), dir = cache)
  expect_s3_class(tw, "tabwin")
  expect_identical(names(tw$definitions), "TESTE.DEF")
  expect_length(retrs(server), 1L)
  # unchanged on the server: the cached copy is read, not fetched
  datasus_tabwin("SIH", base = server$url(""), dir = cache)
  expect_length(retrs(server), 1L)
  # the same bytes under a new date: fetched again
  server$place("pkg.zip", as.POSIXct("2024-06-01 10:00:00", tz = "UTC"))
  datasus_tabwin("SIH", base = server$url(""), dir = cache)
  expect_length(retrs(server), 2L)
  expect_identical(listing(cache), "TAB_SIH.zip")
})

test_that("a damaged package on the server is refused, and nothing takes its name", {
  server <- tabwin_server("pkg-damaged.zip")
  cache <- dl_dir()
  expect_error(datasus_tabwin("SIH", base = server$url(""), dir = cache),
               class = "veltrano.mirok_error_download_damaged")
  expect_length(retrs(server), 3L)
  expect_identical(listing(cache), character())

  # a copy damaged in the cache is fetched again
  server$place("pkg.zip", Sys.time())
  datasus_tabwin("SIH", base = server$url(""), dir = cache)
  zip <- file.path(cache, "TAB_SIH.zip")
  writeBin(file_bytes(test_path("fixtures", "tabwin", "pkg-damaged.zip")), zip)
  tw <- datasus_tabwin("SIH", base = server$url(""), dir = cache)
  expect_identical(nrow(tabwin_variables(tw)), 12L)
  expect_length(retrs(server), 5L)
})

test_that("datasus_tabwin refuses systems and packages it does not know", {
  expect_error(datasus_tabwin("XYZ"), class = "veltrano.mirok_error_argument")
  expect_error(datasus_tabwin("SIH", file = "TAB_OTHER.zip"), class = "veltrano.mirok_error_argument")
  expect_identical(tabwin_package_path("SIH", "tab_sih_199801-200307.zip"),
                   "SIHSUS/200801_/Auxiliar/TAB_SIH_199801-200307.zip")
})
