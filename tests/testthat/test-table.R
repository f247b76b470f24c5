# The fixture tables as foreign reads their DBF files, text from Latin-1.
types <- local({
  table <- foreign::read.dbf(test_path("fixtures", "read-types.dbf"), as.is = TRUE)
  attr(table, "data_types") <- NULL
  table$MUNICIPIO <- iconv(table$MUNICIPIO, "latin1", "UTF-8")
  table
})

rows_of <- function(table, keep) {
  table <- table[keep, , drop = FALSE]
  row.names(table) <- NULL
  table
}

temporary_files <- function() list.files(tempdir(), pattern = "^read_dbc")

test_that("the cut file reads to the same table, wherever deleted records fall among the chunks", {
  deleted <- list("read-types.dbf" = integer(), "read-deleted.dbc" = c(2L, 5L),
                  "read-deleted-ends.dbc" = c(1L, 4L, 5L, 8L),
                  "read-deleted-ends.dbf" = c(1L, 4L, 5L, 8L))
  selections <- list(NULL, c(6, 1, 2), c(5, 3))
  before <- temporary_files()
  for (records in c(1, 2, 3, 100)) {
    withr::local_options(veltrano.mirok.chunk_bytes = records * 52)
    for (name in names(deleted)) {
      live <- setdiff(1:8, deleted[[name]])
      for (select in selections) {
        for (n_max in c(Inf, 0, 1, 3, 4)) {
          columns <- if (is.null(select)) names(types) else names(types)[select]
          expected <- rows_of(types, live[seq_len(min(n_max, length(live)))])[columns]
          table <- read_dbc(fixture(name), col_select = select, n_max = n_max)
          names(table) <- sub("\u00cd", "I", names(table))
          expect_identical(table, expected, info = paste(name, records, n_max, toString(select)))
        }
      }
    }
  }
  expect_identical(temporary_files(), before)
})

test_that("a table read whole makes no cut file: a decoding loses its deleted records in place", {
  cuts <- 0
  ns <- asNamespace("veltrano.mirok")
  count <- function() cuts <<- cuts + 1
  suppressMessages(trace("cut_open", bquote(.(count)()), where = ns, print = FALSE))
  on.exit(suppressMessages(untrace("cut_open", where = ns)))
  # decoded files are the table's own; a plain DBF given is never changed
  cases <- list(list("read-deleted-ends.dbc", Inf, 0), list("read-deleted-ends.dbc", 3, 0),
                list("read-deleted-ends.dbf", Inf, 1), list("read-types.dbf", Inf, 0))
  for (case in cases) {
    cuts <- 0
    table <- read_dbc(fixture(case[[1]]), n_max = case[[2]])
    expect_identical(cuts, case[[3]], label = paste(case[[1]], case[[2]]))
  }
})

test_that("the bytes above 0x7F are all found, wherever they fall among four", {
  set.seed(7)
  for (i in 1:300) {
    bytes <- as.raw(sample(c(0:255, rep(0x20, 300)), sample(0:40, 1), replace = TRUE))
    expect_identical(sort(high_bytes(bytes)), which(as.integer(bytes) > 127L) - 1L)
  }
  # the integer NA and a mask that leaves its bits
  expect_identical(high_bytes(as.raw(c(0, 0, 0, 0x80, 0x15, 0x20, 0x20, 0xc0, 0x81))),
                   c(3L, 7L, 8L))
})

