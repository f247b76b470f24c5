# The table handle: one file being read, from its decoding to the warnings
# given when it is closed.  Only the functions of this file write to it;
# the passes over its records (slices.R) return what they learn.
#
#   read_settings(...)  what a read asks for, as one object: read_dbc(),
#     the Parquet writer and dbc_check() each make one.
#   open_table(file, settings, header, fields, read)  the one way to open
#     a table: picks the fields and the slice size, and decodes a DBC file
#     to a temporary DBF (a plain DBF is read where it is, never changed),
#     verified against its checksum and its size checked against its
#     header; or, when only the first `n_max` records are read, decodes
#     only the start of the file, as far as they go, which cannot be
#     verified.  A caller that goes on to table_read() says `read`: the
#     pass over the records then takes the checksum of a decoding that it
#     reads whole, rather than a read of the file of its own.
#   table_read(tab, consume)  both passes, each slice handed to consume();
#     a decoding that does not match its checksum fails after the first,
#     before any slice is parsed.
#   table_close(tab)  removes its temporary files and gives the held
#     warnings, once for the table whatever the number of its slices.

# What a read asks for: the fields (`col_select`, as read_dbc() takes it),
# the records kept (`n_max`), the text `encoding`, whether a whole decoding
# must match its checksum (`verify`), where temporary files go (`temp`:
# read_temp() or output_temp()), the slice size in bytes (`slice_size`;
# NULL: one slice, unless a progress bar can show them, read_slice_size()),
# with `progress`, a bar over the slices that says `verb`, and whether the
# caller keeps the slices it is handed (`keeps`, as read_dbc() fills its
# columns) or lets each go (a writer): parse_slices() collects the garbage
# by it.  `spans` are the byte spans of the records whose text the pass
# takes, for labels (span_collector()).
read_settings <- function(col_select = NULL, n_max = Inf, encoding = "auto", verify = TRUE,
                          temp = read_temp(), slice_size = NULL, progress = FALSE,
                          verb = "Reading", keeps = TRUE, spans = NULL) {
  list(col_select = col_select, n_max = n_max, encoding = encoding, verify = verify,
       temp = temp, slice_size = slice_size, progress = progress, verb = verb, keeps = keeps,
       spans = spans)
}

# The open table of `file`, whose header is `header`, read as `settings`
# ask.  `fields`, when given, are the positions of the fields read, chosen
# by a caller that matched `col_select` against several files at once.  A
# large table shows its decoding in the caller's frame (decode_step()).
open_table <- function(file, settings, header = read_input_header(file), fields = NULL,
                       read = FALSE, .envir = parent.frame()) {
  names <- field_names(file, header, settings$encoding)
  if (is.null(fields)) fields <- select_fields(settings$col_select, list(names), file)[[1L]]
  size <- settings$slice_size
  if (is.null(size)) size <- read_slice_size(header, settings$n_max, settings$progress)
  step <- slice_step(header, settings$n_max, size)
  sliced <- settings$progress && step < header$records
  if (sliced && is.infinite(settings$n_max)) decode_step(file, header, .envir = .envir)
  tab <- new_table(file, header, fields, names[fields], settings, step, sliced)
  # The pass reads every record of a table whose records are all wanted.
  tab$crc_pending <- read && settings$verify && header$kind$type == "dbc" &&
    settings$n_max >= header$records && header$record_length > 0
  done <- FALSE
  on.exit(if (!done) table_close(tab))
  decode_table(tab)
  done <- TRUE
  tab
}

# Every field of the handle, an environment.
new_table <- function(file, header, fields, names, settings, step, sliced) {
  tab <- new.env(parent = emptyenv())
  # What is read, as given.
  tab$file <- file            # the file as named, for messages
  tab$header <- header        # read_input_header(file)
  tab$fields <- fields        # positions of the fields read, in order
  tab$names <- names          # their names in UTF-8, made unique
  tab$settings <- settings    # read_settings(): n_max, encoding, verify, temp, ...
  tab$layout <- record_layout(header, fields)
  tab$step <- step            # records a slice (slice_step()); Inf: one slice
  tab$sliced <- sliced        # TRUE when a bar shows the slices
  tab$temps <- character()    # the temporary files made, removed by table_close()
  tab$held <- held_warnings() # the warnings given when it is closed
  # Set by decode_table().
  tab$path <- NULL            # the DBF whose records are read: the file or its decoding
  tab$decoded <- FALSE        # TRUE when `path` is a decoding, the table's own
  tab$size <- NA              # bytes of `path`, when it was decoded whole or is the file
  tab$records <- NA           # records in `path`: the header's, fewer when only
                              # the start was decoded
  # What the pass over the records found (cut_slices()), set by table_read().
  tab$rows <- NA              # records kept
  tab$last <- NA              # the last record read
  tab$encodings <- NULL       # each field's encoding, NA: none
  tab$crc_pending <- FALSE    # TRUE: the decoding is verified by the pass
  tab$spans <- NULL           # the text of settings$spans, each list(index, codes)
  tab
}

