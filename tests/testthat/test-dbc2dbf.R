# Conversion of DBC files into DBF files through dbc2dbf(), and the native
# routine behind it as R sees it: registration, exports, refusals, and its
# own messages, which dbc2dbf() puts in other words.

pkg <- "veltrano.mirok"

# --- Round trips ------------------------------------------------------------

test_that("DBC files made by the independent encoder convert to their DBF", {
  cases <- list(
    c("conv-small-binary-1024.dbc", "conv-small.dbf"),
    c("conv-small-ascii-2048.dbc", "conv-small.dbf"),
    c("conv-large-binary-4096.dbc", "conv-large.dbf"),
    c("conv-large-ascii-1024.dbc", "conv-large.dbf")
  )
  for (case in cases) {
    out <- tempfile(fileext = ".dbf")
    expect_invisible(res <- dbc2dbf(fixture(case[1]), out))
    expect_identical(res, out)
    expect_identical(file_bytes(out), file_bytes(fixture(case[2])), label = case[1])
  }
  # The large table's body spans three windows; foreign reads it back whole.
  expect_gt(file.size(fixture("conv-large.dbf")), 2 * 4096)
  expect_identical(nrow(foreign::read.dbf(out)), 220L)
})

test_that("the shipped example converts into a table of 300 rows", {
  out <- tempfile(fileext = ".dbf")
  dbc2dbf(system.file("extdata", "example.dbc", package = pkg), out)
  expect_identical(nrow(foreign::read.dbf(out)), 300L)
})

test_that("several pairs convert in turn and a failure names its pair", {
  good <- fixture("conv-small-binary-1024.dbc")
  bad <- conv_file(conv_dbc(conv_header(32), as.raw(c(2, 4))))
  outs <- tempfile(fileext = c(".1.dbf", ".2.dbf"))
  expect_invisible(res <- dbc2dbf(c(good, good), outs))
  expect_identical(res, outs)

  unlink(outs)
  expect_error_message(
    dbc2dbf(c(good, bad), outs),
    sprintf(paste("converting %s to %s: %s is not a DBC file: no compressed data start",
                  "behind its 32-byte header, and its size does not fit a plain DBF file"),
            bad, outs[2], bad))
  expect_identical(file_bytes(outs[1]), file_bytes(fixture("conv-small.dbf")))
  expect_false(file.exists(outs[2]))
})

# --- Failures: messages and what the output holds ----------------------------

test_that("the routine's file errors name the file and carry the system's text", {
  dir <- tempfile("conv-dir-")
  dir.create(dir)
  good <- fixture("conv-small-binary-1024.dbc")

  missing_in <- file.path(dir, "missing.dbc")
  out <- file.path(dir, "out.dbf")
  expect_error_message(conv_routine(missing_in, out), sprintf(
    "Error reading input file %s: No such file or directory", missing_in))
  expect_false(file.exists(out))

  missing_out <- file.path(dir, "no-such-dir", "out.dbf")
  expect_error_message(conv_routine(good, missing_out), sprintf(
    "Error reading output file %s: No such file or directory", missing_out))

  # A directory opens for reading, but reading the header length fails.
  skip_on_os(c("windows", "mac", "solaris"))
  expect_error_message(conv_routine(dir, out), sprintf(
    "Error reading input file %s: Is a directory", dir))
  expect_identical(file.size(out), 0)

  # A pipe opens (this connection holds both of its ends) but cannot seek.
  pipe <- file.path(dir, "pipe.dbc")
  ends <- fifo(pipe, "w+")
  on.exit(close(ends))
  unlink(out)
  expect_error_message(conv_routine(pipe, out), sprintf(
    "Error processing input file %s: Illegal seek", pipe))
  expect_identical(file.size(out), 0)
})

test_that("in the routine, a full device fails the header, a block or the final flush", {
  skip_if_not(file.exists("/dev/full"))
  # A header larger than the stream's buffer reaches the device at once.
  big <- conv_file(conv_dbc(conv_header(3 * 8192), conv_stream(charToRaw("x"))))
  expect_error_message(conv_routine(big, "/dev/full"),
    "Error writing output file /dev/full: No space left on device")
  expect_error_message(conv_routine(fixture("conv-large-binary-4096.dbc"), "/dev/full"),
    "Corrupted file? Blast error code: 1")
  # Everything fits in the buffer; only the close finds out.
  expect_error_message(conv_routine(fixture("conv-small-binary-1024.dbc"), "/dev/full"),
    "Error writing output file /dev/full: No space left on device")
})

