# The first pass over the records, and the writers of its slices.
#
# The first pass over the records of an open table (R/read_table.R), which
# every read and every conversion goes through: first_pass() reads the
# records a chunk at a time, learns which are deleted and what bytes each
# field holds, and writes each slice of `tab$step` records, the kept ones
# and the fields read, to a cut file of its own; all the fields of a table
# read in one slice are parsed from its own DBF, a decoding squeezed in
# place (whole_writer()); whole records in several slices are only counted
# (count_writer()), their cut files written by the second pass
# (R/read_parse.R).  The pass makes its files with the handle's own
# maker, tab$temp(), and returns what it learns: it writes nothing into
# the handle.
#
# The DBF files that foreign parses: for each slice of a table, a cut file
# that holds only its kept records and the fields read, behind a fresh
# header (dbf_header()).  A table read whole, all its fields in one slice,
# is parsed from its own DBF: a decoded one has its deleted records
# squeezed out in place.
#
# The first pass over the open table `tab`: its records up to the
# `n_max`-th kept, a chunk at a time, in slices of `tab$step` records.
# Returns what it found: `slices` (each: path, rows kept, to = its last
# record, bad = bad logical values of each field, stars = values of each
# numeric field that hold asterisks), `rows` kept in all, `last` record
# read, `encodings`, each field's, `spans`, the text of the spans that the
# settings' plans ask (span_collector(), a list for each plan), and, when
# the table's decoding is verified by this pass, `crc`, its CRC-32, taken
# from the bytes as they are read.  Whole records in one slice need no cut file
# (whole_writer()).
first_pass <- function(tab) {
  layout <- tab$layout
  one <- layout$whole && tab$step >= tab$records
  writer <- if (one) whole_writer(tab) else if (layout$whole) count_writer(tab) else cut_writer(tab)
  on.exit(writer$abandon())
  n_max <- tab$settings$n_max
  crc <- if (tab$crc_pending) crc_stream()
  asked <- lapply(tab$settings$plans, `[[`, "spans")
  spans <- if (length(unlist(asked))) {
    span_collector(unlist(asked, recursive = FALSE), tab$header$record_length)
  }
  if (!is.null(crc)) crc$add(header_bytes(tab$path, tab$header))
  learn_high <- !is.null(tab$settings$encoding)
  high <- numeric(128L * layout$fields)
  slices <- list()
  rows <- last <- 0
  first <- 1
  keeps <- tab$settings$keeps
  read <- 0
  chunk_bytes <- tab$settings$options$chunk_bytes
  repeat {
    to <- min(first + tab$step - 1, tab$records)
    from <- first
    writer$open()
    bad <- stars <- numeric(layout$fields)
    if (rows < n_max) {
      each_chunk(tab$path, tab$header, first, to, chunk_bytes, function(bytes, n, done) {
        if (!is.null(crc)) crc$add(bytes)
        chunk <- take_chunk(layout, tab$header$record_length, bytes, n, n_max - rows)
        if (!is.null(spans)) spans$add(bytes, chunk$keep)
        found <- learn_records(layout, chunk$piece$bytes, chunk$piece$keep, learn_high)
        if (!is.null(found$high)) high <<- high + found$high
        bad <<- bad + found$bad
        stars <<- stars + found$stars
        writer$add(chunk$piece, chunk$gone > 0L)
        rows <<- rows + chunk$kept
        last <<- first - 1 + done + chunk$take
        if (keeps) read <<- collect_each(read, length(bytes))
        rows < n_max
      })
    }
    first <- to + 1
    done <- first > tab$records || rows >= n_max
    # What follows the records counts too, read before the writer rewrites
    # the header.
    if (done && !is.null(crc)) crc$add(records_tail(tab))
    slices[[length(slices) + 1L]] <- c(writer$close(), list(from = from, to = last, bad = bad,
                                                            stars = stars))
    if (done) break
  }
  list(slices = slices, rows = rows, last = last, crc = if (!is.null(crc)) crc$value(),
       spans = if (!is.null(spans)) plan_spans(spans$result(), asked),
       encodings = field_encodings(if (learn_high) high, tab$settings$encoding, layout$fields))
}

# The text of the spans of all plans, `found` (span_collector()), as each
# plan's: a list with one element a plan, those it `asked`.
plan_spans <- function(found, asked) {
  plan <- rep(seq_along(asked), lengths(asked))
  lapply(seq_along(asked), function(k) found[plan == k])
}

# The bytes read so far, `read`, after `n` more: for a read that keeps its
# columns, the young garbage is collected each 16 MB.  The pass's chunks
# are garbage at once, and R would let them pile up before it collects:
# memory that the columns then find taken.
collect_each <- function(read, n) {
  read <- read + n
  if (read < 16e6) return(read)
  invisible(gc(full = FALSE))
  0
}

# The bytes of a decoding after its records: an end-of-file mark, or more
# (check_records()).
records_tail <- function(tab) {
  header <- tab$header
  end <- header$header_length + header$records * header$record_length
  if (tab$size <= end) return(raw())
  read_bytes(tab$path, end, tab$size - end)
}

