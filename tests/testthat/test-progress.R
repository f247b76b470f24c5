# Runs `expr` as an interactive session shows its progress, forcing what
# cli decides by time: every update is drawn (cli's own tests do the same;
# its timer otherwise draws a bar in a plain terminal every few seconds),
# in lines, without colours.  Tables larger than a slice of `records`
# records of `width` bytes count as large.
with_progress <- function(expr, records = 2, width = 52) {
  if (!exists("cli_with_ticks", asNamespace("cli"))) skip("cli no longer has cli_with_ticks()")
  withr::local_options(rlang_interactive = TRUE, cli.dynamic = FALSE, cli.num_colors = 1, cli.width = 120,
                       veltrano.mirok.slice_bytes = records * width)
  utils::getFromNamespace("cli_with_ticks", "cli")(expr)
}

# The times and rates that vary from run to run.
steady <- function(lines) {
  lines <- gsub("\\[[0-9.]+m?s\\]", "[time]", lines)
  lines <- gsub("\\| [^|]*/s \\|", "| [rate] |", lines)
  gsub("ETA: *[^ ]+", "ETA: [eta]", lines)
}

test_that("a large table shows its decoding, then a bar over its slices", {
  expect_snapshot(x <- with_progress(read_dbc(fixture("read-deleted-ends.dbc"))),
                  transform = steady)
  # n_max: no line for the decoding; a plain DBF is not decoded
  expect_snapshot(x <- with_progress(read_dbc(fixture("read-deleted-ends.dbc"), n_max = 3)),
                  transform = steady)
  expect_snapshot(x <- with_progress(read_dbc(fixture("read-types.dbf"))), transform = steady)
  # several files: a bar counts them, and the large one shows its own
  expect_snapshot(x <- with_progress(read_dbc(fixture(c("read-other.dbc", "read-types.dbc"))),
                                     records = 3), transform = steady)
})

test_that("dbc_to_parquet in the session shows the slices of a large file, dbc2dbf its decoding", {
  out <- withr::local_tempfile(fileext = ".parquet")
  expect_snapshot(with_progress(dbc_to_parquet(fixture("parquet-slices.dbc"), out,
                                               slice_size = 4 * 48), records = 4, width = 48),
                  transform = steady)
  dbf <- withr::local_tempfile(fileext = ".dbf")
  expect_snapshot(with_progress(dbc2dbf(fixture("parquet-slices.dbc"), dbf)), transform = steady)
  expect_snapshot(error = TRUE, with_progress(dbc2dbf(fixture("bad-cut.dbc"), dbf)),
                  transform = steady)
})

# dbc_to_parquet() ends with one line of what it did, in batch jobs too:
# their logs are where a rerun after an interruption is checked.  Nothing
# else shows.
test_that("nothing shows when the session is not interactive or progress is turned off", {
  withr::local_options(veltrano.mirok.slice_bytes = 52, cli.progress_show_after = 0)
  out <- withr::local_tempfile(fileext = ".parquet")
  for (interactive in c(FALSE, TRUE)) {
    withr::local_options(rlang_interactive = interactive,
                         cli.progress_show_after = if (interactive) Inf else 0)
    expect_silent(read_dbc(fixture(c("read-types.dbc", "read-deleted-ends.dbc"))))
    expect_silent(expect_identical(
      messages_of(dbc_to_parquet(fixture("parquet-slices.dbc"), out, slice_size = 48,
                                 force = TRUE)),
      "1 file converted, 0 skipped as up to date, 0 failed"))
    expect_silent(dbc2dbf(fixture("parquet-slices.dbc"), tempfile(fileext = ".dbf")))
  }
})

test_that("a rerun's bar counts the files up to date at once", {
  folder <- withr::local_tempdir()
  input <- fixture(c("read-types.dbc", "read-other.dbc", "read-deleted.dbc"))
  suppressMessages(dbc_to_parquet(input[2], folder, types = "file"))
  expect_snapshot(with_progress(dbc_to_parquet(input, folder, types = "file")), transform = steady)
})