test_that("the routine's decoder failures keep the header copy and the blocks delivered", {
  header <- conv_header(40)
  long <- as.raw(sample.int(256L, 5000L, replace = TRUE) - 1L)
  # A copy of length 4 at distance 3 after two literals reaches before them.
  copy_back <- c(1L, 1L, 0L, 0L, 1L, 1L, 0L, 1L, 0L, 0L)
  cases <- list(
    list(stream = raw(0), code = 2, kept = raw(0)),
    list(stream = as.raw(c(2, 4)), code = -1, kept = raw(0)),
    list(stream = as.raw(2), code = -1, kept = raw(0)),
    list(stream = as.raw(c(1, 7)), code = -2, kept = raw(0)),
    list(stream = conv_stream(charToRaw("AB"), tail = copy_back, end = FALSE),
         code = -3, kept = charToRaw("AB")),
    # Cut 5000 bytes into its literals of 9 bits each: 4444 whole ones,
    # a full window and 348 bytes behind it.
    list(stream = conv_stream(long, end = FALSE)[1:5002], code = 2,
         kept = long[1:4444])
  )
  for (case in cases) {
    out <- tempfile(fileext = ".dbf")
    expect_error_message(conv_routine(conv_file(conv_dbc(header, case$stream)), out),
                        sprintf("Corrupted file? Blast error code: %d", case$code))
    expect_identical(file_bytes(out), c(header, case$kept))
  }
})

test_that("the routine counts input after the end code only beyond its 4096-byte chunk", {
  dbc <- file_bytes(fixture("conv-small-binary-1024.dbc"))
  dbf <- file_bytes(fixture("conv-small.dbf"))
  cases <- list(
    list(bytes = c(dbc, as.raw(1:100)), left = 0),
    list(bytes = conv_fill_chunk(dbc), left = 0),
    list(bytes = conv_fill_chunk(dbc, 10L), left = 10),
    list(bytes = conv_fill_chunk(dbc, 5000L), left = 5000)
  )
  for (case in cases) {
    out <- tempfile(fileext = ".dbf")
    if (case$left == 0) {
      conv_routine(conv_file(case$bytes), out)
    } else {
      expect_error_message(conv_routine(conv_file(case$bytes), out), sprintf(
        "blast warning: %d unused bytes of input\n", case$left))
    }
    # The output is complete either way.
    expect_identical(file_bytes(out), dbf)
  }
})

# --- Header lengths ------------------------------------------------------------

test_that("in the routine, header lengths 0 to 9 copy that many bytes and the stream follows", {
  # Below 6 the length field at offsets 8 and 9 lies inside the stream; the
  # leading literals are chosen so that the stream holds the right bytes
  # there.  At 3 and 4 the field itself is the stream's header.
  cases <- list(
    list(h = 0, lead = c(0x00, 0x00, 0x00, 0x00)),
    list(h = 1, lead = c(0xc1, 0x00, 0x20)),
    list(h = 2, lead = c(0x01, 0x40)),
    list(h = 3, stream = as.raw(c(0, 3, 0)), code = -2),
    list(h = 4, stream = as.raw(c(4, 0)), code = -1),
    list(h = 5), list(h = 6), list(h = 7), list(h = 8), list(h = 9)
  )
  for (case in cases) {
    payload <- c(as.raw(case$lead), charToRaw(sprintf("stream behind %d", case$h)))
    stream <- if (is.null(case$stream)) conv_stream(payload) else case$stream
    bytes <- conv_dbc(as.raw(0x41 + seq_len(case$h)), stream)
    # Offsets 8 and 9 outside the stream are free to carry the length.
    free <- 9:10 <= case$h + 4
    bytes[9:10][free] <- as.raw(c(case$h, 0))[free]
    expect_identical(bytes[9:10], as.raw(c(case$h, 0)), label = case$h)
    header <- bytes[seq_len(case$h)]

    out <- tempfile(fileext = ".dbf")
    if (is.null(case$code)) {
      conv_routine(conv_file(bytes), out)
      expect_identical(file_bytes(out), c(header, payload), label = case$h)
    } else {
      expect_error_message(conv_routine(conv_file(bytes), out),
                          sprintf("Corrupted file? Blast error code: %d", case$code))
      expect_identical(file_bytes(out), header, label = case$h)
    }
  }
})

