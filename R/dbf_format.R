# Everything about the bytes of a dBASE header: read and checked, written
# for the cut files, and patched in place (its numbers with the helpers of
# R/bytes.R).  No other file reads or writes a header's bytes.
#
#   read_input_header(file)  for a read: a DBC file or a plain DBF file,
#     else an error naming the file and what it looks like
#   read_input_kind(file)    the same for a conversion, which copies the
#     header as it is: the field descriptors are not parsed
#   read_header(file)        for dbc_info(): the header alone, so that a cut
#     download still shows it
#   text_header(header)      the header with every field text (types = "text")
#   dbf_header(...)          a fresh header for a cut file
#   patch_records(w, n)      its count of records, once they are written
#   rewrite_header(...)      a decoded header patched so that foreign reads it
#   shapelib_header(header)  TRUE for a header that shapelib wrote
#
# The header list, every field of it:
#   version        the first byte, the dBASE version
#   updated        the date of the last update (a Date)
#   records        the records the header declares (a double: it may pass
#                  .Machine$integer.max)
#   header_length  bytes of the header, descriptors and terminator included
#   record_length  bytes of a record, its deletion flag included
#   fields         a data frame: name (as the bytes spell it), type, length,
#                  decimals
#   checksum       the four bytes behind the header of a DBC file, in hex;
#                  NA for a plain DBF
# and, for the package's own use:
#   kind           list(type = "dbc" or "dbf", size = the file's bytes)
#   bytes          the 32-byte start and the field descriptors, raw
#   text           TRUE once text_header() made every field text; NULL
#                  otherwise (the header as the file has it)
# read_input_kind() gives only records, header_length, record_length,
# checksum and kind.

read_input_header <- function(file) {
  head <- input_head(file)
  on.exit(close(head$con))
  parse_head(file, head, head$kind)
}

# What a conversion needs, which copies the header as it is: the counts,
# the kind and the checksum, the descriptors left unread.
read_input_kind <- function(file) {
  head <- input_head(file)
  close(head$con)
  c(head[c("records", "header_length", "record_length")],
    list(checksum = head$kind$checksum, kind = list(type = head$kind$type, size = head$size)))
}

# The start of a file to read or convert, refused unless it is a DBC or a
# plain DBF file.
input_head <- function(file) {
  head <- open_head(file)
  on.exit(close(head$con))
  if (length(head$start) < 32L) {
    fail(file, "not_dbc", paste("is not a DBC file: it has %.0f bytes, too few for the",
                                "32-byte start of a dBASE header"), head$size,
         data = list(kind = "short"))
  }
  if (head$header_length < 32L) {
    fail(file, "not_dbc", paste("is not a DBC file: its header length, %d bytes, cannot",
                                "hold the 32-byte start of a dBASE header"), head$header_length,
         data = list(kind = "short"))
  }
  head$kind <- file_kind(head)
  if (!is.null(head$kind$problem)) {
    fail(file, head$kind$class, "%s", head$kind$problem, data = head$kind$data)
  }
  on.exit()
  head
}

read_header <- function(file) {
  head <- open_head(file)
  on.exit(close(head$con))
  if (length(head$start) < 32L) {
    fail(file, "not_dbc", "is too short to hold a DBF header: %d bytes, at least 32 needed",
         length(head$start), data = list(kind = "short"))
  }
  if (head$header_length < 32L) {
    fail(file, "not_dbc", "declares a header of %d bytes, shorter than its own 32-byte start",
         head$header_length, data = list(kind = "short"))
  }
  parse_head(file, head, file_kind(head))
}

# The file opened, its first 32 bytes read and their counts taken: records
# at offset 4, header and record lengths at offsets 8 and 10, all
# little-endian.  What is plainly no dBASE file is refused here.
open_head <- function(file) {
  size <- file.size(file)
  con <- file(file, "rb")
  start <- readBin(con, "raw", 32L)
  head <- list(con = con, size = size, start = start)
  tryCatch(refuse_other_kinds(file, start, size), error = function(e) {
    close(con)
    raise(e)
  })
  if (length(start) < 32L) return(head)
  c(head, list(records = uint(start[5:8]), header_length = uint(start[9:10]),
               record_length = uint(start[11:12])))
}

