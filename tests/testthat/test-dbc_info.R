test_that("dbc_info reads the header of a DBC file as the DBF it came from declares it", {
  info <- dbc_info(test_path("fixtures", "read-types.dbc"))
  table <- foreign::read.dbf(test_path("fixtures", "read-types.dbf"), as.is = TRUE)

  expect_identical(info$version, 3L)
  # foreign stamps every file it writes with this date
  expect_identical(info$updated, as.Date("1995-07-26"))
  expect_identical(info$records, 8)
  expect_identical(info$header_length, 32L + 32L * 6L + 1L)
  expect_identical(info$record_length, 1L + sum(info$fields$length))
  expect_identical(info$fields$name,
                   c("ID", "MUNIC\u00cdPIO", "CODIGO", "PESO", "NASC", "VIVO"))
  expect_identical(info$fields$type, unname(attr(table, "data_types")))
  expect_identical(info$fields$length[5:6], c(8L, 1L))
  expect_identical(info$fields$decimals[c(1, 4)], c(0L, 15L))
})

test_that("dbc_info reads the header alone, so a cut file still shows it", {
  dbc <- test_path("fixtures", "read-types.dbc")
  info <- dbc_info(dbc)
  cut <- withr::local_tempfile(fileext = ".dbc")
  writeBin(readBin(dbc, "raw", info$header_length), cut)
  expect_identical(dbc_info(cut)$fields, info$fields)
})

test_that("a header that does not hold together is an error naming the file", {
  bytes <- readBin(test_path("fixtures", "read-types.dbc"), "raw", 400L)
  u16 <- function(x) writeBin(as.integer(x), raw(), size = 2L, endian = "little")
  with <- function(at, value) replace(bytes, at, value)
  cases <- list(
    list(bytes[1:20], "is too short to hold a DBF header: 20 bytes, at least 32 needed"),
    list(with(9:10, u16(20)), "declares a header of 20 bytes, shorter than its own 32-byte start"),
    list(bytes[1:200], "is too short to hold its header: 200 bytes of 225"),
    list(with(9:10, u16(214)), "has field descriptors that do not fit in its 214-byte header"),
    list(with(c(9:10, 33), c(u16(33), as.raw(0x0d))), "has no field descriptors"),
    list(with(11:12, u16(40)), "has fields of 51 bytes in all, too many for its 40-byte records")
  )
  file <- withr::local_tempfile(fileext = ".dbc")
  for (case in cases) {
    writeBin(case[[1]], file)
    expect_error(dbc_info(file), paste(file, case[[2]]), fixed = TRUE)
  }
})

test_that("several files give one row each, and a bad one is an error naming it", {
  files <- test_path("fixtures", c("read-types.dbc", "read-empty.dbc", "conv-small.dbf"))
  info <- dbc_info(files)
  one <- lapply(files, dbc_info)
  expect_identical(names(info), c("file", "records", "fields", "header_length",
                                  "record_length", "updated", "version", "checksum"))
  expect_identical(info$file, files)
  for (name in c("records", "header_length", "record_length", "updated", "version",
                  "checksum")) {
    expect_identical(info[[name]], do.call(c, lapply(one, `[[`, name)), label = name)
  }
  expect_identical(info$fields, vapply(one, function(i) nrow(i$fields), 0L))

  cut <- withr::local_tempfile(fileext = ".dbc")
  writeBin(readBin(files[1], "raw", 20L), cut)
  expect_error(dbc_info(c(files[1], cut)),
               paste(cut, "is too short to hold a DBF header: 20 bytes, at least 32 needed"),
               fixed = TRUE)
  gzip <- test_path("fixtures", "bad-gzip.dbc")
  expect_error(dbc_info(c(files[1], gzip)), paste(gzip,
    "is a gzip file, a compressed download not yet unpacked: unpack it",
    "(for example with gzip -d) and use the file inside"), fixed = TRUE)
  expect_error(dbc_info(c(files[1], "no-such.dbc")),
               "`file` names a file that does not exist: no-such.dbc", fixed = TRUE)
})

test_that("dbc_info refuses what is no file path in words that fit one path or several", {
  for (bad in list(NA, 1, NULL)) {
    error <- expect_error(dbc_info(bad), class = "veltrano.mirok_error_argument")
    expect_match(conditionMessage(error), "^`file` must be a character vector of file paths, not ")
  }
})