test_that("the routine refuses a file under 10 bytes for want of a header length", {
  for (n in 0:9) {
    input <- conv_file(as.raw(rep(0, n)))
    out <- tempfile(fileext = ".dbf")
    expect_error_message(conv_routine(input, out), sprintf(
      "Error reading input file %s: too short to hold a header length", input))
    expect_identical(file.size(out), 0)
  }
})

test_that("in the routine, a file that ends inside its header gets zeros for the rest", {
  out <- tempfile(fileext = ".dbf")
  convert <- function(input) {
    tryCatch({
      conv_routine(input, out)
      "converted"
    }, error = conditionMessage)
  }
  for (h in c(300, 65535)) {
    # A whole header of the same length goes first, down the same path, so
    # that whatever it leaves behind would show in the short one's copy.
    whole <- conv_header(h)
    whole[-(9:10)] <- as.raw(0xaa)
    expect_identical(convert(conv_file(conv_dbc(whole, conv_stream(0x41)))), "converted")
    head <- conv_header(h)[1:30]
    expect_identical(convert(conv_file(head)), "Corrupted file? Blast error code: 2")
    expect_identical(file_bytes(out), c(head, raw(h - 30)))
  }
})

# --- The output file ------------------------------------------------------------

test_that("the routine keeps an output for a missing input, not for a later failure", {
  out <- tempfile(fileext = ".dbf")
  old <- charToRaw("an older table\n")
  writeBin(old, out)
  missing <- tempfile(fileext = ".dbc")
  expect_error_message(conv_routine(missing, out), sprintf(
    "Error reading input file %s: No such file or directory", missing))
  expect_identical(file_bytes(out), old)

  short <- conv_file(raw(5))
  expect_error_message(conv_routine(short, out), sprintf(
    "Error reading input file %s: too short to hold a header length", short))
  expect_identical(file.size(out), 0)

  writeBin(old, out)
  expect_error_message(conv_routine(conv_file(conv_dbc(conv_header(12), as.raw(2))), out),
                      "Corrupted file? Blast error code: -1")
  expect_identical(file_bytes(out), conv_header(12))
})

test_that("after any failure an existing output keeps every byte, and no temporary file stays", {
  dir <- tempfile("conv-keep-")
  dir.create(dir)
  out <- file.path(dir, "out.dbf")
  old <- charToRaw("an older table\n")
  small <- file_bytes(fixture("conv-small-binary-1024.dbc"))
  # A copy of length 4 at distance 3 after two literals reaches before them.
  copy_back <- c(1L, 1L, 0L, 0L, 1L, 1L, 0L, 1L, 0L, 0L)
  cut_header <- conv_file(small[1:100])
  not_regular <- "names something that is not a regular file (a pipe, socket or device)"
  cases <- list(
    list(dir, sprintf("`input` names a directory, not a file: %s", dir)),
    list(file.path(dir, "missing.dbc"),
         sprintf("`input` names a file that does not exist: %s", file.path(dir, "missing.dbc"))),
    list(conv_file(raw(0)), "%s is empty (0 bytes): download it again"),
    list(conv_file(raw(20)),
         "%s is not a DBC file: it has 20 bytes, too few for the 32-byte start of a dBASE header"),
    list(conv_file(conv_dbc(conv_header(31), conv_stream(0x41))), paste(
      "%s is not a DBC file: its header length, 31 bytes, cannot hold the 32-byte start",
      "of a dBASE header")),
    list(conv_file(conv_dbc(conv_header(40), as.raw(c(1, 7)))), paste(
      "%s is not a DBC file: no compressed data start behind its 40-byte header,",
      "and its size does not fit a plain DBF file")),
    list(cut_header, paste(
      "%s ends after 100 bytes, inside the 225-byte header it declares: it is a cut download",
      "(download it again) or not a DBC file at all")),
    list(fixture("bad-cut.dbc"), paste(
      "%s is incomplete: its compressed data stop before their end, so it holds fewer",
      "than the 220 records its header declares; it is likely a cut download: download it again")),
    list(conv_file(conv_dbc(conv_header(40), conv_stream(charToRaw("AB"), copy_back, FALSE))),
         "%s is damaged: its compressed data are corrupt"),
    list(conv_file(conv_fill_chunk(small, 10L)), paste(
      "%s has at least 10 bytes after the end of its compressed data: it is damaged,",
      "or two files were joined")),
    list(fixture("bad-gzip.dbc"), paste(
      "%s is a gzip file, a compressed download not yet unpacked: unpack it",
      "(for example with gzip -d) and use the file inside")),
    list(fixture("bad-zip.zip"), paste(
      "%s is a zip archive, a compressed download not yet unpacked: unpack it",
      "(for example with unzip()) and use the file inside")),
    list(fixture("bad-page.dbc"), paste(
      "%s is a web page (HTML or XML), not a DBC file: perhaps an error page saved",
      "in place of the data; download it again")),
    list(fixture("conv-small.dbf"),
         "%s is a plain DBF file already, not a DBC file: there is nothing to convert")
  )
  fifo <- conv_fifo()
  if (!is.null(fifo)) {
    cases <- c(cases, list(list(fifo, sprintf("`input` %s: %s", not_regular, fifo))))
  }
  if (file.exists("/dev/zero")) {
    cases <- c(cases, list(list("/dev/zero", sprintf("`input` %s: /dev/zero", not_regular))))
  }
  for (case in cases) {
    writeBin(old, out)
    expect_error_message(dbc2dbf(case[[1]], out), sub("%s", case[[1]], case[[2]], fixed = TRUE))
    expect_identical(file_bytes(out), old, label = case[[1]])
    expect_identical(listing(dir), "out.dbf", label = case[[1]])
  }
  # And a success replaces the output whole.
  dbc2dbf(fixture("conv-small-binary-1024.dbc"), out)
  expect_identical(file_bytes(out), file_bytes(fixture("conv-small.dbf")))
  expect_identical(listing(dir), "out.dbf")
})

