# Conditions carry the call of the exported function the user called, as
# r-lib's packages give it, whatever the depth at which they are raised.

caught <- function(expr) {
  tryCatch(expr, error = identity, warning = identity)
}

test_that("argument errors carry the call of the function called", {
  file <- fixture("read-types.dbc")
  out <- withr::local_tempdir()
  cases <- list(
    quote(read_dbc(1)),
    quote(read_dbc(file, n_max = -1)),
    quote(read_dbc(file, col_select = "NOPE")),
    quote(read_dbc(file, col_types = list(NOPE = "integer"))),
    quote(dbc_to_parquet(1)),
    quote(dbc_to_parquet(file, out, on_error = "ignore")),
    quote(dbc_to_parquet(file, out, partition = "county")),
    quote(datasus_files("NOPE")),
    quote(datasus_files("SIM-DO", uf = "XX")),
    quote(datasus_files("SIM-DO", from = 2021, to = 2020)),
    quote(dbc_download(1)),
    quote(dbc_download("ftp://example.org/a.dbc", out, workers = 0)),
    quote(read_tabwin(1)),
    quote(dbc_check(1)),
    quote(dbc_check(NA_character_))
  )
  for (call in cases) {
    e <- caught(eval(call))
    expect_s3_class(e, "veltrano.mirok_error_argument")
    expect_identical(conditionCall(e), call, label = deparse(call))
  }
})

test_that("a call made inside another names the inner one; the package's own calls the outer", {
  file <- fixture("read-types.dbc")
  # col_date() is evaluated as read_dbc() takes its col_types: its own error
  e <- caught(read_dbc(file, col_types = list(DATA = col_date(1))))
  expect_identical(conditionCall(e), quote(col_date(1)))
  # do.call() with the function itself: the call names it
  expect_identical(conditionCall(caught(do.call(read_dbc, list(2)))), quote(read_dbc(2)))
  # an exported function that the package's code calls leaves the call that
  # reached the package
  inside <- function(x) {
    mark_call()
    read_dbc(x)
  }
  environment(inside) <- asNamespace("veltrano.mirok")
  expect_identical(conditionCall(caught(inside(2))), quote(inside(2)))
  # below no exported function, none
  expect_null(conditionCall(caught(veltrano.mirok:::abort_argument("x", "no"))))
})

test_that("errors of files and warnings carry the call, in the session and from daemons", {
  cut <- fixture("bad-cut.dbc")
  dbf <- bad_logical_dbf()
  # each run in a folder of its own, so that nothing is up to date
  runs <- function(out) {
    list(
      read = caught(read_dbc(cut)),
      convert = caught(dbc_to_parquet(cut, out)),
      skipped = caught(dbc_to_parquet(cut, out, on_error = "skip")),
      check = caught(suppressMessages(dbc_to_parquet(dbf, out)))
    )
  }
  expect_calls <- function(got) {
    expect_s3_class(got$read, "veltrano.mirok_error_incomplete")
    expect_identical(conditionCall(got$read), quote(read_dbc(cut)))
    expect_s3_class(got$convert, "veltrano.mirok_error_incomplete")
    expect_identical(conditionCall(got$convert), quote(dbc_to_parquet(cut, out)))
    skipped <- quote(dbc_to_parquet(cut, out, on_error = "skip"))
    expect_s3_class(got$skipped, "veltrano.mirok_warning_failed")
    expect_identical(conditionCall(got$skipped), skipped)
    expect_identical(conditionCall(got$skipped$errors[[1]]), skipped)
    expect_s3_class(got$check, "veltrano.mirok_warning_logical")
    expect_identical(conditionCall(got$check), quote(dbc_to_parquet(dbf, out)))
  }
  expect_calls(runs(withr::local_tempdir()))
  skip_without_daemons()
  local_daemons(1, .libPaths())
  expect_calls(runs(withr::local_tempdir()))
})

test_that("an error prints with the call, as r-lib's do", {
  expect_snapshot(read_dbc(1), error = TRUE)
})
