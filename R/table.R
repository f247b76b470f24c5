# The table handle: one file being read, from its decoding to the warnings
# given when it is closed.
#
#   table_open(file, header, fields, names, encoding, temp, n_max, verify)
#     decodes a DBC file to a temporary DBF (a plain DBF is read where it
#     is, never changed), verifies it against its checksum and checks its
#     size against its header; or, when only the first `n_max` records are
#     read, decodes only the start of the file, as far as they go, which
#     cannot be verified.
#   read_slices(tab, step, n_max, ...)  (slices.R) reads its records.
#   table_close(tab)  removes its temporary files and gives the warnings of
#     the slices parsed, once for the table whatever their number.

# Every field of the handle, an environment that the steps fill in.
new_table <- function(file, header, fields, names, encoding, temp, verify = TRUE) {
  tab <- new.env(parent = emptyenv())
  # What is read, as given.
  tab$file <- file            # the file as named, for messages
  tab$header <- header        # read_input_header(file)
  tab$fields <- fields        # positions of the fields read, in order
  tab$names <- names          # their names in UTF-8, made unique
  tab$encoding <- encoding    # as asked: NULL, "auto" or an encoding name
  tab$verify <- verify        # whether a whole decoding must match the checksum
  tab$layout <- record_layout(header, fields)
  tab$place <- temp           # where temporary files go: read_temp(), output_temp()
  tab$temps <- character()    # the temporary files made, removed by table_close()
  # Set by table_open().
  tab$path <- NULL            # the DBF whose records are read: the file or its decoding
  tab$decoded <- FALSE        # TRUE when `path` is a decoding, the table's own
  tab$size <- NA              # bytes of `path`, when it was decoded whole or is the file
  tab$records <- NA           # records in `path`: the header's, fewer when only
                              # the start was decoded
  # Learnt by the pass over the records (cut_slices()).
  tab$slices <- list()        # each slice: path, rows (records kept), to (last record)
  tab$rows <- 0               # records kept, in all
  tab$last <- 0               # the last record read
  tab$high <- if (!is.null(encoding)) numeric(128L * length(fields))
                              # bytes 0x80-0xFF in each field, 128 counts a field
  tab$bad <- numeric(length(fields))  # bad logical values in each field
  tab$encodings <- rep(NA_character_, length(fields))  # each field's, NA: none
  # Held until the table is closed (table_warnings()).
  tab$parsed <- 0             # slices parsed
  tab$lost <- numeric(length(fields))  # strings not valid in their encoding
  tab$messages <- NULL        # foreign's warnings (hold_warnings()), each once,
  tab$times <- NULL           # and how often each came
  tab
}

table_open <- function(file, header, fields, names, encoding = "auto", temp = read_temp(),
                       n_max = Inf, verify = TRUE) {
  tab <- new_table(file, header, fields, names, encoding, temp, verify)
  done <- FALSE
  on.exit(if (!done) table_close(tab))
  decode_table(tab, n_max)
  done <- TRUE
  tab
}

table_close <- function(tab) {
  unlink(tab$temps)
  tab$temps <- character()
  tab$path <- NULL
  table_warnings(tab)
  invisible()
}

# A plain DBF is read where it is; a DBC file is decoded to a temporary DBF,
# whole or, for the first `n_max` records, its start (decode_start()).  A
# file whose compressed data stop short still gives the records wanted
# when they all come before the cut.
decode_table <- function(tab, n_max) {
  header <- tab$header
  if (header$kind$type == "dbf") {
    tab$path <- tab$file
    tab$size <- header$kind$size
    tab$records <- header$records
    return(invisible(tab))
  }
  dbf <- temp_dbf(tab)
  what <- temp_label(tab, dbf)
  tab$path <- dbf
  tab$decoded <- TRUE
  records <- decode_start(tab, n_max, dbf, what)
  if (is.na(records)) {
    records <- tryCatch({
      size <- decode_whole(tab$file, header, dbf, what, tab$verify)
      check_records(tab$file, dbf, size, header)
      tab$size <- size
      header$records
    }, error = function(e) {
      records <- if (is_condition_of(e, "incomplete")) take_records(dbf, header, n_max, what)
                 else NA
      if (is.na(records)) stop(e)
      records
    })
  }
  tab$records <- records
  invisible(tab)
}

# The decoded size against the header: fewer bytes is an error, never a
# shorter table; more than one end-of-file byte after the records is left
# out with a warning.
check_records <- function(file, dbf, size, header) {
  records <- header$records
  width <- header$record_length
  expected <- header$header_length + records * width
  if (size < expected) {
    fail(file, "damaged", paste("is truncated: its header declares %.0f records of %d bytes,",
                                "%.0f bytes with the header, but it decodes to %.0f bytes"),
         records, width, expected, size, data = list(expected = expected, found = size))
  }
  if (size > expected) {
    con <- file(dbf, "rb")
    on.exit(close(con))
    if (!identical(read_at(con, expected, 2L), as.raw(0x1a))) {
      warn("trailing", sprintf(paste("%s holds %.0f bytes after the %.0f records that its",
                                     "header declares; they were left out"),
                               file, size - expected, records),
           file = file, bytes = size - expected)
    }
  }
}

# The warnings held for the table: foreign's, each message once, then one
# for each column with bad logical values, then one for each column with
# strings not valid in their encoding.
table_warnings <- function(tab) {
  bad <- if (tab$parsed > 0) tab$bad else 0
  lost <- tab$lost
  tab$bad <- tab$lost <- numeric(length(tab$fields))
  give_warnings(tab, tab$file)
  for (j in which(bad > 0)) {
    warn("logical", sprintf("%s column %s: %.0f values are not T, F, Y, N, ? or blank and were read as NA",
                            tab$file, tab$names[j], bad[j]),
         file = tab$file, column = tab$names[j], values = bad[j])
  }
  for (j in which(lost > 0)) {
    warn_lost(paste(tab$file, "column", tab$names[j]), lost[j], tab$encodings[[j]])
  }
}