# Both passes over the records of the open table `tab`, each slice handed to
# consume(); with a bar in the caller's frame when the table is sliced.
table_read <- function(tab, consume, .envir = parent.frame()) {
  pass <- cut_slices(tab)
  if (tab$crc_pending) verify_checksum(tab$file, tab$header, tab$path, pass$crc)
  tab$rows <- pass$rows
  tab$last <- pass$last
  tab$encodings <- pass$encodings
  tab$spans <- pass$spans
  parse_slices(tab, pass, consume, if (tab$sliced) tab$settings$verb, .envir = .envir)
}

table_close <- function(tab) {
  unlink(tab$temps)
  tab$temps <- character()
  tab$path <- NULL
  tab$held$give(tab$file)
  invisible()
}

# A new temporary file of the table `tab`, removed when it is closed.
table_temp <- function(tab) {
  path <- temp_path(tab$settings$temp)
  tab$temps <- c(tab$temps, path)
  path
}

# Removes one temporary file made for `tab`; never the file read.
table_drop <- function(tab, path) {
  unlink(intersect(path, tab$temps))
  tab$temps <- setdiff(tab$temps, path)
}

# A plain DBF is read where it is; a DBC file is decoded to a temporary DBF,
# whole or, for the first `n_max` records, its start (decode_start()).  A
# file whose compressed data stop short still gives the records wanted
# when they all come before the cut.
decode_table <- function(tab) {
  header <- tab$header
  if (header$kind$type == "dbf") {
    tab$path <- tab$file
    tab$size <- header$kind$size
    tab$records <- header$records
    return(invisible(tab))
  }
  n_max <- tab$settings$n_max
  dbf <- table_temp(tab)
  what <- temp_label(tab, dbf)
  tab$path <- dbf
  tab$decoded <- TRUE
  records <- decode_start(tab, n_max, dbf, what)
  if (is.na(records)) {
    records <- tryCatch({
      size <- decode_whole(tab$file, header, dbf, what, tab$settings$verify && !tab$crc_pending)
      # A decoding of another size than its header's is verified at once:
      # a damaged file is told as such, before its size is.
      if (tab$crc_pending && !declared_size(dbf, size, header)) {
        verify_checksum(tab$file, header, dbf)
        tab$crc_pending <- FALSE
      }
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
  if (size < expected) {
    fail(file, "damaged", paste("is truncated: its header declares %.0f records of %d bytes,",
                                "%.0f bytes with the header, but it decodes to %.0f bytes"),
         records, width, expected, size, data = list(expected = expected, found = size))
  }
  if (size > expected) {
    if (!declared_size(dbf, size, header)) {
      warn("trailing", sprintf(paste("%s holds %.0f bytes after the %.0f records that its",
                                     "header declares; they were left out"),
                               file, size - expected, records),
           file = file, bytes = size - expected)
    }
  }
}

# The warnings a table holds until it is closed: foreign's, each message
# once with a count, then one for each column with bad logical values, then
# one for each column with strings not valid in their encoding.  hold(expr)
# runs `expr` and keeps its warnings; logical(column, values) and
# lost(column, strings, encoding) add counts; give(file) gives them all,
# naming the file, and empties the store.
held_warnings <- function() {
  messages <- character()
  times <- integer()
  bad <- lost <- numeric()
  encodings <- character()
  add <- function(counts, column, n) {
    counts[column] <- if (column %in% names(counts)) counts[[column]] + n else n
    counts
  }
  list(
    hold = function(expr) {
      withCallingHandlers(expr, warning = function(w) {
        message <- trimws(conditionMessage(w))
        i <- match(message, messages)
        if (is.na(i)) {
          messages <<- c(messages, message)
          times <<- c(times, 1L)
        } else {
          times[i] <<- times[i] + 1L
        }
        invokeRestart("muffleWarning")
      })
    },
    logical = function(column, values) if (values > 0) bad <<- add(bad, column, values),
    lost = function(column, strings, encoding) {
      if (strings > 0) {
        lost <<- add(lost, column, strings)
        encodings[column] <<- encoding
      }
    },
    give = function(file) {
      given <- list(messages, times, bad, lost, encodings)
      messages <<- character()
      times <<- integer()
      bad <<- lost <<- numeric()
      give_held(file, given[[1]], given[[2]], given[[3]], given[[4]], given[[5]])
    }
  )
}

give_held <- function(file, messages, times, bad, lost, encodings) {
  for (i in seq_along(messages)) {
    warn("parse", sprintf("%s: %s%s", file, messages[i],
                          if (times[i] > 1L) sprintf(" (%d times)", times[i]) else ""),
         file = file, times = times[i])
  }
  for (column in names(bad)) {
    warn("logical", sprintf("%s column %s: %.0f values are not T, F, Y, N, ? or blank and were read as NA",
                            file, column, bad[[column]]),
         file = file, column = column, values = bad[[column]])
  }
  for (column in names(lost)) {
    warn_lost(paste(file, "column", column), lost[[column]], encodings[[column]],
              file = file, column = column)
  }
}
