# The four bytes behind the header of a DBC file hold the CRC-32 of the DBF
# it decodes to: a damaged file is never read as data.

# Copies of read-types.dbc (225-byte header, 8 records, stored checksum
# 0f908ca9), each with one byte changed: in the compressed stream, in a
# field descriptor's name, in the record count, in the checksum itself.
damaged_copies <- function(env = parent.frame()) {
  bytes <- readBin(fixture("read-types.dbc"), "raw", file.size(fixture("read-types.dbc")))
  at <- c(stream = 225 + 4 + 40, descriptor = 32 + 2, records = 5, checksum = 226)
  dir <- withr::local_tempdir(.local_envir = env)
  paths <- file.path(dir, paste0(names(at), ".dbc"))
  for (i in seq_along(at)) {
    copy <- bytes
    copy[at[i]] <- xor(copy[at[i]], as.raw(0x04))
    writeBin(copy, paths[i])
  }
  stats::setNames(paths, names(at))
}

# The message for a damaged copy: the stored value from its bytes, the
# decoded one from its table decoded without verification.
damaged_message <- function(path) {
  bytes <- readBin(path, "raw", 229L)
  stored <- paste(rev(as.character(bytes[226:229])), collapse = "")
  dbf <- withr::local_tempfile(fileext = ".dbf")
  dbc2dbf(path, dbf, verify = FALSE)
  decoded <- digest::digest(file = dbf, algo = "crc32", serialize = FALSE)
  decoded <- formatC(decoded, width = 8, flag = "0")
  sprintf(paste("%s is damaged: its decoded table does not match the checksum stored in",
                "the file (stored %s, decoded %s). Download it again; to read it as it",
                "is, set verify = FALSE"), path, stored, gsub(" ", "0", decoded))
}

error_of <- function(expr) tryCatch({
  expr
  "no error"
}, error = conditionMessage)

test_that("a damaged copy is an error for every reader, and leaves nothing behind", {
  copies <- damaged_copies()
  dir <- dirname(copies[[1]])
  out <- withr::local_tempdir()
  dbf <- file.path(out, "kept.dbf")
  parquet <- file.path(out, "kept.parquet")
  writeBin(charToRaw("an output that was there"), dbf)
  writeBin(charToRaw("another output that was there"), parquet)
  before <- list.files(tempdir())
  for (name in names(copies)) {
    path <- copies[[name]]
    message <- damaged_message(path)
    expect_identical(error_of(read_dbc(path)), message, label = name)
    expect_identical(error_of(read_dbc(path, col_select = c("PESO", "VIVO"))), message,
                     label = name)
    expect_identical(error_of(read_dbc(c(fixture("read-types.dbc"), path))), message, label = name)
    expect_identical(error_of(dbc2dbf(path, dbf)), message, label = name)
    expect_identical(error_of(dbc_to_parquet(path, parquet)), message, label = name)
    # in slices of two records, each parsed only once all are verified
    expect_identical(error_of(dbc_to_parquet(path, parquet, slice_size = 120)), message,
                     label = name)
    expect_warning(got <- dbc_to_parquet(c(fixture("read-types.dbc"), path), out, on_error = "skip"),
                   message, fixed = TRUE)
    expect_identical(is.na(got), c(FALSE, TRUE))
    expect_identical(dbc_check(path), data.frame(file = path, intact = FALSE, problem = "damaged",
                                                 message = message))
  }
  expect_identical(readBin(dbf, "raw", 100L), charToRaw("an output that was there"))
  expect_identical(readBin(parquet, "raw", 100L), charToRaw("another output that was there"))
  expect_identical(listing(out), c("kept.dbf", "kept.parquet", "read-types.parquet"))
  expect_identical(listing(dir), sort(basename(copies)))
  expect_identical(list.files(tempdir()), before)
})