# A plain DBF: header and records fill the file, give or take one 0x1A end
# mark, and the first record starts with its deletion flag.  A DBC file:
# four bytes behind the header (its checksum), then the compressed stream,
# which opens with its literal mode (0 or 1) and its dictionary size (4, 5
# or 6).  Returns the type, the checksum, and `problem`, the words for a
# file that is neither.
file_kind <- function(head) {
  h <- head$header_length
  size <- head$size
  expected <- h + head$records * head$record_length
  behind <- read_at(head$con, h, 6L)
  if (size == expected || size == expected + 1) {
    end <- if (size == expected + 1) read_at(head$con, expected, 1L) else as.raw(0x1a)
    flagged <- length(behind) >= 1L && behind[1] %in% as.raw(c(0x20, 0x2a))
    if (end == as.raw(0x1a) && (head$records == 0 || flagged)) {
      return(list(type = "dbf", checksum = NA_character_))
    }
  }
  checksum <- if (length(behind) >= 4L) hex32(behind[1:4]) else NA_character_
  kind <- list(type = "dbc", checksum = checksum)
  if (size < h + 6) {
    # Either a download cut short very early or some other file whose bytes
    # 8 and 9 happen to spell a long header: nothing here tells which.
    where <- if (size < h) "inside the %d-byte header it declares"
             else "with no data behind its %d-byte header"
    kind$problem <- sprintf(paste0("ends after %.0f bytes, ", where, ": it is a cut",
                                   " download (download it again) or not a DBC file at all"),
                            size, h)
    kind$class <- "incomplete"
    kind$data <- list(size = size)
  } else if (behind[5] > as.raw(1) || !behind[6] %in% as.raw(4:6)) {
    kind$problem <- sprintf(paste("is not a DBC file: no compressed data start behind its",
                                  "%d-byte header, and its size does not fit a plain DBF file"),
                            h)
    kind$class <- "not_dbc"
    kind$data <- list(kind = "stream")
  }
  kind
}

# The descriptors behind the 32-byte start, parsed into the header list.
parse_head <- function(file, head, kind) {
  h <- head$header_length
  slots <- read_at(head$con, 32, h - 32L)
  if (length(slots) < h - 32L) {
    fail(file, character(), "is too short to hold its header: %d bytes of %d",
         32L + length(slots), h)
  }
  fields <- parse_fields(file, slots)
  if (sum(fields$length) + 1 > head$record_length) {
    fail(file, "damaged", "has fields of %.0f bytes in all, too many for its %d-byte records",
         sum(fields$length), head$record_length)
  }
  start <- head$start
  list(
    version = as.integer(start[1]),
    updated = as.Date(sprintf("%d-%d-%d", 1900L + as.integer(start[2]),
                              as.integer(start[3]), as.integer(start[4])),
                      format = "%Y-%m-%d"),
    records = head$records,
    header_length = h,
    record_length = head$record_length,
    fields = fields,
    checksum = kind$checksum,
    kind = list(type = kind$type, size = head$size),
    bytes = c(start, slots[seq_len(32L * nrow(fields))])
  )
}

# Field descriptors run from the start of `slots` until a 0x0D or the end of
# the header, whichever comes first.  A descriptor cut short by the end of
# the header means the header length is wrong.
parse_fields <- function(file, slots) {
  whole <- length(slots) %/% 32L
  starts <- seq_len(whole) * 32L - 31L
  end <- match(as.raw(0x0d), slots[starts], nomatch = 0L)
  if (end > 0L) {
    n <- end - 1L
  } else {
    n <- whole
    if (length(slots) > 32L * n && slots[32L * n + 1L] != as.raw(0x0d)) {
      fail(file, "damaged", "has field descriptors that do not fit in its %d-byte header",
           32L + length(slots))
    }
  }
  if (n == 0L) fail(file, "damaged", "has no field descriptors")
  d <- matrix(slots[seq_len(32L * n)], nrow = 32L)
  name <- apply(d[1:11, , drop = FALSE], 2L, function(b) {
    rawToChar(b[seq_len(match(as.raw(0), b, nomatch = 12L) - 1L)])
  })
  type <- vapply(d[12, ], function(b) if (b == 0) "" else rawToChar(b), "")
  size <- as.integer(d[17, ])
  decimals <- as.integer(d[18, ])
  # Only numbers keep a count of decimals; other types take that byte as
  # the high byte of their length, which lets text fields pass 255 bytes.
  wide <- !type %in% c("N", "F")
  size[wide] <- size[wide] + 256L * decimals[wide]
  decimals[wide] <- 0L
  data.frame(name = name, type = type, length = size, decimals = decimals,
             stringsAsFactors = FALSE)
}

