fixture <- function(name) test_path("fixtures", name)

# A fixture DBF as foreign reads it, text converted from Latin-1, under the
# names its DBC files carry, its rows numbered 1 to n (foreign makes the
# row names text).
reference <- function(name) {
  table <- foreign::read.dbf(fixture(paste0(name, ".dbf")), as.is = TRUE)
  attr(table, "data_types") <- NULL
  table[] <- lapply(table, function(x) {
    if (is.character(x)) iconv(x, "latin1", "UTF-8") else x
  })
  names(table)[names(table) == "MUNICIPIO"] <- "MUNIC\u00cdPIO"
  renumber(table)
}

# The DBF header sits uncompressed at the start of a DBC file, so these
# change it around the same compressed body.
edit_header <- function(dbc, edit, env = parent.frame()) {
  bytes <- readBin(dbc, "raw", file.size(dbc))
  size <- as.integer(bytes[9]) + 256L * as.integer(bytes[10])
  header <- edit(bytes[seq_len(size)])
  header[9:10] <- writeBin(length(header), raw(), size = 2L, endian = "little")
  out <- withr::local_tempfile(fileext = ".dbc", .local_envir = env)
  writeBin(c(header, bytes[-seq_len(size)]), out)
  out
}

set_records <- function(dbc, n, env = parent.frame()) {
  edit_header(dbc, function(h) replace(h, 5:8, writeBin(as.integer(n), raw(), size = 4L, endian = "little")), env)
}

renumber <- function(table) {
  row.names(table) <- NULL
  table
}

temporary_files <- function() list.files(tempdir(), pattern = "^read_dbc")

error_text <- function(expr) tryCatch({
  expr
  "no error"
}, error = conditionMessage)

test_that("read_dbc gives the table of the original DBF, with its text in UTF-8", {
  types <- reference("read-types")
  no_terminator <- function(h) h[-length(h)]
  padded <- function(h) c(h, raw(263))  # the room some writers leave after the terminator
  cases <- list(
    list("read-types.dbc", identity, types),
    list("read-types.dbc", no_terminator, types),
    list("read-types.dbc", padded, types),
    list("read-deleted.dbc", identity, renumber(types[-c(2, 5), ])),
    list("read-empty.dbc", identity, reference("read-empty")),
    list("read-empty.dbc", no_terminator, reference("read-empty")),
    list("read-other.dbc", identity, reference("read-other"))
  )
  for (case in cases) {
    dbc <- edit_header(fixture(case[[1]]), case[[2]])
    expect_silent(table <- read_dbc(dbc))
    expect_identical(table, case[[3]])
  }
  text <- read_dbc(fixture("read-types.dbc"))[[2]]
  expect_true(all(Encoding(text[grepl("[^ -~]", text)]) == "UTF-8"))
})

test_that("encoding = NULL leaves the bytes of text and names as they are", {
  table <- read_dbc(fixture("read-types.dbc"), encoding = NULL)
  raw <- foreign::read.dbf(fixture("read-types.dbf"), as.is = TRUE)
  expect_identical(names(table)[2], "MUNIC\xcdPIO")
  expect_identical(table[[2]], raw[[2]])
})

test_that("text not valid in the given encoding becomes NA, with a warning saying where", {
  dbc <- fixture("read-other.dbc")
  expect_warning(table <- read_dbc(dbc, encoding = "UTF-8"), paste(dbc,
    "column LOCAL: 1 strings are not valid UTF-8 and were read as NA"), fixed = TRUE)
  expect_identical(table$LOCAL, c("Acre", "Bahia", NA))
})

test_that("the scan finds every byte above 0x7F, wherever it falls among four", {
  bytes <- function(...) as.raw(c(...))
  cases <- list(
    list(bytes(0x41, 0x42, 0x43, 0x44, 0x45), integer()),
    list(bytes(0x41, 0xe1, 0x41, 0x41), 1L),
    list(bytes(0xff, 0x80, 0x7f, 0xc3, 0x41, 0x41, 0x41, 0x41), c(0L, 1L, 3L)),
    list(bytes(0, 0, 0, 0x80, 0, 0, 0, 0), 3L),  # reads as the integer NA
    list(bytes(0x41, 0x41, 0x41, 0x41, 0x41, 0xe9), 5L),
    list(bytes(0xe9), 0L)
  )
  for (case in cases) expect_identical(high_bytes(case[[1]]), case[[2]])
})