test_that("a read of the start of a file, or one without verification, takes what decodes", {
  copies <- damaged_copies()
  # The first records alone: the file is not decoded whole, so nothing is
  # verified.  Here the checksum is damaged, and the records come out right.
  prefix <- withr::local_tempfile(fileext = ".dbc")
  bytes <- readBin(fixture("read-prefix.dbc"), "raw", file.size(fixture("read-prefix.dbc")))
  at <- dbc_info(fixture("read-prefix.dbc"))$header_length + 1
  bytes[at] <- xor(bytes[at], as.raw(1))
  writeBin(bytes, prefix)
  withr::with_options(list(veltrano.mirok.prefix_bytes = 50), {
    expect_identical(read_dbc(prefix, n_max = 5), read_dbc(fixture("read-prefix.dbc"), n_max = 5))
  })
  expect_match(error_of(read_dbc(prefix)), "is damaged: its decoded table does not match")
  expect_identical(read_dbc(copies[["checksum"]], verify = FALSE),
                   read_dbc(fixture("read-types.dbc")))
  expect_identical(nrow(suppressWarnings(read_dbc(copies[["stream"]], verify = FALSE))), 8L)
  dbf <- withr::local_tempfile(fileext = ".dbf")
  dbc2dbf(copies[["descriptor"]], dbf, verify = FALSE)
  expect_identical(file.size(dbf), 642)
  parquet <- withr::local_tempfile(fileext = ".parquet")
  dbc_to_parquet(copies[["checksum"]], parquet, verify = FALSE)
  expect_identical(nrow(nanoparquet::read_parquet(parquet)), 8L)
  expect_identical(error_of(read_dbc(fixture("read-types.dbc"), verify = NA)),
                   "`verify` must be TRUE or FALSE")
})

test_that("dbc_info gives the stored checksum, and dbc_check says which files to fetch again", {
  expect_identical(dbc_info(fixture("read-types.dbc"))$checksum, "0f908ca9")
  files <- fixture(c("read-types.dbc", "read-other.dbc", "read-types.dbf", "bad-cut.dbc",
                     "bad-gzip.dbc"))
  expect_identical(dbc_info(files[1:3])$checksum, c("0f908ca9", "00000000", NA))
  checked <- dbc_check(files)
  expect_identical(checked$file, files)
  expect_identical(checked$intact, c(TRUE, NA, NA, FALSE, FALSE))
  expect_identical(checked$problem, c(NA, "no checksum stored", "no checksum stored",
                                      "cut download", "not a DBC file"))
  expect_identical(checked$message[1:3], c(NA, paste(files[2],
    "decodes whole, but it stores no checksum to verify it by"),
    paste(files[3], "is a plain DBF file, which has no checksum")))
  expect_identical(checked$message[4], error_of(read_dbc(files[4])))
  # A file with no checksum stored reads as ever.
  expect_silent(read_dbc(files[2]))
})

test_that("dbc_check checks on the daemons when the session has them", {
  skip_if_not_installed("mirai")
  # The daemons load the package as installed: not so under load_all().
  skip_if(length(find.package("veltrano.mirok", .libPaths(), quiet = TRUE)) == 0L)
  copies <- damaged_copies()
  # Named by absolute paths, as daemons are given them and name them.
  files <- normalizePath(c(fixture("read-types.dbc"), copies, fixture("read-other.dbc")))
  here <- dbc_check(files)
  local_daemons(2, .libPaths())
  expect_identical(dbc_check(files), here)
  expect_identical(here$intact, c(TRUE, rep(FALSE, 4), NA))
})