test_that("the encoding of each text field follows its bytes: code page 850 or Latin-1", {
  dbc <- fixture("read-encodings.dbc")
  table <- read_dbc(dbc)
  expect_identical(names(table), c("CODIGO", "JUSTIFICA", "NOME", "CAIXA", "DESCRI\u00c7\u00c3O"))
  expect_identical(table$JUSTIFICA, c("MEMORANDO N\u00ba 18/2020",
    "SEM DOCUMENTO DE IDENTIFICA\u00c7\u00c3O", "identifica\u00e7\u00e3o", NA))
  expect_identical(table$NOME, c("NASF N\u00ba1", "S\u00c3O PAULO", "Bel\u00e9m", NA))
  expect_identical(table$CAIXA, c("N\u00c3O EST\u00c1", "\u00cdNDIO", "AV\u00d3", NA))
  expect_identical(dbc_info(dbc)$fields$name, names(table))

  # An encoding given is used as given: Latin-1 makes control characters
  # of the code page 850 letters.
  forced <- read_dbc(dbc, encoding = "latin1")
  expect_identical(forced$JUSTIFICA[2], "SEM DOCUMENTO DE IDENTIFICA\u0080\u00c7O")
  expect_identical(forced$NOME, table$NOME)
  expect_identical(read_dbc(dbc, encoding = "CP850")$CAIXA, table$CAIXA)
})

test_that("the rule weighs the letters each encoding would spell", {
  guess <- function(text, from) {
    guess_encoding(high_counts(charToRaw(iconv(text, "UTF-8", from))), "auto")
  }
  cases <- list(
    list("S\u00e3o Paulo, Bel\u00e9m, Macei\u00f3, Goi\u00e2nia", "latin1", "latin1"),
    list("S\u00c3O JO\u00c3O, MACEI\u00d3, A\u00c7\u00daCAR, N\u00ba 2", "latin1", "latin1"),
    list("N\u00c3O", "latin1", "latin1"),
    list("a\u00e7\u00e3o", "CP850", "CP850"),
    list("N\u00c3O EST\u00c1 \u00cdNDIO AV\u00d3", "CP850", "CP850"),
    list("N\u00ba 18", "CP850", "CP850"),
    list("N\u00bfO", "CP850", "CP850"),  # a letter DOS could not write
    list("PLAIN", "latin1", NA_character_)
  )
  for (case in cases) expect_identical(guess(case[[1]], case[[2]]), case[[3]], info = case[[1]])
  expect_identical(guess_encoding(c(1, integer(127)), "latin1"), "latin1")
  expect_identical(guess_encoding(c(1, integer(127)), NULL), NA_character_)
})

# The slices of `file` in steps of `step` records, as run_passes() hands
# them on.
slices_of <- function(file, step, col_select = NULL) {
  width <- dbc_info(file)$record_length
  tab <- open_table(file, read_settings(col_select, slice_size = step * width,
                                          options = call_options()))
  on.exit(table_close(tab))
  pieces <- list()
  run_passes(tab, function(part) pieces[[length(pieces) + 1L]] <<- part)
  pieces
}

test_that("run_passes gives the rows read_dbc gives, with the encodings of the whole file", {
  dbc <- fixture("read-deleted-ends.dbc")  # records 1, 4, 5 and 8 deleted
  select <- c("vivo", "MUNIC\u00cdPIO", "id")
  before <- temporary_files()
  tab <- open_table(dbc, read_settings(select, options = call_options()))
  expect_identical(tab$records, 8)
  expect_identical(tab$header[names(dbc_info(dbc))], dbc_info(dbc, encoding = NULL))
  table_close(tab)
  whole <- read_dbc(dbc, col_select = select)
  rows <- list(c(0L, 1L, 1L, 0L, 0L, 1L, 1L, 0L), c(1L, 1L, 1L, 1L), c(2L, 1L, 1L), c(2L, 2L))
  rows[[8]] <- 4L
  for (step in c(1:4, 8)) {
    pieces <- slices_of(dbc, step, select)
    expect_identical(vapply(pieces, nrow, 0L), rows[[step]], info = step)
    expect_identical(do.call(rbind, pieces), whole, info = step)
  }
  expect_identical(temporary_files(), before)

  # AVO alone spells as many letters in either encoding; the whole field
  # says code page 850.
  pieces <- slices_of(fixture("read-encodings.dbc"), 1)
  expect_identical(pieces[[3]]$CAIXA, "AV\u00d3")
  expect_identical(read_dbc(fixture("read-encodings.dbc"), col_select = "CAIXA")$CAIXA[3], "AV\u00d3")
})

