# The DBF files that foreign parses: for each slice of a table, a cut file
# that holds only its kept records and the fields read, behind a fresh
# header.  A table read whole, all its fields in one slice, is parsed from
# its own DBF: a decoded one has its deleted records squeezed out in place.
#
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
# file when its turn comes (cut_slice()).
count_writer <- function(tab) {
  rows <- 0
  list(
    open = function() rows <<- 0,
    add = function(piece, skipped) rows <<- rows + piece_rows(piece, tab$layout$width),
    close = function() list(path = NULL, rows = rows),
    abandon = function() NULL
  )
}

# The cut file of a slice that count_writer() counted: its records
# from..to read again, the `rows` kept ones written.
cut_slice <- function(tab, slice) {
  writer <- cut_writer(tab)
  on.exit(writer$abandon())
  writer$open()
  left <- slice$rows
  if (left > 0) {
    each_chunk(tab$path, tab$header, slice$from, slice$to, function(bytes, n, done) {
      chunk <- take_chunk(tab$layout, tab$header$record_length, bytes, n, left)
      writer$add(chunk$piece, chunk$gone > 0L)
      left <<- left - chunk$kept
      left > 0
    })
  }
  writer$close()$path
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
      w <<- writer_open(tab$path, "r+b", what = temp_label(tab, tab$path))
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
        rewrite_header(tab$path, header, rows, temp_label(tab, tab$path))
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
# of consecutive kept records as a list.
kept_bytes <- function(piece, width) {
  if (is.null(piece$keep)) return(piece$bytes)
  keep <- piece$keep
  if (!length(keep)) return(raw())
  breaks <- which(diff(keep) != 1L)
  first <- keep[c(1L, breaks + 1L)]
  last <- keep[c(breaks, length(keep))]
  raw_ranges(piece$bytes, (first - 1) * width, (last - first + 1) * width)
}

# The ranges of `n` bytes of `bytes` from the offsets `at`, a list, each
# taken whole from an in-memory copy (a copy at memory speed; subscripts
# would cost several times as much on megabytes).
raw_ranges <- function(bytes, at, n) {
  con <- rawConnection(bytes)
  on.exit(close(con))
  lapply(seq_along(at), function(i) {
    seek(con, at[i])
    readBin(con, "raw", n[i])
  })
}

# A new cut file of `tab`, its header written.
cut_open <- function(tab) {
  path <- table_temp(tab)
  w <- writer_open(path, what = temp_label(tab, path))
  writer_write(w, dbf_header(tab$header, tab$fields, tab$layout$width, 0))
  w
}

# Ends the cut file `w` of `rows` records: the end mark, and their count in
# the header.
cut_close <- function(w, rows) {
  writer_write(w, as.raw(0x1a))
  writer_patch(w, 4, u32(rows))
  writer_close(w)
  w$path
}

# A header foreign reads as it is: as many descriptor slots as fields, and
# plain ASCII names; not one changed for a conversion to text.
plain_header <- function(header) {
  is.null(header$text) && (header$header_length - 32L) %/% 32L == nrow(header$fields) &&
    all(unlist(lapply(header$fields$name, charToRaw)) <= as.raw(0x7f))
}

# A fresh header for a cut file: the first four bytes as they were, the
# descriptors of `fields` in order with their type, length and decimals
# bytes, named F1, F2, ... so that foreign makes names of them whatever the
# locale.
dbf_header <- function(header, fields, width, records) {
  k <- length(fields)
  d <- descriptors(header)[, fields, drop = FALSE]
  d[c(13:16, 19:32), ] <- as.raw(0)
  c(header$bytes[1:4], u32(records), u16(32L * (k + 1L) + 1L), u16(width), raw(20),
    as.vector(plain_names(d)), as.raw(0x0d))
}

# The field descriptors of a header, a 32 x fields matrix of bytes.
descriptors <- function(header) matrix(header$bytes[-(1:32)], nrow = 32L)

# Descriptors (32 x n) named F1, F2, ...
plain_names <- function(d) {
  names <- paste0("F", seq_len(ncol(d)))
  d[1:11, ] <- as.raw(0)
  d[cbind(sequence(nchar(names)), rep(seq_along(names), nchar(names)))] <-
    charToRaw(paste(names, collapse = ""))
  d
}

# Two things in a decoded header trip foreign up.  It makes names from the
# raw bytes of the field names, which fails on non-ASCII bytes in a UTF-8
# locale; the names here come from the header, converted, so foreign gets
# plain ones.  And it counts the fields from the header length, so slots
# after the terminator would come back as columns, with whatever lengths
# their bytes spell: emptied, they read as columns of nothing, dropped
# later.  The record count goes down when only the first records are read.
rewrite_header <- function(dbf, header, records, what = dbf) {
  fields <- nrow(header$fields)
  slots <- (header$header_length - 32L) %/% 32L
  top <- header$bytes[1:32]
  top[5:8] <- u32(records)
  d <- cbind(descriptors(header), matrix(as.raw(0), 32L, slots - fields))
  w <- writer_open(dbf, "r+b", what = what)
  on.exit(writer_abandon(w))
  writer_patch(w, 0, c(top, as.vector(plain_names(d))))
  writer_close(w)
}