test_that("the caller's options hold on the daemons, whatever the daemons' own", {
  skip_without_daemons()
  files <- normalizePath(fixture(c("read-types.dbc", "parquet-slices.dbc")))
  nowhere <- file.path(tempdir(), "no-such-folder")
  bad_folder <- function() withr::with_options(list(veltrano.mirok.tmpdir = nowhere),
                                               dbc_check(files))
  row_groups <- function(options = list()) {
    out <- withr::local_tempfile(fileext = ".parquet")
    withr::with_options(options, dbc_to_parquet(files[2], out))
    nrow(nanoparquet::read_parquet_metadata(out)$row_groups)
  }
  # In the session: a folder for temporary files that does not exist fails
  # every check, and a low parse limit converts in several row groups.
  bad <- bad_folder()
  good <- dbc_check(files)
  expect_identical(bad$intact, c(FALSE, FALSE))
  expect_identical(bad$problem, rep("not checked", 2))
  expect_identical(bad$message, paste0(files, ": `options(veltrano.mirok.tmpdir)` must name ",
                                       "an existing folder, not ", nowhere))
  expect_identical(good$intact, c(TRUE, TRUE))
  limited <- row_groups(list(veltrano.mirok.parse_limit = 400))
  expect_gt(limited, 1L)
  expect_identical(row_groups(), 1L)
  # A daemon whose own options say otherwise does as the caller's say.
  local_daemons(1, .libPaths())
  mirai::call_mirai(mirai::everywhere(options(veltrano.mirok.tmpdir = nowhere,
                                              veltrano.mirok.parse_limit = 400),
                                      .args = list(nowhere = nowhere)))
  expect_identical(mirai::mirai(getOption("veltrano.mirok.tmpdir"))[], nowhere)
  expect_identical(dbc_check(files), good)
  expect_identical(bad_folder(), bad)
  expect_identical(row_groups(), 1L)
  expect_identical(row_groups(list(veltrano.mirok.parse_limit = 400)), limited)
})

test_that("the CRC taken a piece at a time is digest's CRC of the whole", {
  set.seed(11)
  whole <- function(bytes) formatC(digest::digest(bytes, algo = "crc32", serialize = FALSE),
                                   width = 8, flag = "0")
  for (i in 1:40) {
    bytes <- as.raw(sample(0:255, sample(0:3000, 1), replace = TRUE))
    cuts <- sort(c(0, sample(0:length(bytes), sample(0:5, 1), replace = TRUE), length(bytes)))
    crc <- crc_stream()
    for (j in seq_along(cuts)[-1]) crc$add(bytes[seq_len(cuts[j] - cuts[j - 1]) + cuts[j - 1]])
    expect_identical(crc$value(), gsub(" ", "0", whole(bytes)))
  }
  crc <- crc_stream()
  expect_identical(crc$value(), "00000000")
})

test_that("dbc_check gives a row for a path with no file to read, and checks the others", {
  dir <- withr::local_tempdir()
  missing <- file.path(dir, "DOAC2000.dbc")
  files <- c(fixture("read-types.dbc"), missing, dir, fixture("bad-cut.dbc"))
  checked <- dbc_check(files)
  expect_identical(checked$file, files)
  expect_identical(checked$intact, c(TRUE, FALSE, FALSE, FALSE))
  expect_identical(checked$problem, c(NA, "no such file", "not a file", "cut download"))
  expect_identical(checked$message[2:3], c(paste(missing, "does not exist"),
                                           paste(dir, "is a folder, not a file")))
  ns <- asNamespace("veltrano.mirok")
  expect_true(all(checked$problem[2:3] %in% ns$check_problems))
  expect_error(dbc_check(NA), class = "veltrano.mirok_error_argument")
})

test_that("a whole file with a changed byte that decodes short is said damaged, not truncated", {
  flipped <- fixture("bad-flipped.dbc")
  said <- paste(flipped, "is damaged: it decodes to 640 bytes, fewer than the 641 that its",
                "header declares (its 225-byte header and 8 records of 52 bytes), and its table",
                "does not match the checksum stored in the file: download it again")
  for (read in list(function() read_dbc(flipped, verify = FALSE),
                    function() dbc_to_parquet(flipped, withr::local_tempfile(fileext = ".parquet"),
                                              verify = FALSE))) {
    error <- expect_error(read(), class = "veltrano.mirok_error_damaged")
    expect_identical(conditionMessage(error), said)
    expect_identical(error[c("expected", "found")], list(expected = 641, found = 640))
  }
  # Verified, it fails on its checksum as ever.
  expect_error(read_dbc(flipped), "does not match the checksum stored in the file (stored",
               fixed = TRUE, class = "veltrano.mirok_error_damaged")
})