test_that("a file that fails to open leaves no temporary file", {
  dbc <- fixture("read-types.dbc")
  cut <- withr::local_tempfile(fileext = ".dbc")
  writeBin(readBin(dbc, "raw", file.size(dbc) - 30L), cut)
  before <- temporary_files()
  expect_error(open_table(cut, read_settings(options = call_options())), cut, fixed = TRUE,
               class = "veltrano.mirok_error_incomplete")
  expect_identical(temporary_files(), before)
})

# What a call gives: its value and its warnings; messages (the progress of
# a read in slices) left out.
outcome <- function(expr) {
  warnings <- character()
  value <- withCallingHandlers(expr,
    warning = function(w) {
      warnings <<- c(warnings, conditionMessage(w))
      invokeRestart("muffleWarning")
    },
    message = function(m) invokeRestart("muffleMessage"))
  list(value = value, warnings = warnings)
}

# read_dbc() as an interactive session reads a table larger than a slice of
# `records` records, with the number of slices it parsed.
read_in_slices <- function(records, ...) {
  files <- list(...)[[1L]]
  withr::local_options(rlang_interactive = TRUE, cli.progress_show_after = 1e6,
                       veltrano.mirok.slice_bytes = records * dbc_info(files[1])$record_length)
  slices <- 0
  count <- function() slices <<- slices + 1
  ns <- asNamespace("veltrano.mirok")
  suppressMessages(trace("parse_slice", bquote(.(count)()), where = ns, print = FALSE))
  on.exit(suppressMessages(untrace("parse_slice", where = ns)), add = TRUE)
  c(outcome(read_dbc(...)), slices = slices)
}

test_that("a read in slices gives the table and the warnings of a read in one pass", {
  bad <- bad_logical_dbf()
  cases <- list(
    # deleted records at both ends and side by side, on the edges of slices
    list(fixture("read-deleted-ends.dbc")),
    list(fixture("read-deleted-ends.dbc"), col_select = c(6, 1, 2)),
    # a first slice of deleted records; the n_max-th record inside a slice,
    # deleted records after it
    list(fixture("parquet-slices.dbc"), col_select = c("vivo", "LOCAL", "ID")),
    list(fixture("parquet-slices.dbc"), n_max = 5),
    # encodings found over the whole file, not slice by slice
    list(fixture("read-encodings.dbc")),
    list(fixture("read-encodings.dbc"), encoding = "UTF-8"),
    list(fixture("read-types.dbc"), col_select = c("NASC", "PESO")),
    list(bad),
    list(fixture(c("read-types.dbc", "read-deleted-ends.dbc")), col_select = c("VIVO", "ID"),
         n_max = 11, id = "file")
  )
  for (case in cases) {
    one <- outcome(do.call(read_dbc, case))
    for (records in 1:3) {
      sliced <- do.call(read_in_slices, c(records, case))
      label <- paste(basename(case[[1]]), collapse = ", ")
      expect_identical(sliced[c("value", "warnings")], one, label = paste(label, records))
      expect_gt(sliced$slices, 1)
    }
  }
  # one warning for the file, its count summed over the slices
  expect_identical(read_in_slices(2, bad)$warnings, paste(bad,
    "column VIVO: 4 values are not T, F, Y, N, ? or blank and were read as NA"))
})