test_that("select keeps the named columns in the order given", {
  expect_identical(read_dbc(fixture("read-deleted.dbc"), select = c("VIVO", "ID")),
                   renumber(reference("read-types")[-c(2, 5), c("VIVO", "ID")]))
  expect_identical(error_text(read_dbc(fixture("read-types.dbc"), select = c("ID", "FOO", "BAR"))),
                   "`select` names columns that are not in the data: FOO, BAR")
})

test_that("a table shorter than its header declares is an error, and no temporary file stays", {
  dbc <- fixture("read-types.dbc")
  cut <- withr::local_tempfile(fileext = ".dbc")
  writeBin(readBin(dbc, "raw", file.size(dbc) %/% 2L), cut)
  one_more <- set_records(dbc, 9)
  before <- temporary_files()

  expect_error(read_dbc(cut), paste0(cut, ": "), fixed = TRUE)
  expect_identical(error_text(read_dbc(one_more)), paste(one_more, "is truncated:",
    "its header declares 9 records of 52 bytes, 693 bytes with the header, but it decodes to 642 bytes"))
  expect_identical(temporary_files(), before)
})

test_that("records beyond the declared count are left out with a warning", {
  one_less <- set_records(fixture("read-types.dbc"), 7)
  expect_warning(table <- read_dbc(one_less), paste(one_less,
    "holds 53 bytes after the 7 records that its header declares; they were left out"), fixed = TRUE)
  expect_identical(table, renumber(reference("read-types")[1:7, ]))
})

test_that("several files make one table: all columns, NA where a file lacks one, and the source", {
  types <- reference("read-types")
  other <- reference("read-other")
  files <- fixture(c("read-types.dbc", "read-other.dbc"))
  expect_silent(table <- read_dbc(files))

  expect_identical(names(table), c(names(types), "OBITO", "LOCAL", "source"))
  expect_identical(table$source, rep(c("read-types.dbc", "read-other.dbc"), c(8, 3)))
  expect_equal(table[1:8, names(types)], types, ignore_attr = "row.names")
  other$PESO <- as.double(other$PESO)  # fractions in one file, whole numbers in the other
  expect_equal(table[9:11, names(other)], other, ignore_attr = "row.names")
  expect_true(all(is.na(table[9:11, setdiff(names(types), names(other))])))
  expect_identical(table$OBITO[1:8], as.Date(rep(NA, 8)))

  picked <- read_dbc(files, select = c("OBITO", "CODIGO"))
  expect_identical(names(picked), c("OBITO", "CODIGO", "source"))
  expect_identical(picked$CODIGO, c(types$CODIGO, other$CODIGO))
})

test_that("with several files, the error names the one that failed", {
  cut <- withr::local_tempfile(fileext = ".dbc")
  dbc <- fixture("read-other.dbc")
  writeBin(readBin(dbc, "raw", file.size(dbc) - 20L), cut)
  before <- temporary_files()
  expect_error(read_dbc(c(fixture("read-types.dbc"), cut)), paste0(cut, ": "), fixed = TRUE)
  expect_identical(temporary_files(), before)
})

test_that("argument errors name the argument", {
  dbc <- fixture("read-types.dbc")
  cases <- list(
    list(quote(read_dbc(1)), "`file` must be a character vector of file paths"),
    list(quote(read_dbc(character())), "`file` must be a character vector of file paths"),
    list(quote(read_dbc(c(dbc, NA))), "`file` must be a character vector of file paths"),
    list(quote(read_dbc(c(dbc, "no-such.dbc"))), "`file` names files that do not exist: no-such.dbc"),
    list(quote(dbc_info(list(dbc, dbc))), "`file` must be a single file path"),
    list(quote(read_dbc(dbc, select = 2)), "`select` must be NULL or a character vector of column names"),
    list(quote(read_dbc(dbc, select = NA_character_)), "`select` must be NULL or a character vector of column names"),
    list(quote(read_dbc(dbc, encoding = c("latin1", "UTF-8"))),
         "`encoding` must be NULL or a single encoding name such as \"latin1\""),
    list(quote(dbc_info(dbc, encoding = "no-such-encoding")),
         "`encoding` names an encoding that cannot be converted to UTF-8: no-such-encoding")
  )
  for (case in cases) expect_identical(error_text(eval(case[[1]])), case[[2]])
})
