# What kind of file an input is, told from its first bytes and its size.

test_that("a DBC and a plain DBF are told apart by their size and the bytes behind the header", {
  dbc <- file_bytes(fixture("conv-small-binary-1024.dbc"))
  dbf <- file_bytes(fixture("conv-small.dbf"))  # 225-byte header, 20 records of 50 bytes
  empty <- file_bytes(test_path("fixtures", "read-empty.dbf"))
  with <- function(bytes, at, value) replace(bytes, at, as.raw(value))
  cases <- list(
    list(dbc, "dbc"),
    # Writers vary in the version byte and the date; neither matters.
    list(with(dbc, 1:4, c(0x30, 0, 0, 0)), "dbc"),
    list(with(dbc, 1, 0xf5), "dbc"),
    list(dbf, "dbf"),
    list(c(dbf, as.raw(0x1a)), "dbf"),
    list(with(dbf, 226, 0x2a), "dbf"),  # the first record deleted
    list(empty, "dbf"),
    list(c(empty, as.raw(0x1a)), "dbf")
  )
  for (case in cases) {
    header <- read_input_header(conv_file(case[[1]]))
    expect_identical(header$kind$type, case[[2]])
  }
  header <- read_input_header(fixture("conv-small-binary-1024.dbc"))
  expect_identical(header$kind, list(type = "dbc", size = as.double(length(dbc))))
  expect_identical(header[c("records", "header_length", "record_length")],
                   list(records = 20, header_length = 225L, record_length = 50L))
})

test_that("what is neither a DBC nor a DBF is refused by what it looks like", {
  dbf <- file_bytes(fixture("conv-small.dbf"))
  page <- "is a web page (HTML or XML), not a DBC file: perhaps an error page saved in place of the data; download it again"
  zip <- "is a zip archive, a compressed download not yet unpacked: unpack it (for example with unzip()) and use the file inside"
  no_stream <- "is not a DBC file: no compressed data start behind its 225-byte header, and its size does not fit a plain DBF file"
  cases <- list(
    list(charToRaw("<html><body>Not found</body></html>"), page),
    list(charToRaw(" \t\r\n<?xml version=\"1.0\"?><erro/>"), page),
    list(c(as.raw(c(0xef, 0xbb, 0xbf)), charToRaw("<!doctype html>")), page),
    list(charToRaw("<"), page),
    list(as.raw(c(0x50, 0x4b, 5, 6, raw(18))), zip),  # an empty archive
    list(as.raw(c(0x1f, 0x8b)), paste(
      "is a gzip file, a compressed download not yet unpacked:",
      "unpack it (for example with gzip -d) and use the file inside")),
    list(charToRaw("x"), "is not a DBC file: it has 1 bytes, too few for the 32-byte start of a dBASE header"),
    # Byte order marks and white space lead to nothing else.
    list(c(as.raw(c(0xef, 0xbb, 0xbf)), charToRaw(strrep("data ", 10))), paste(
      "ends after 53 bytes, inside the 24932-byte header it declares: it is a cut download",
      "(download it again) or not a DBC file at all")),
    list(c(charToRaw("CODIGO;N"), as.raw(c(2, 0)), charToRaw(strrep("OME\n1;a\n", 5))),
         "is not a DBC file: its header length, 2 bytes, cannot hold the 32-byte start of a dBASE header"),
    list(c(dbf, as.raw(c(0x1a, 0x1a))), no_stream),
    list(c(dbf, as.raw(0x0a)), no_stream),
    list(replace(dbf, 226, as.raw(0x41)), no_stream),  # no record flag
    # Three records of no bytes: nothing behind the header to flag them.
    list(replace(dbf[1:225], c(5, 11, 12), as.raw(c(3, 0, 0))), paste(
      "ends after 225 bytes, with no data behind its 225-byte header: it is a cut download",
      "(download it again) or not a DBC file at all"))
  )
  for (case in cases) {
    path <- conv_file(case[[1]])
    expect_error_message(read_input_header(path), paste(path, case[[2]]))
  }
})

test_that("plain text is no DBC file, whatever its length: not a cut download", {
  page <- fixture("bad-text.dbc")
  said <- function(start) {
    paste("is a text file, not a DBC file: perhaps an error page saved in place of the",
          sprintf("data (it starts with \"%s\"); download it again", start))
  }
  # 82 bytes whose letters 9 and 10 would declare a 25973-byte header.
  cases <- list(
    list(page, said("The requested URL /pub/SIM/DOAC2...")),
    list(conv_file(charToRaw(paste0("Not Found\n", strrep(" ", 40)))), said("Not Found")),
    list(conv_file(charToRaw(paste0("\r\n  File not found.\n", strrep("x", 100)))),
         said("File not found."))
  )
  for (case in cases) {
    error <- expect_error(read_input_header(case[[1]]), class = "veltrano.mirok_error_not_dbc")
    expect_identical(conditionMessage(error), paste(case[[1]], case[[2]]))
    expect_identical(error$kind, "text")
    expect_error(dbc_info(case[[1]]), class = "veltrano.mirok_error_not_dbc")
  }
  checked <- dbc_check(page)
  expect_identical(checked$problem, "not a DBC file")
  expect_identical(checked$message, paste(page, said("The requested URL /pub/SIM/DOAC2...")))
})
