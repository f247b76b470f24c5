# The DBF files that foreign parses: for each slice of a table, a cut file
# that holds only its kept records and the fields read, behind a fresh
# header.  A table read whole, all its fields in one slice, is parsed from
# its own DBF, deleted records and all, and they are dropped after the
# parse (parse_slice()).
#
# A slice writer has four functions: open() starts a slice, add(piece,
# gone) takes a chunk's records, close(last) ends the slice at the record
# `last` and gives its file, its count of records kept and the records to
# drop after the parse, abandon() closes what is open on the way out of a
# failure (the table removes its files).  A piece is list(bytes, keep):
# records of the cut width, all of them kept or, with `keep`, those at its
# positions; `gone` are the numbers of the deleted records among them.

# A cut file for every slice.
cut_writer <- function(tab) {
  w <- NULL
  rows <- 0
  list(
    open = function() {
      w <<- cut_open(tab)
      rows <<- 0
    },
    add = function(piece, gone) rows <<- rows + write_kept(w, piece, tab$layout$width),
    close = function(last) {
      path <- cut_close(w, rows)
      w <<- NULL
      list(path = path, rows = rows, gone = NULL)
    },
    abandon = function() if (!is.null(w)) writer_abandon(w)
  )
}

# One slice of whole records, parsed from the table's DBF: nothing is
# written but the numbers of the deleted records kept.  A decoded file has
# its header patched; a plain DBF given to read is never changed, and is
# copied to a cut file, deleted records and all, only when its records are
# not all read or its header needs mending.
whole_writer <- function(tab) {
  header <- tab$header
  gone <- list()
  list(
    open = function() NULL,
    add = function(piece, deleted) if (length(deleted)) gone[[length(gone) + 1L]] <<- deleted,
    close = function(last) {
      gone <- unlist(gone)
      rows <- last - length(gone)
      if (tab$decoded) {
        rewrite_header(tab$path, header, last, temp_label(tab, tab$path))
        return(list(path = tab$path, rows = rows, gone = gone))
      }
      if (last == header$records && plain_header(header)) {
        return(list(path = tab$path, rows = rows, gone = gone))
      }
      w <- cut_open(tab)
      on.exit(writer_abandon(w))
      copy_bytes(tab$path, header$header_length, last * header$record_length, w)
      list(path = cut_close(w, last), rows = rows, gone = gone)
    },
    abandon = function() NULL
  )
}

# Writes the records of `piece` kept to `w`, runs of records between
# deleted ones at a time; returns how many.
write_kept <- function(w, piece, width) {
  keep <- piece$keep
  if (is.null(keep)) {
    writer_write(w, piece$bytes)
    return(length(piece$bytes) %/% width)
  }
  if (length(keep) == 0L) return(0L)
  breaks <- which(diff(keep) != 1L)
  starts <- keep[c(1L, breaks + 1L)]
  ends <- keep[c(breaks, length(keep))]
  for (i in seq_along(starts)) {
    writer_write(w, piece$bytes[((starts[i] - 1) * width + 1):(ends[i] * width)])
  }
  length(keep)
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
# plain ASCII names.
plain_header <- function(header) {
  (header$header_length - 32L) %/% 32L == nrow(header$fields) &&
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