# Stops, naming the file, when `path` is empty, a gzip file, a zip archive,
# a web page or other text: files that users meet in place of a DBC file,
# and whose first bytes would make no sense read as a dBASE header.
# `start` holds the first 32 bytes (or all, in a shorter file).
refuse_other_kinds <- function(path, start = readBin(path, "raw", 32L), size = file.size(path)) {
  if (size == 0) {
    fail(path, "incomplete", "is empty (0 bytes): download it again", data = list(size = 0))
  }
  if (identical(start[1:2], as.raw(c(0x1f, 0x8b)))) {
    fail(path, "not_dbc", paste("is a gzip file, a compressed download not yet unpacked:",
                                "unpack it (for example with gzip -d) and use the file inside"),
         data = list(kind = "gzip"))
  }
  # Zip records start "PK" and a pair 3 4 (a file), 5 6 (an empty archive)
  # or 7 8 (a split archive).
  pair <- as.integer(start[3:4])
  if (identical(start[1:2], charToRaw("PK")) && pair[1] %in% c(3L, 5L, 7L) &&
      pair[2] == pair[1] + 1L) {
    fail(path, "not_dbc", paste("is a zip archive, a compressed download not yet unpacked:",
                                "unpack it (for example with unzip()) and use the file inside"),
         data = list(kind = "zip"))
  }
  if (looks_like_markup(start)) {
    fail(path, "not_dbc", paste("is a web page (HTML or XML), not a DBC file: perhaps an",
                                "error page saved in place of the data; download it again"),
         data = list(kind = "html"))
  }
  if (looks_like_text(start)) {
    fail(path, "not_dbc", paste("is a text file, not a DBC file: perhaps an error page saved",
                                "in place of the data (it starts with \"%s\"); download it again"),
         text_start(start), data = list(kind = "text"))
  }
  invisible()
}

# Plain text, a server's error page saved as the file: none of the control
# bytes that a dBASE header holds in its first 32 (the zeros of its
# reserved bytes and of its counts, the month and day of its date), only
# printable bytes, tabs and line ends, the first of them ASCII (a byte
# order mark leads to nothing else).  Told whatever the file's length,
# which would otherwise be read from two of its letters; a file shorter
# than 32 bytes is too short for a header anyway.
looks_like_text <- function(bytes) {
  control <- as.raw(c(0:8, 11:12, 14:31, 127))
  length(bytes) == 32L && bytes[1] <= as.raw(0x7e) && !any(bytes %in% control)
}

# The first line of a text start, for a message: its printable ASCII, and
# "..." where the 32 bytes end inside it.
text_start <- function(bytes) {
  bytes <- bytes[bytes >= as.raw(0x20) & bytes <= as.raw(0x7e) | bytes %in% as.raw(c(9, 10, 13))]
  lines <- strsplit(rawToChar(bytes), "[\r\n]")[[1L]]
  cut <- length(bytes) >= 32L && length(lines) == 1L
  lines <- trimws(lines)
  paste0(c(lines[nzchar(lines)], "")[1L], if (cut) "...")
}

# An HTML or XML document starts with "<", maybe behind a UTF-8 byte order
# mark and white space.
looks_like_markup <- function(bytes) {
  if (length(bytes) >= 3L && identical(bytes[1:3], as.raw(c(0xef, 0xbb, 0xbf)))) {
    bytes <- bytes[-(1:3)]
  }
  bytes <- bytes[!bytes %in% as.raw(c(0x09, 0x0a, 0x0d, 0x20))]
  length(bytes) > 0L && bytes[1] == charToRaw("<")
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

# The count of records in the header of the cut file that `w` writes
# (dbf_header()), patched to `records` once they are all written.
patch_records <- function(w, records) writer_patch(w, 4, u32(records))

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

# The header `header` (read_input_header()) with every field a text field,
# for a conversion to text: foreign then reads each value as the text it
# stores, leading zeros and all.  Numbers keep their width in byte 16 of
# the descriptor and drop their decimals from byte 17, which text fields
# read as the high byte of their length.  The header is the package's
# copy: a plain DBF read with it is cut into a file of its own (R/read_pass.R),
# never changed.
text_header <- function(header) {
  d <- descriptors(header)
  numbers <- header$fields$type %in% c("N", "F")
  d[12L, ] <- charToRaw("C")
  d[18L, numbers] <- as.raw(0L)
  header$bytes <- c(header$bytes[1:32], as.vector(d))
  header$fields$type <- "C"
  header$fields$decimals <- 0L
  header$text <- TRUE
  header
}

# TRUE for a header written by shapelib, the library of foreign::write.dbf()
# (and of much GIS software), which stamps every header with its fixed date,
# 1995-07-26, and fills a missing number with asterisks: its asterisks are
# NA by design, not the mark of a number too wide for its field.
shapelib_header <- function(header) identical(header$bytes[2:4], as.raw(c(95, 7, 26)))
