# Decoding a DBC file into a DBF file with the native routine, and what
# comes of it: the whole file (decode_whole(), the one place that does it,
# for every read, conversion and check, and verifies it), or only its
# start, when a read wants its first records (decode_start()); the
# routine's messages as classed conditions (routine_condition()); the
# decoded size checked against the header (check_records()); and the
# CRC-32 of the decoding, of its file or taken as the pass reads the
# records (R/crc32.R), checked against the one stored (verify_checksum()).

# Decodes the DBC file `file`, whose header is `header`, into the new file
# `dbf`, which a failure names as `what`.  Returns the decoded size, at
# least the header's.  The routine checks each of its writes and the last
# flush.  The error for a cut file is of class "incomplete": a read of the
# first records may still take them from what was decoded (decode_table()).
# With `verify`, the decoded file must match the checksum stored in the DBC
# file (verify_checksum()).
decode_whole <- function(file, header, dbf, what = dbf, verify = TRUE) {
  message <- run_dbc2dbf(file, dbf)
  if (!is.null(message)) raise(routine_condition(message, file, what, dbf, header))
  size <- decoded_size(dbf, header, what)
  if (verify) verify_checksum(file, header, dbf)
  size
}

# The four bytes behind the header of a DBC file hold the CRC-32 of the
# whole DBF file it decodes to, header included, little-endian: zlib's
# CRC-32 (reflected polynomial 0xEDB88320).  Zero means that the writer
# stored none, and nothing is verified.  `decoded` is the CRC of the
# decoding when the pass over its records took it as it went (crc_stream()).
verify_checksum <- function(file, header, dbf, decoded = NULL) {
  stored <- header$checksum
  if (is.na(stored) || stored == "00000000") return(invisible())
  if (is.null(decoded)) decoded <- crc32_file(dbf)
  if (decoded != stored) {
    fail(file, "damaged", paste("is damaged: its decoded table does not match the checksum",
                                "stored in the file (stored %s, decoded %s). Download it",
                                "again; to read it as it is, set verify = FALSE"),
         stored, decoded, data = list(stored = stored, decoded = decoded))
  }
}

# The native routine's run: NULL, or its message when it failed.
run_dbc2dbf <- function(input, output) {
  tryCatch({
    .C(C_dbc2dbf, input, output)
    NULL
  }, error = conditionMessage)
}

# The .C interface returns nothing: the routine reports each failure as an
# R error in words of its own, and those words are the only way to tell
# its failures apart.  This is the one function that reads them: a blast
# result code (2: the input ran out, having written every byte decoded up
# to there), input left after the end of the compressed data, or a file
# that could not be opened, read or written.
routine_said <- function(message) {
  message <- sub("\n$", "", message)
  parts <- function(pattern) regmatches(message, regexec(pattern, message))[[1]]
  code <- parts("^Corrupted file\\? Blast error code: (-?[0-9]+)$")
  unused <- parts("^blast warning: ([0-9]+) unused bytes of input$")
  file_error <- parts("^Error (\\w+) (input|output) file (.*): (.*)$")
  list(message = message, code = code[2], unused = unused[2],
       side = file_error[3], reason = file_error[5])
}

# The routine's message about a decoding of `input` into `temporary`, as a
# condition of this package in its words, naming `output` in place of the
# temporary file: the one place where the routine's texts become classes.
routine_condition <- function(message, input, output, temporary, info) {
  said <- routine_said(message)
  if (!is.na(said$code)) {
    return(switch(said$code,
      "2" = file_error(input, "incomplete",
                       paste("is incomplete: its compressed data stop before their end,",
                             "so it holds fewer than the %.0f records its header declares;",
                             "it is likely a cut download: download it again"),
                       info$records, data = list(records = info$records)),
      "1" = write_error(output, write_cause(probe_write(temporary,
                                                       "problem writing to connection"))),
      "-1" = , "-2" = file_error(input, "not_dbc",
                                 "is not a DBC file: no compressed data start behind its header",
                                 data = list(kind = "stream")),
      "-3" = file_error(input, "damaged", "is damaged: its compressed data are corrupt"),
      file_error(input, character(), "could not be converted: %s", said$message)
    ))
  }
  if (!is.na(said$unused)) {
    return(file_error(input, "damaged",
                      paste("has at least %s bytes after the end of its compressed data:",
                            "it is damaged, or two files were joined"), said$unused,
                      data = list(unused = as.numeric(said$unused))))
  }
  if (!is.na(said$side)) {
    return(switch(said$side,
      input = errorCondition(sprintf("could not read %s: %s", input, said$reason),
                             file = input, reason = said$reason, call = NULL,
                             class = condition_class(c("unreadable", "file"), "error")),
      output = write_error(output, write_cause(said$reason))
    ))
  }
  errorCondition(gsub(temporary, output, said$message, fixed = TRUE), call = NULL,
                 class = condition_class("routine", "error"))
}

# The size of the decoded file `dbf`, which holds at least the header.
decoded_size <- function(dbf, header, what) {
  size <- file.size(dbf)
  if (is.na(size) || size < header$header_length) {
    raise(write_error(what, sprintf("it holds %.0f bytes, less than the %d-byte header",
                                   if (is.na(size)) 0 else size, header$header_length)))
  }
  size
}