test_that("the routine's messages become classed conditions that name the files and say what to do", {
  input <- "in/RDPR2109.dbc"
  output <- "out/RDPR2109.dbf"
  temporary <- "out/.RDPR2109.dbf-1a2b.part"
  translate <- function(message, temp = temporary) {
    routine_condition(message, input, output, temp, list(records = 52780))
  }
  # A decoder that could not write: the cause is found by writing the
  # temporary file once more, here a device that is always full.
  full <- translate("Corrupted file? Blast error code: 1", "/dev/full")
  expect_s3_class(full, "veltrano.mirok_error_write")
  expect_identical(conditionMessage(full), "could not write out/RDPR2109.dbf: the disk is full")
  expect_identical(full$reason, "the disk is full")
  cases <- list(
    c("Corrupted file? Blast error code: 2", "incomplete", paste(
      "in/RDPR2109.dbc is incomplete: its compressed data stop before their end, so it holds",
      "fewer than the 52780 records its header declares; it is likely a cut download:",
      "download it again")),
    c("Corrupted file? Blast error code: -1", "not_dbc",
      "in/RDPR2109.dbc is not a DBC file: no compressed data start behind its header"),
    c("Corrupted file? Blast error code: -2", "not_dbc",
      "in/RDPR2109.dbc is not a DBC file: no compressed data start behind its header"),
    c("Corrupted file? Blast error code: -3", "damaged",
      "in/RDPR2109.dbc is damaged: its compressed data are corrupt"),
    c("blast warning: 123 unused bytes of input\n", "damaged", paste(
      "in/RDPR2109.dbc has at least 123 bytes after the end of its compressed data:",
      "it is damaged, or two files were joined")),
    c("Error reading input file in/RDPR2109.dbc: Input/output error", "unreadable",
      "could not read in/RDPR2109.dbc: Input/output error"),
    c("Error processing input file in/RDPR2109.dbc: Illegal seek", "unreadable",
      "could not read in/RDPR2109.dbc: Illegal seek"),
    c(paste0("Error reading output file ", temporary, ": Permission denied"), "write",
      "could not write out/RDPR2109.dbf: permission was denied"),
    c(paste0("Error writing output file ", temporary, ": No space left on device"), "write",
      "could not write out/RDPR2109.dbf: the disk is full")
  )
  for (case in cases) {
    cnd <- translate(case[1])
    expect_s3_class(cnd, paste0("veltrano.mirok_error_", case[2]))
    expect_s3_class(cnd, "veltrano.mirok_error")
    expect_identical(conditionMessage(cnd), case[3])
    if (case[2] != "write") expect_identical(cnd$file, input)
  }
  expect_identical(translate("Corrupted file? Blast error code: 2")$records, 52780)
  expect_identical(translate("Corrupted file? Blast error code: -1")$kind, "stream")

  # A table that cannot take the output's place: here a folder, which the
  # argument checks of dbc2dbf() would have refused.
  skip_on_os("windows")  # another system's words for the reason
  dir <- tempfile("conv-rename-")
  dir.create(file.path(dir, "out.dbf"), recursive = TRUE)
  err <- expect_error_message(
    convert_dbc(fixture("conv-small-binary-1024.dbc"), file.path(dir, "out.dbf")),
    sprintf("could not write %s: the converted table could not take its place (Is a directory)",
            file.path(dir, "out.dbf")))
  expect_s3_class(err, "veltrano.mirok_error_write")
  expect_identical(err$path, file.path(dir, "out.dbf"))
  expect_identical(listing(dir), "out.dbf")
})