test_that("no file that foreign parses reaches its size limit: such a table is read in slices", {
  # foreign's seeks fail past 2^31 bytes; here the limit is lowered to a
  # few records, and the sizes of the files it is given are recorded.
  # The temporary folder holds the decoding and the one slice of whole
  # records parsed, never every slice at once.
  sizes <- numeric()
  held <- integer()
  ns <- asNamespace("veltrano.mirok")
  record <- function(path) {
    sizes <<- c(sizes, file.size(path))
    held <<- c(held, length(list.files(tempdir(), "^read_dbc.*[.]dbf$")))
  }
  suppressMessages(trace("foreign_dbf", bquote(.(record)(path)), where = ns, print = FALSE))
  on.exit(suppressMessages(untrace("foreign_dbf", where = ns)))
  # Without a bar, such a table is read in slices of the read's size, not
  # of half the limit: one slice beside the columns weighs little.
  header <- read_input_header(fixture("parquet-slices.dbc"))
  withr::with_options(list(veltrano.mirok.slice_bytes = 96), {
    expect_identical(read_slice_size(header, Inf, FALSE, call_options()), Inf)
    withr::with_options(list(veltrano.mirok.parse_limit = 400), {
      expect_identical(read_slice_size(header, Inf, FALSE, call_options()),
                       header$records * header$record_length / 10)
      expect_identical(read_slice_size(header, Inf, TRUE, call_options()), 96)
    })
  })
  slices <- fixture("parquet-slices.dbc")
  for (case in list(list(slices), list(slices, col_select = c("vivo", "ID")),
                    list(fixture("read-types.dbf")))) {
    one <- outcome(do.call(read_dbc, case))
    withr::with_options(list(veltrano.mirok.parse_limit = 400), {
      sizes <- numeric()
      expect_identical(outcome(do.call(read_dbc, case)), one)
      expect_true(length(sizes) > 1 && all(sizes <= 400), label = toString(sizes))
      if (is.null(case$col_select)) expect_lte(max(held), 2L)
      held <- integer()
      out <- withr::local_tempfile(fileext = ".parquet")
      sizes <- numeric()
      do.call(dbc_to_parquet, c(case[1], output = out, slice_size = 1e12, case[-1]))
      expect_true(all(sizes <= 400), label = toString(sizes))
      expect_equal(nanoparquet::read_parquet_metadata(out)$file_meta_data$num_rows,
                       nrow(one$value))
    })
  }
})

# The allocations of at least `threshold` bytes while `expr` runs, as
# Rprofmem() logs them: each line its size and the calls it was made in.
allocations <- function(expr, threshold) {
  skip_if_not(capabilities("profmem"), "needs R built with memory profiling")
  log <- withr::local_tempfile()
  utils::Rprofmem(log, threshold = threshold)
  on.exit(utils::Rprofmem(NULL))
  force(expr)
  utils::Rprofmem(NULL)
  grep("^[0-9]+ :", readLines(log), value = TRUE)
}

test_that("a read in slices copies no column when it makes the table, and each chunk once in a cut", {
  # A table of 20,000 records of 17 bytes, every 37th deleted, a Date
  # column among its two, read in 5 slices of 4 chunks.
  n <- 20000
  dbf <- withr::local_tempfile(fileext = ".dbf")
  foreign::write.dbf(data.frame(CODE = sprintf("%08d", seq_len(n)),
                                DT = format(as.Date("2020-01-01") + seq_len(n) %% 700, "%d%m%Y")),
                     dbf)
  info <- dbc_info(dbf)
  width <- info$record_length
  bytes <- readBin(dbf, "raw", file.size(dbf))
  bytes[info$header_length + (seq(5, n, by = 37) - 1L) * width + 1L] <- charToRaw("*")
  writeBin(bytes, dbf)
  col_types <- list(DT = col_date("%d%m%Y"))
  expected <- read_dbc(dbf, col_types = col_types)
  withr::local_options(rlang_interactive = TRUE, cli.progress_show_after = 1e6,
                       veltrano.mirok.slice_bytes = 4000 * width,
                       veltrano.mirok.chunk_bytes = 1000 * width)
  # The columns made at their full length, each once: the Date column is
  # not copied when it gets its class.
  column <- 8 * nrow(expected)
  made <- allocations(got <- read_dbc(dbf, col_types = col_types), column)
  expect_identical(got, expected)
  size <- as.numeric(sub(" :.*", "", made))
  expect_identical(sum(size < column + 1024), 2L, label = toString(size))
  # The cut of each slice holds each chunk of whole records once; the runs
  # of kept records are read again from the file, not copied from the chunk.
  cut <- allocations(read_dbc(dbf, col_types = col_types), 1000 * width)
  expect_length(grep("cut_counted", cut), 20L)
})