# One chunk of `n` records of `width` bytes: those kept, up to `room` more.
# Returns how many records were taken (`take`: all, or up to the last one
# kept), how many of them were deleted (`gone`) and kept, and the piece for
# the slice writer: the records of the cut width, all kept or, with `keep`,
# those at its positions.
take_chunk <- function(layout, width, bytes, n, room) {
  gone <- deleted_in(bytes, n, width)
  take <- n
  if (n - length(gone) > room) {
    take <- (if (length(gone)) seq_len(n)[-gone] else seq_len(n))[room]
    gone <- gone[gone < take]
  }
  keep <- if (length(gone)) seq_len(take)[-gone] else seq_len(take)
  piece <- if (layout$whole) {
    list(bytes = bytes, keep = if (take < n || length(gone)) keep)
  } else {
    list(bytes = pick_records(bytes, n, keep, layout, width), keep = NULL)
  }
  list(take = take, gone = length(gone), kept = length(keep), piece = piece, keep = keep)
}

# A slice writer has four functions: open() starts a slice, add(piece,
# skipped) takes a chunk's records, close() ends the slice and gives its
# file and count of records, abandon() closes what is open on the way out
# of a failure (the table removes its files).  A piece is list(bytes, keep):
# records of the cut width, all of them kept or, with `keep`, those at its
# positions; `skipped` says that a record among them was deleted.

# A cut file for every slice.
cut_writer <- function(tab) {
  w <- NULL
  rows <- 0
  list(
    open = function() {
      w <<- cut_open(tab)
      rows <<- 0
    },
    add = function(piece, skipped) {
      writer_write(w, kept_bytes(piece, tab$layout$width))
      rows <<- rows + piece_rows(piece, tab$layout$width)
    },
    close = function() {
      path <- cut_close(w, rows)
      w <<- NULL
      list(path = path, rows = rows)
    },
    abandon = function() if (!is.null(w)) writer_abandon(w)
  )
}

# Slices of whole records, counted: the second pass writes each one's cut
# file when its turn comes (cut_counted(), R/read_parse.R).
count_writer <- function(tab) {
  rows <- 0
  list(
    open = function() rows <<- 0,
    add = function(piece, skipped) rows <<- rows + piece_rows(piece, tab$layout$width),
    close = function() list(path = NULL, rows = rows),
    abandon = function() NULL
  )
}

# One slice of whole records: nothing is written until a deleted record
# shows up.  A decoded file, the table's own, then has the kept records
# that follow written over it, each chunk's behind those before, where
# they were read already, and its header patched to their count: foreign
# reads no further.  A plain DBF given to read is never changed: it is cut,
# the file starting with a block copy of the records before, only when
# some of its records are left out or its header needs mending.
whole_writer <- function(tab) {
  header <- tab$header
  width <- header$record_length
  w <- NULL
  at <- 0
  rows <- 0
  start <- function() {
    if (tab$decoded) {
      w <<- writer_open(tab$path, "r+b", what = tab$label(tab$path))
      at <<- header$header_length + rows * width
    } else {
      w <<- cut_open(tab)
      copy_bytes(tab$path, header$header_length, rows * width, w)
    }
  }
  list(
    open = function() NULL,
    add = function(piece, skipped) {
      if (is.null(w) && skipped) start()
      if (!is.null(w)) {
        bytes <- kept_bytes(piece, width)
        if (tab$decoded) writer_patch(w, at, bytes) else writer_write(w, bytes)
        at <<- at + byte_count(bytes)
      }
      rows <<- rows + piece_rows(piece, width)
    },
    close = function() {
      if (tab$decoded) {
        if (!is.null(w)) writer_close(w)
        w <<- NULL
        rewrite_header(tab$path, header, rows, tab$label(tab$path))
        return(list(path = tab$path, rows = rows))
      }
      if (is.null(w) && rows == header$records && plain_header(header)) {
        return(list(path = tab$path, rows = rows))
      }
      if (is.null(w)) start()
      path <- cut_close(w, rows)
      w <<- NULL
      list(path = path, rows = rows)
    },
    abandon = function() if (!is.null(w)) writer_abandon(w)
  )
}

piece_rows <- function(piece, width) {
  if (is.null(piece$keep)) length(piece$bytes) %/% width else length(piece$keep)
}

# The bytes of the records of `piece` kept: the chunk itself, or the runs
# of consecutive kept records as a list, read again from the file where
# the piece has its `source` (list(con, at): the connection and the offset
# of its first record).
kept_bytes <- function(piece, width) {
  if (is.null(piece$keep)) return(piece$bytes)
  keep <- piece$keep
  if (!length(keep)) return(raw())
  breaks <- which(diff(keep) != 1L)
  first <- keep[c(1L, breaks + 1L)]
  last <- keep[c(breaks, length(keep))]
  at <- (first - 1) * width
  n <- (last - first + 1) * width
  if (is.null(piece$source)) return(raw_ranges(piece$bytes, at, n))
  lapply(seq_along(at), function(i) read_at(piece$source$con, piece$source$at + at[i], n[i]))
}

# A new cut file of `tab`, its header written.
cut_open <- function(tab) {
  path <- tab$temp()
  w <- writer_open(path, what = tab$label(path))
  writer_write(w, dbf_header(tab$header, tab$fields, tab$layout$width, 0))
  w
}

# Ends the cut file `w` of `rows` records: the end mark, and their count in
# the header.
cut_close <- function(w, rows) {
  writer_write(w, as.raw(0x1a))
  patch_records(w, rows)
  writer_close(w)
  w$path
}