test_that("an output that is a symbolic link stays one and gets the table where it points", {
  dir <- tempfile("conv-link-")
  for (sub in c("here", "there")) dir.create(file.path(dir, sub), recursive = TRUE)
  target <- file.path(dir, "there", "table.dbf")
  writeBin(charToRaw("an older table\n"), target)
  link <- file.path(dir, "here", "table.dbf")
  skip_if_not(file.symlink(target, link))
  dbc2dbf(fixture("conv-small-binary-1024.dbc"), link)
  expect_identical(Sys.readlink(link), target)
  expect_identical(file_bytes(target), file_bytes(fixture("conv-small.dbf")))
  expect_identical(listing(file.path(dir, "there")), "table.dbf")
  expect_identical(listing(file.path(dir, "here")), "table.dbf")
})

test_that("a file is never converted onto itself, whatever the spelling", {
  dir <- normalizePath(tempfile("conv-self-"), mustWork = FALSE)
  dir.create(dir)
  input <- file.path(dir, "table.dbc")
  file.copy(fixture("conv-small-binary-1024.dbc"), input)
  original <- file_bytes(input)
  pairs <- list(c(input, input),
                c(input, file.path(dir, ".", "table.dbc")),
                c(input, file.path(dir, "..", basename(dir), "table.dbc")))
  link <- file.path(dir, "link.dbc")
  if (file.symlink(input, link)) {
    pairs <- c(pairs, list(c(input, link), c(link, input)))
  }
  hard <- file.path(dir, "hard.dbc")
  if (file.link(input, hard)) pairs <- c(pairs, list(c(hard, input), c(input, hard)))
  for (pair in pairs) {
    expect_error_message(dbc2dbf(pair[1], pair[2]), sprintf(
      "`output` names the input file itself: %s", pair[2]))
    expect_error_message(conv_routine(pair[1], pair[2]), sprintf(
      "Error writing output file %s: it is the input file", pair[2]))
    expect_identical(file_bytes(input), original)
  }
  expect_setequal(listing(dir), c("table.dbc", if (file.exists(link)) "link.dbc",
                                       if (file.exists(hard)) "hard.dbc"))
})

test_that("hundreds of failing conversions leave no file open", {
  skip_if_not(dir.exists("/proc/self/fd"))
  dir <- tempfile("conv-fd-")
  dir.create(dir)
  good <- fixture("conv-small-binary-1024.dbc")
  copy <- file.path(dir, "self.dbc")
  file.copy(good, copy)
  failing <- list(
    c(file.path(dir, "missing.dbc"), file.path(dir, "a.dbf")),
    c(good, file.path(dir, "no-such-dir", "a.dbf")),
    c(dir, file.path(dir, "a.dbf")),
    c(copy, copy),
    c(conv_file(raw(7)), file.path(dir, "a.dbf")),
    c(conv_file(conv_header(30)[1:20]), file.path(dir, "a.dbf")),
    c(conv_file(conv_dbc(conv_header(30), as.raw(c(1, 9)))), file.path(dir, "a.dbf")),
    c(conv_file(conv_dbc(conv_header(40), raw(0))), file.path(dir, "a.dbf")),
    c(fixture("bad-cut.dbc"), file.path(dir, "a.dbf")),
    c(conv_file(conv_fill_chunk(file_bytes(good), 10L)), file.path(dir, "a.dbf"))
  )
  open_before <- length(list.files("/proc/self/fd"))
  for (convert in list(dbc2dbf, conv_routine)) {
    failed <- 0L
    for (i in seq_len(400)) {
      pair <- failing[[i %% length(failing) + 1L]]
      failed <- failed + tryCatch({
        convert(pair[1], pair[2])
        0L
      }, error = function(e) 1L)
    }
    expect_identical(failed, 400L)
    expect_identical(length(list.files("/proc/self/fd")), open_before)
  }
})