# Decodes into `dbf` the start of `file`: its header, the four bytes behind
# it and the first part of the compressed data, copied to a file of their
# own.  The routine runs out of input there, having written every byte it
# decoded.  The first part is sized by the file's own ratio of compressed
# to decoded bytes, with room to spare; until it holds `n_max` records that
# are not deleted, a part twice as long is tried.  Returns the number of
# records it holds once they are in hand, NA when the file is to be decoded
# whole: all records are wanted, or the part would be half the compressed
# data or more, or it held their end.  The option prefix_bytes of the
# call (call_options()) sets the first part.
decode_start <- function(tab, n_max, dbf, what) {
  header <- tab$header
  if (n_max >= header$records || header$record_length == 0) return(NA)
  stream <- header$kind$size - header$header_length - 4
  part <- tab$settings$options$prefix_bytes
  if (is.null(part)) part <- ceiling(1.5 * n_max * stream / header$records) + 8192
  start <- tab$temp()
  on.exit(tab$drop(start))
  while (part < stream / 2) {
    copy_start(tab$file, start, header$header_length + 4 + part, tab$label(start))
    message <- run_dbc2dbf(start, dbf)
    if (is.null(message) || !is.na(routine_said(message)$unused)) return(NA)
    if (!routine_said(message)$code %in% "2") {
      raise(routine_condition(message, tab$file, what, dbf, header))
    }
    records <- take_records(dbf, header, n_max, what, tab$settings$options$chunk_bytes)
    if (!is.na(records)) return(records)
    part <- 2 * part
  }
  NA
}

# Writes the first `size` bytes of `file` to `path`.
copy_start <- function(file, path, size, what) {
  w <- writer_open(path, what = what)
  on.exit(writer_abandon(w))
  copy_bytes(file, 0, size, w)
  writer_close(w)
}

# The whole records that the decoded start of a file `dbf` holds, when
# `n_max` of them are not deleted: their number, also written in the header
# of `dbf`; else NA.  The records are read `chunk_bytes` at a time.
#
# When the input runs out, the routine does not check the last writes of
# what it decoded (its last 4096-byte window, and what its output buffer
# held): a full disk may cut them off.  Nothing else can be lost, as the
# failed write of any earlier window is an error, and what is there is
# still the true start of the table: it holds fewer records, that is all,
# and a longer part is tried if they are too few.
take_records <- function(dbf, header, n_max, what, chunk_bytes) {
  if (!is.finite(n_max) || header$record_length == 0) return(NA)
  size <- decoded_size(dbf, header, what)
  records <- min(header$records, (size - header$header_length) %/% header$record_length)
  if (records < n_max || count_kept(dbf, header, records, n_max, chunk_bytes) < n_max) return(NA)
  rewrite_header(dbf, header, records, what)
  records
}

# How many of the first `records` records of `dbf` are not deleted,
# counted up to `n_max`.
count_kept <- function(dbf, header, records, n_max, chunk_bytes) {
  kept <- 0
  each_chunk(dbf, header, 1, records, chunk_bytes, function(bytes, n, done) {
    kept <<- kept + n - length(deleted_in(bytes, n, header$record_length))
    kept < n_max
  })
  kept
}

# TRUE when the decoding `dbf` of `size` bytes holds the header and the
# records it declares, and at most an end-of-file mark after them.
declared_size <- function(dbf, size, header) {
  expected <- header$header_length + header$records * header$record_length
  if (size == expected) return(TRUE)
  if (size != expected + 1) return(FALSE)
  con <- file(dbf, "rb")
  on.exit(close(con))
  identical(read_at(con, expected, 1L), as.raw(0x1a))
}

# The decoded size against the header: fewer bytes is an error, never a
# shorter table; more than one end-of-file byte after the records is left
# out with a warning.
check_records <- function(file, dbf, size, header) {
  records <- header$records
  width <- header$record_length
  expected <- header$header_length + records * width
  if (size < expected) short_decoding(file, dbf, size, header, expected)
  if (size > expected) {
    if (!declared_size(dbf, size, header)) {
      warn("trailing", sprintf(paste("%s holds %.0f bytes after the %.0f records that its",
                                     "header declares; they were left out"),
                               file, size - expected, records),
           file = file, bytes = size - expected)
    }
  }
}

# A decoding shorter than its header declares.  One that matches the
# checksum stored (or with none stored) holds what was written: its header
# declares records that were never there.  One that does not is damaged,
# as a file read without verification may be: a changed byte of its
# compressed data decodes to other bytes, and fewer of them.
short_decoding <- function(file, dbf, size, header, expected) {
  stored <- header$checksum
  data <- list(expected = expected, found = size)
  if (!is.na(stored) && stored != "00000000" && crc32_file(dbf) != stored) {
    fail(file, "damaged", paste("is damaged: it decodes to %.0f bytes, fewer than the %.0f",
                                "that its header declares (its %d-byte header and %.0f records",
                                "of %d bytes), and its table does not match the checksum stored",
                                "in the file: download it again"),
         size, expected, header$header_length, header$records, header$record_length, data = data)
  }
  fail(file, "damaged", paste("is truncated: its header declares %.0f records of %d bytes,",
                              "%.0f bytes with the header, but it decodes to %.0f bytes"),
       header$records, header$record_length, expected, size, data = data)
}