test_that("held warnings come out once each, with a count, naming the file", {
  noisy <- function() {
    for (i in 1:3) warning("field FOO: value out of range")
    warning("  one more thing\n")
    warning("field FOO: value out of range")
    "value"
  }
  seen <- character()
  collect <- function(expr) {
    withCallingHandlers(expr, warning = function(w) {
      expect_s3_class(w, "veltrano.mirok_warning")
      seen <<- c(seen, conditionMessage(w))
      invokeRestart("muffleWarning")
    })
  }
  # as a table holds them until it is closed, whatever happens in between
  collapsed <- function(expr, file) {
    held <- held_warnings()
    on.exit(held$give(file))
    held$hold(expr)
  }
  expect_identical(collect(collapsed(noisy(), "a.dbc")), "value")
  expect_identical(seen, c("a.dbc: field FOO: value out of range (4 times)",
                           "a.dbc: one more thing"))
  expect_silent(expect_identical(collapsed(1L, "a.dbc"), 1L))

  # A failure keeps its error, and the warnings before it still come out.
  seen <- character()
  failing <- function() {
    warning("first")
    warning("first")
    stop("broken")
  }
  expect_error(collect(collapsed(failing(), "b.dbc")), "broken")
  expect_identical(seen, "b.dbc: first (2 times)")

  # Counts of a column add up over slices, after foreign's own warnings;
  # given once: a holder is empty after.
  held <- held_warnings()
  held$lost("NOME", 2, "latin1")
  held$logical("VIVO", 1)
  held$hold(warning("once"))
  held$logical("VIVO", 3)
  held$logical("OUTRO", 0)
  held$lost("NOME", 1, "latin1")
  seen <- character()
  collect(held$give("c.dbc"))
  expect_identical(seen, c("c.dbc: once",
    "c.dbc column VIVO: 4 values are not T, F, Y, N, ? or blank and were read as NA",
    "c.dbc column NOME: 3 strings are not valid latin1 and were read as NA"))
  expect_silent(held$give("c.dbc"))
})

test_that("numbers of asterisks, which overflowed their field, warn once for each field with their count", {
  dbc <- fixture("read-overflow.dbc")
  dbf <- fixture("read-overflow.dbf")
  said <- function(file, column, n) {
    sprintf(paste("%s column %s: %d values are asterisks, which mark a number too wide for",
                  "its field or, as some programs write them, a missing one, and were read as NA"),
            file, column, n)
  }
  both <- c(said(dbc, "IDADE", 2), said(dbc, "PESO", 1))
  whole <- outcome(read_dbc(dbc))
  # Record 6 is deleted; the blank PESO of record 4 and the text *** of NOME
  # are no overflow.
  expect_identical(whole$value$IDADE, c(25L, 105L, NA, 7L, NA))
  expect_identical(whole$value$NOME[1], "***")
  expect_identical(whole$warnings, both)
  for (records in 1:3) {
    expect_identical(read_in_slices(records, dbc)$warnings, both, label = records)
  }
  expect_identical(outcome(read_dbc(dbc, col_select = c("NOME", "PESO")))$warnings,
                   said(dbc, "PESO", 1))
  expect_identical(outcome(read_dbc(dbc, n_max = 2))$warnings, said(dbc, "PESO", 1))
  expect_identical(outcome(read_dbc(dbf))$warnings, c(said(dbf, "IDADE", 2), said(dbf, "PESO", 1)))
  w <- expect_warning(read_dbc(dbc, col_select = "IDADE"), class = "veltrano.mirok_warning_overflow")
  expect_identical(w[c("file", "column", "values")], list(file = dbc, column = "IDADE", values = 2))
  # A conversion in slices of one record warns as the read does.
  out <- withr::local_tempfile(fileext = ".parquet")
  expect_identical(outcome(dbc_to_parquet(dbc, out, slice_size = 1))$warnings, both)
  # Read as text, the asterisks are what the field holds.
  expect_identical(outcome(dbc_to_parquet(dbc, out, types = "text"))$warnings, character())
  expect_identical(nanoparquet::read_parquet(out)$IDADE[3], "***")
})