# --- The R function's arguments --------------------------------------------------

test_that("dbc2dbf() checks its arguments and names the one at fault", {
  good <- fixture("conv-small-binary-1024.dbc")
  dir <- tempfile("conv-args-")
  dir.create(dir)
  out <- file.path(dir, "out.dbf")
  missing <- file.path(dir, c("a.dbc", "b.dbc"))
  second <- conv_file(file_bytes(good))
  type <- "`%s` must be a character vector of file paths, not %s"
  empty <- "`%s` must not contain NA or empty strings"
  cases <- list(
    list(1, out, sprintf(type, "input", "a double vector")),
    list(factor(good), out, sprintf(type, "input", "a factor")),
    list(list(good), out, sprintf(type, "input", "a list")),
    list(character(0), character(0), "`input` is empty: give at least one file path"),
    list(good, NULL, sprintf(type, "output", "NULL")),
    list(good, character(0), "`output` is empty: give at least one file path"),
    list(NA_character_, out, sprintf(empty, "input")),
    list(c(good, ""), c(out, out), sprintf(empty, "input")),
    list(good, "", sprintf(empty, "output")),
    list(good, NA, sprintf(type, "output", "a logical vector")),
    list(c(good, good), out, "`input` and `output` must have the same length"),
    list(c(good, good), c(out, file.path(dir, ".", "out.dbf")),
         sprintf("`output` names the same file more than once: %s", file.path(dir, ".", "out.dbf"))),
    list(c(good, second), c(second, out),
         sprintf("`output` names the input of another pair: %s", second)),
    list(missing[1], out, sprintf("`input` names a file that does not exist: %s", missing[1])),
    list(c(good, missing), c(out, out, out), sprintf(
      "`input` names files that do not exist: %s, %s", missing[1], missing[2])),
    list(c(dir, good, dir), c(out, out, out), sprintf(
      "`input` names directories, not files: %s, %s", dir, dir)),
    list(good, dir, sprintf("`output` names a directory, not a file: %s", dir)),
    list(good, file.path(missing[1], "x.dbf"), sprintf(
      "`output` names a file in a folder that does not exist: %s", file.path(missing[1], "x.dbf")))
  )
  # An existing device or pipe would be replaced by the converted file.
  if (file.exists("/dev/null")) {
    cases <- c(cases, list(list(good, "/dev/null", paste(
      "`output` names something that is not a regular file (a pipe, socket or device):",
      "/dev/null"))))
  }
  for (case in cases) {
    expect_error_message(dbc2dbf(case[[1]], case[[2]]), case[[3]])
  }
  expect_identical(listing(dir), character(0))
  expect_identical(file_bytes(second), file_bytes(good))
})

test_that("dbc2dbf() expands a leading ~ in both names", {
  home <- path.expand("~")
  skip_if(home == "~" || !dir.exists(home))
  # Names that exist nowhere, so nothing is written under the home folder.
  missing <- "~/conv-no-such-file-4c1e.dbc"
  expect_error_message(dbc2dbf(missing, tempfile()), sprintf(
    "`input` names a file that does not exist: %s",
    file.path(home, "conv-no-such-file-4c1e.dbc")))
  expect_error_message(
    dbc2dbf(fixture("conv-small-binary-1024.dbc"), "~/conv-no-such-dir-4c1e/x.dbf"),
    sprintf("`output` names a file in a folder that does not exist: %s",
            file.path(home, "conv-no-such-dir-4c1e", "x.dbf")))
})

# --- The native routine as R sees it -------------------------------------------

