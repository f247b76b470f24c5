# The integrity check that dbc_download() relies on, held to its contract:
# whether the file decodes whole and matches its stored CRC-32, in one of
# four words, never an error.

test_that("check_one() tells an intact file from each kind of bad one, without erring", {
  cases <- data.frame(
    file = c("download/dl-a.dbc", "download/dl-large.dbc", "download/dl-nocrc.dbc",
             "conv-small.dbf", "download/dl-badcrc.dbc", "download/dl-short.dbc",
             "bad-page.dbc", "bad-gzip.dbc"),
    intact = c(TRUE, TRUE, NA, NA, FALSE, FALSE, FALSE, FALSE),
    problem = c(NA, NA, "no checksum stored", "no checksum stored", "damaged",
                "cut download", "not a DBC file", "not a DBC file"),
    stringsAsFactors = FALSE
  )
  dir <- withr::local_tempdir()
  for (i in seq_len(nrow(cases))) {
    # A copy, so that the check is seen to leave nothing beside the file.
    path <- file.path(dir, basename(cases$file[i]))
    file.copy(test_path("fixtures", cases$file[i]), path)
    verdict <- check_one(path, call_options())
    expect_identical(verdict$intact, cases$intact[i], label = cases$file[i])
    expect_identical(verdict$problem, cases$problem[i], label = cases$file[i])
    if (isTRUE(cases$intact[i])) {
      expect_identical(verdict$message, NA_character_, label = cases$file[i])
    } else {
      expect_true(grepl(path, verdict$message, fixed = TRUE), label = cases$file[i])
    }
    expect_identical(list.files(dir, all.files = TRUE, no.. = TRUE), basename(path))
    unlink(path)
  }
})

test_that("check_one() finds a changed byte in the data behind an intact header", {
  bytes <- readBin(test_path("fixtures", "download", "dl-a.dbc"), "raw", 1e5)
  header_length <- as.integer(bytes[9]) + 256L * as.integer(bytes[10])
  path <- withr::local_tempfile(fileext = ".dbc")
  # The stored checksum itself, one bit changed: the data no longer match it.
  changed <- bytes
  changed[header_length + 1L] <- xor(changed[header_length + 1L], as.raw(1))
  writeBin(changed, path)
  expect_identical(check_one(path, call_options())$problem, "damaged")
})
