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
# change it around the same compressed body.  The checksum behind it, of
# the table as it was, then stores zeros, as writers that store none do.
edit_header <- function(dbc, edit, env = parent.frame()) {
  bytes <- readBin(dbc, "raw", file.size(dbc))
  size <- as.integer(bytes[9]) + 256L * as.integer(bytes[10])
  header <- edit(bytes[seq_len(size)])
  header[9:10] <- writeBin(length(header), raw(), size = 2L, endian = "little")
  out <- withr::local_tempfile(fileext = ".dbc", .local_envir = env)
  writeBin(c(header, raw(4), bytes[-seq_len(size + 4)]), out)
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
    list("read-deleted-ends.dbc", identity, renumber(types[-c(1, 4, 5, 8), ])),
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

test_that("a plain DBF file is read as it is, and left unchanged", {
  types <- reference("read-types")
  names(types)[2] <- "MUNICIPIO"  # plain ASCII in the DBF files
  for (case in list(list("read-types.dbf", types),
                    list("read-deleted-ends.dbf", renumber(types[-c(1, 4, 5, 8), ])))) {
    dbf <- withr::local_tempfile(fileext = ".dbf")
    file.copy(fixture(case[[1]]), dbf)
    before <- tools::md5sum(dbf)
    expect_identical(read_dbc(dbf), case[[2]])
    expect_identical(read_dbc(dbf, n_max = 2), renumber(case[[2]][1:2, ]))
    expect_identical(tools::md5sum(dbf), before)
  }
})

test_that("encoding = NULL leaves the bytes of text and names as they are", {
  table <- read_dbc(fixture("read-types.dbc"), encoding = NULL)
  raw <- foreign::read.dbf(fixture("read-types.dbf"), as.is = TRUE)
  expect_identical(names(table)[2], "MUNIC\xcdPIO")
  expect_identical(table[[2]], raw[[2]])
})

test_that("text not valid in the given encoding becomes NA, with a warning saying where", {
  dbc <- fixture("read-other.dbc")
  w <- expect_warning(table <- read_dbc(dbc, encoding = "UTF-8"), paste(dbc,
    "column LOCAL: 1 strings are not valid UTF-8 and were read as NA"), fixed = TRUE,
    class = "veltrano.mirok_warning_encoding")
  expect_identical(w[c("file", "column", "strings", "encoding")],
                   list(file = dbc, column = "LOCAL", strings = 1, encoding = "UTF-8"))
  expect_identical(table$LOCAL, c("Acre", "Bahia", NA))
})

test_that("the scan finds every byte above 0x7F, wherever it falls among four", {
  bytes <- function(...) as.raw(c(...))
  cases <- list(
    list(bytes(0x41, 0x42, 0x43, 0x44, 0x45), integer()),
    list(bytes(0x41, 0xe1, 0x41, 0x41), 1L),
    list(bytes(0xff, 0x80, 0x7f, 0xc3, 0x41, 0x41, 0x41, 0x41), c(0L, 1L, 3L)),
    list(bytes(0, 0, 0, 0x80, 0, 0, 0, 0), 3L),  # reads as the integer NA
    list(bytes(0x41, 0x41, 0x41, 0xff, 0x80, 0x41, 0x41, 0x41), 3:4),
    list(bytes(0x41, 0x41, 0x41, 0x41, 0x41, 0xe9), 5L),
    list(bytes(0xe9), 0L)
  )
  for (case in cases) expect_identical(sort(high_bytes(case[[1]])), case[[2]])
})

test_that("col_select takes names whatever their case, or positions, in the order given", {
  dbc <- fixture("read-deleted.dbc")
  expected <- renumber(reference("read-types")[-c(2, 5), c("VIVO", "ID", "MUNIC\u00cdPIO")])
  expect_identical(read_dbc(dbc, col_select = c("VIVO", "ID", "MUNIC\u00cdPIO")), expected)
  expect_identical(read_dbc(dbc, col_select = c("vivo", "Id", "munic\u00edpio")), expected)
  expect_identical(read_dbc(dbc, col_select = c(6, 1, 2)), expected)

  # PESO renamed id: an exact match wins over one that differs only by case
  twins <- edit_header(dbc, function(h) replace(h, 32 * 4 + 1:4, c(charToRaw("id"), raw(2))))
  want <- setNames(renumber(reference("read-types")[-c(2, 5), c("PESO", "ID")]), c("id", "ID"))
  expect_identical(read_dbc(twins, col_select = c("id", "ID")), want)
  expect_identical(error_text(read_dbc(twins, col_select = "Id")),
                   paste("`col_select` name Id matches ID and id in", paste0(twins, ","), "which differ only by case"))
})

test_that("a table shorter than its header declares is an error, and no temporary file stays", {
  dbc <- fixture("read-types.dbc")
  cut <- withr::local_tempfile(fileext = ".dbc")
  writeBin(readBin(dbc, "raw", file.size(dbc) - 20L), cut)
  one_more <- set_records(dbc, 9)
  before <- temporary_files()

  expect_identical(error_text(read_dbc(cut)), paste(cut, "is incomplete: its compressed data",
    "stop before their end, so it holds fewer than the 8 records its header declares;",
    "it is likely a cut download: download it again"))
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

test_that("several files make one table: all columns, NA where a file lacks one", {
  types <- reference("read-types")
  other <- reference("read-other")
  files <- fixture(c("read-types.dbc", "read-other.dbc"))
  expect_silent(table <- read_dbc(files))

  expect_identical(names(table), c(names(types), "OBITO", "LOCAL"))
  expect_equal(table[1:8, names(types)], types, ignore_attr = "row.names")
  other$PESO <- as.double(other$PESO)  # fractions in one file, whole numbers in the other
  expect_equal(table[9:11, names(other)], other, ignore_attr = "row.names")
  expect_true(all(is.na(table[9:11, setdiff(names(types), names(other))])))
  expect_identical(table$OBITO[1:8], as.Date(rep(NA, 8)))

  picked <- read_dbc(files, col_select = c("OBITO", "CODIGO"), id = "file")
  expect_identical(names(picked), c("file", "OBITO", "CODIGO"))
  expect_identical(picked$file, rep(files, c(8, 3)))
  expect_identical(picked$CODIGO, c(types$CODIGO, other$CODIGO))

  expect_identical(read_dbc(files, n_max = 9, col_select = "ID")$ID, 1:9)
  expect_identical(read_dbc(files, n_max = 5, id = "file")$file, rep(files[1], 5))
})

test_that("names that differ only by case make one column, and a change of type is told", {
  types <- fixture("read-types.dbc")
  # CODIGO spelt codigo, ID text
  other <- edit_header(fixture("read-other.dbc"), function(h) {
    replace(h, c(32 * 3 + 1:6, 32 + 12), c(charToRaw("codigo"), charToRaw("C")))
  })
  m <- expect_message(table <- read_dbc(c(types, other), col_select = c("codigo", "ID")),
                      paste0("Columns whose type differs between files were read as text:\n",
                             ".*ID: integer in ", types, "; character in ", other),
                      class = "veltrano.mirok_message_types")
  expect_identical(m$columns, paste0("ID: integer in ", types, "; character in ", other))
  expect_identical(names(table), c("CODIGO", "ID"))
  expect_identical(table$CODIGO, c(reference("read-types")$CODIGO, "X10", "Y11", "Z12"))
  expect_identical(table$ID[c(1, 8)], c("1", "8"))
  expect_identical(trimws(table$ID[9:11]), c("9", "10", "11"))
})

test_that("with several files, the error names the one that failed", {
  cut <- withr::local_tempfile(fileext = ".dbc")
  dbc <- fixture("read-other.dbc")
  writeBin(readBin(dbc, "raw", file.size(dbc) - 20L), cut)
  before <- temporary_files()
  expect_error(read_dbc(c(fixture("read-types.dbc"), cut)), paste(cut, "is incomplete:"), fixed = TRUE)
  expect_identical(temporary_files(), before)
})

test_that("argument errors name the argument", {
  dbc <- fixture("read-types.dbc")
  other <- fixture("read-other.dbc")
  cases <- list(
    list(quote(read_dbc(1)), "`file` must be a character vector of file paths, not a double vector"),
    list(quote(read_dbc(character())), "`file` is empty: give at least one file path"),
    list(quote(read_dbc(c(dbc, NA))), "`file` must not contain NA or empty strings"),
    list(quote(read_dbc(c(dbc, "no-such.dbc"))), "`file` names a file that does not exist: no-such.dbc"),
    list(quote(dbc_info(list(dbc, dbc))), "`file` must be a single file path, not a list"),
    list(quote(read_dbc(dbc, col_select = TRUE)), "`col_select` must be NULL, column names or column positions"),
    list(quote(read_dbc(dbc, col_select = NA_character_)), "`col_select` must be NULL, column names or column positions"),
    list(quote(read_dbc(dbc, col_select = character())), "`col_select` must be NULL, column names or column positions"),
    list(quote(read_dbc(dbc, col_select = c("ID", "FOO", "BAR"))),
         "`col_select` names columns that are not in the data: FOO, BAR"),
    list(quote(read_dbc(c(dbc, other), col_select = c("LOCAL", "FOO"))),
         "`col_select` names columns that are not in the data: FOO"),
    list(quote(read_dbc(dbc, col_select = c("ID", "CODIGO", "id", "ID"))),
         "`col_select` names a column more than once: id, ID"),
    list(quote(read_dbc(dbc, col_select = c(2, 2))), "`col_select` names a column more than once: 2"),
    list(quote(read_dbc(dbc, col_select = c(1, 7))),
         paste("`col_select` positions must be whole numbers from 1 to 6, the columns of", dbc)),
    list(quote(read_dbc(c(dbc, other), col_select = 1)),
         "`col_select` takes column positions only when reading one file; give names"),
    list(quote(read_dbc(dbc, n_max = -1)), "`n_max` must be a single whole number, 0 or more, or Inf"),
    list(quote(read_dbc(dbc, n_max = 2.5)), "`n_max` must be a single whole number, 0 or more, or Inf"),
    list(quote(read_dbc(dbc, n_max = NA)), "`n_max` must be a single whole number, 0 or more, or Inf"),
    list(quote(read_dbc(dbc, id = c("a", "b"))), "`id` must be NULL or a single column name"),
    list(quote(read_dbc(dbc, id = "codigo")), "`id` names a column that the data already has: codigo"),
    list(quote(read_dbc(dbc, encoding = c("latin1", "UTF-8"))),
         "`encoding` must be NULL, \"auto\" or a single encoding name such as \"latin1\""),
    list(quote(dbc_info(dbc, encoding = "no-such-encoding")),
         "`encoding` names an encoding that cannot be converted to UTF-8: no-such-encoding")
  )
  for (case in cases) expect_identical(error_text(eval(case[[1]])), case[[2]])
})

test_that("read_dbc says what a file is when it is no table to read", {
  dir <- withr::local_tempdir()
  cases <- list(
    list(fixture("bad-gzip.dbc"), "is a gzip file, a compressed download not yet unpacked"),
    list(fixture("bad-page.dbc"), "is a web page (HTML or XML), not a DBC file"),
    list(fixture("bad-cut.dbc"), "is incomplete: its compressed data stop before their end")
  )
  for (case in cases) {
    expect_error(read_dbc(case[[1]]), paste(case[[1]], case[[2]]), fixed = TRUE)
  }
  expect_identical(error_text(read_dbc(dir)), paste("`file` names a directory, not a file:", dir))
})

test_that("a plain DBF file reads as the DBC file made from it", {
  # The DBC file spells one field name with a Latin-1 letter.
  expect_identical(unname(read_dbc(fixture("read-types.dbf"))), unname(read_dbc(fixture("read-types.dbc"))))
})

test_that("bad values in a logical field make one warning for the column, with their count", {
  # VIVO is the last byte of each 52-byte record, behind the 225-byte header
  dbf <- bad_logical_dbf()
  w <- expect_warning(table <- read_dbc(dbf, col_select = c("VIVO", "ID")), paste(dbf,
    "column VIVO: 4 values are not T, F, Y, N, ? or blank and were read as NA"), fixed = TRUE,
    class = "veltrano.mirok_warning_logical")
  expect_identical(w[c("file", "column", "values")], list(file = dbf, column = "VIVO", values = 4))
  expect_identical(table$VIVO, c(NA, NA, NA, NA, TRUE, TRUE, NA))
  expect_warning(read_dbc(dbf, n_max = 2), paste(dbf,
    "column VIVO: 2 values are not T, F, Y, N, ? or blank and were read as NA"), fixed = TRUE)
  # a blank, which dBASE writes for a value not yet given, reads as NA in silence
  bytes <- readBin(dbf, "raw", file.size(dbf))
  bytes[225L + 52L * (0:7) + 52L] <- charToRaw("   T    ")
  writeBin(bytes, dbf)
  expect_silent(table <- read_dbc(dbf))
  expect_identical(table$VIVO, c(NA, NA, NA, TRUE, NA, NA, NA))
})

# `dbc` decoded whole into a plain DBF: a read of it with n_max is a whole
# decode cut to n_max.
decoded <- function(dbc, env = parent.frame()) {
  dbf <- withr::local_tempfile(fileext = ".dbf", .local_envir = env)
  dbc2dbf(dbc, dbf)
  dbf
}

# read-prefix.dbc with junk behind its compressed data, which a whole
# decode reports and a decode of its start never reaches.
junk_tailed <- function(env = parent.frame()) {
  dbc <- fixture("read-prefix.dbc")
  out <- withr::local_tempfile(fileext = ".dbc", .local_envir = env)
  writeBin(c(readBin(dbc, "raw", file.size(dbc)), as.raw(rep(0x55, 6000))), out)
  out
}

test_that("n_max gives the first records of a whole read, with their encoding, decoding the start", {
  prefix <- fixture("read-prefix.dbc")
  tailed <- junk_tailed()
  before <- temporary_files()
  expect_identical(error_text(read_dbc(tailed)), paste(tailed, "has at least 5407 bytes after",
    "the end of its compressed data: it is damaged, or two files were joined"))
  # records 1-3, 23, 46, 60-70, 92, ... deleted; prefix_bytes: the first
  # part of the compressed data decoded, doubled until it holds enough
  cases <- list(
    list(prefix, NULL, c(0, 1, 54, 55, 56, 300, 367, 368, Inf)),  # decoded whole
    list(prefix, 50, c(0, 1, 3, 54, 55, 56, 100, 300, 367)),
    list(tailed, 50, c(1, 54, 55, 100)),
    list(tailed, 2000, 100),
    list(fixture("read-deleted-ends.dbc"), 1, c(1, 2, 3, 4))
  )
  for (case in cases) {
    withr::local_options(veltrano.mirok.prefix_bytes = case[[2]])
    whole <- decoded(if (identical(case[[1]], tailed)) prefix else case[[1]])
    for (n in case[[3]]) {
      expect_identical(read_dbc(case[[1]], n_max = n), read_dbc(whole, n_max = n))
    }
  }
  # the first records alone hold Latin-1 text, the last code page 850
  expect_identical(unique(read_dbc(tailed, n_max = 10)$NOME),
                   c("Bel\u00e9m", "Recife", "Macei\u00f3", "Natal"))
  expect_identical(tail(read_dbc(prefix)$NOME, 1), "Cora\u00e7\u00e3o")

  # several files: each decoded as far as the records still wanted go
  withr::local_options(veltrano.mirok.prefix_bytes = 50)
  types <- fixture("read-types.dbc")
  both <- read_dbc(c(types, tailed, types), n_max = 108, id = "file")
  expect_identical(both[-1], read_dbc(c(types, decoded(prefix)), n_max = 108))
  expect_identical(both$file, rep(c(types, tailed), c(8, 100)))
  expect_identical(temporary_files(), before)
})

test_that("a file cut short gives the records before the cut to n_max, and an error beyond", {
  cut <- fixture("bad-cut.dbc")  # 10 of its 220 records are whole before the cut
  prefix <- withr::local_tempfile(fileext = ".dbc")
  writeBin(readBin(fixture("read-prefix.dbc"), "raw", 1500L), prefix)
  first <- read_dbc(fixture("conv-large-binary-4096.dbc"), n_max = 10)
  before <- temporary_files()
  incomplete <- function(file, records) {
    paste(file, "is incomplete: its compressed data stop before their end, so it holds fewer",
          "than the", records, "records its header declares; it is likely a cut download:",
          "download it again")
  }
  for (bytes in list(NULL, 50)) {
    withr::local_options(veltrano.mirok.prefix_bytes = bytes)
    expect_identical(read_dbc(cut, n_max = 10), first)
    expect_identical(read_dbc(cut, n_max = 4), first[1:4, ])
    expect_identical(read_dbc(cut, n_max = 0), first[0, ])
    expect_identical(error_text(read_dbc(cut, n_max = 11)), incomplete(cut, 220))
    expect_identical(read_dbc(prefix, n_max = 50),
                     read_dbc(decoded(fixture("read-prefix.dbc")), n_max = 50))
    expect_identical(error_text(read_dbc(prefix, n_max = 300)), incomplete(prefix, 400))
  }
  expect_identical(temporary_files(), before)
})

test_that("on a full disk, n_max gives the records that fit or says the disk is full", {
  dir <- local_small_disk(8)
  prefix <- fixture("read-prefix.dbc")
  whole <- decoded(prefix)
  withr::local_options(veltrano.mirok.tmpdir = dir, veltrano.mirok.prefix_bytes = 50)
  expect_identical(read_dbc(prefix, n_max = 100), read_dbc(whole, n_max = 100))
  expect_identical(error_text(read_dbc(prefix, n_max = 300)), sprintf(
    "could not write a temporary file in %s while reading %s: the disk is full", dir, prefix))
  expect_identical(list.files(dir, all.files = TRUE, no.. = TRUE), character())
})

test_that("what foreign cannot parse fails with the package's class, naming the file", {
  junk <- withr::local_tempfile(fileext = ".dbf")
  writeBin(as.raw(c(3, 1, 1, 1, 1, 0, 0, 0, 65, 0, 10, 0, rep(0, 20))), junk)
  e <- expect_error(foreign_dbf(junk, "a.dbc", FALSE), "^a.dbc: ",
                    class = "veltrano.mirok_error_parse")
  expect_identical(e$file, "a.dbc")
})

test_that("a read that asks for neither labels nor column types runs none of their code", {
  ns <- asNamespace("veltrano.mirok")
  features <- c("check_col_types", "match_col_types", "col_types_plan", "held_problems",
                "datasus_col_types", "check_labels", "label_plan", "tabwin_conversion")
  entered <- character()
  note <- function(name) entered <<- c(entered, name)
  for (f in features) {
    suppressMessages(trace(f, tracer = as.call(list(note, f)), where = ns, print = FALSE))
  }
  on.exit(for (f in features) suppressMessages(untrace(f, where = ns)))
  dbc <- fixture("read-types.dbc")
  read_dbc(dbc)
  read_dbc(dbc, col_select = 1:2, n_max = 3)
  expect_identical(entered, character())
  # the tracing sees them when they are asked
  read_dbc(dbc, col_types = stats::setNames(list("text"), dbc_info(dbc)$fields$name[1L]))
  expect_true(all(c("check_col_types", "col_types_plan", "held_problems") %in% entered))
})