test_that("one .C routine is registered, with two arguments, and nothing else", {
  routines <- getDLLRegisteredRoutines(pkg)
  expect_identical(names(routines$.C), "dbc2dbf")
  expect_identical(routines$.C$dbc2dbf$numParameters, 2L)
  expect_length(routines$.Call, 0)
  expect_length(routines$.Fortran, 0)
  expect_length(routines$.External, 0)
})

test_that(".C refuses every call but two character strings, before it runs", {
  good <- fixture("conv-small-binary-1024.dbc")
  out <- tempfile(fileext = ".dbf")
  cases <- list(
    list(quote(.C("blast", PACKAGE = pkg)),
         '"blast" not available for .C() for package "veltrano.mirok"'),
    list(quote(.C("cleanup", PACKAGE = pkg)),
         '"cleanup" not available for .C() for package "veltrano.mirok"'),
    list(quote(.C("dbc2dbf", good, PACKAGE = pkg)),
         "Incorrect number of arguments (1), expecting 2 for 'dbc2dbf'"),
    list(quote(.C("dbc2dbf", good, out, out, PACKAGE = pkg)),
         "Incorrect number of arguments (3), expecting 2 for 'dbc2dbf'"),
    list(quote(.C("dbc2dbf", 1, out, PACKAGE = pkg)),
         "wrong type for argument 1 in call to dbc2dbf"),
    list(quote(.C("dbc2dbf", good, 2L, PACKAGE = pkg)),
         "wrong type for argument 2 in call to dbc2dbf"),
    list(quote(.C("dbc2dbf", list(good), out, PACKAGE = pkg)),
         "wrong type for argument 1 in call to dbc2dbf"),
    # Character vectors without an element reach the routine, which stops.
    list(quote(.C("dbc2dbf", character(0), out, PACKAGE = pkg)),
         "Error reading input file: no file name given"),
    list(quote(.C("dbc2dbf", good, character(0), PACKAGE = pkg)),
         "Error writing output file: no file name given")
  )
  for (case in cases) {
    expect_error_message(eval(case[[1]]), case[[2]])
    expect_false(file.exists(out))
  }
  # The registered name still finds the routine.
  .C("dbc2dbf", good, out, PACKAGE = pkg)
  expect_identical(file_bytes(out), file_bytes(fixture("conv-small.dbf")))
})

test_that("the shared object exports exactly four symbols", {
  nm <- Sys.which("nm")
  skip_if(!nzchar(nm))
  path <- getLoadedDLLs()[[pkg]][["path"]]
  lines <- suppressWarnings(system2(nm, c("-D", "--defined-only", shQuote(path)),
                                    stdout = TRUE, stderr = FALSE))
  skip_if(!is.null(attr(lines, "status")), "nm cannot read the shared object")
  type <- sub("^.* ([^ ]+) [^ ]+$", "\\1", lines)
  symbols <- sub("^.* ", "", lines)
  # clang's -fsanitize=function adds the type information of the functions it
  # checks: data (V, R or D), named _ZTI... and _ZTS..., never code.
  added <- grepl("^_ZT[IS]", symbols) & type %in% c("V", "R", "D")
  symbols <- symbols[!added]
  # Older linkers also define their own section markers.
  symbols <- setdiff(symbols, c("_edata", "_end", "__bss_start", "_init", "_fini"))
  expect_setequal(symbols, c("R_init_veltrano_mirok", "blast", "cleanup", "dbc2dbf"))
})

# --- Fuzz ------------------------------------------------------------------------

test_that("mutated DBC files either convert or fail with a known message", {
  seeds <- conv_fuzz_seeds(test_path("fixtures"))
  dir <- tempfile("conv-fuzz-")
  dir.create(dir)
  paths <- file.path(dir, c("in.dbc", "out.dbf"))
  set.seed(20240)
  counts <- conv_fuzz(seeds, 3000, paths[1], paths[2], conv_routine,
                      conv_known_messages, keeps_output = FALSE)
  expect_identical(sum(counts), 3000L)
  # The loop reached the decoder's failures, the left-over count and success.
  expect_true(all(counts[c("ok", "decoder", "left_over")] > 0), label = toString(counts))

  # The same through dbc2dbf(), which never changes the output when it fails.
  counts <- conv_fuzz(seeds, 2000, paths[1], paths[2])
  expect_true(all(counts > 0), label = toString(counts))
  expect_identical(listing(dir), c("in.dbc", "out.dbf"))
})
