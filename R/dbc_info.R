dbc_info <- function(file, encoding = "auto") {
  # Several files: one row each.
  if (is.character(file) && length(file) > 1L) {
    return(dbc_info_table(file, encoding))
  }
  file <- check_input_paths(file, "file", single = TRUE)
  check_encoding(encoding)
  refuse_other_kinds(file)
  info <- read_header(file)
  names <- info$fields$name
  info$fields$name <- to_utf8(names, name_encoding(names, encoding), paste(file, "field names"))
  info
}

# What dbc_info() says of one file, less the fields, as one row per file.
dbc_info_table <- function(file, encoding) {
  file <- check_input_paths(file, "file")
  check_encoding(encoding)
  headers <- lapply(file, function(f) {
    refuse_other_kinds(f)
    read_header(f)
  })
  item <- function(name, type) vapply(headers, `[[`, type, name)
  data.frame(
    file = file,
    records = item("records", 0),
    fields = vapply(headers, function(h) nrow(h$fields), 0L),
    header_length = item("header_length", 0L),
    record_length = item("record_length", 0L),
    updated = do.call(c, lapply(headers, `[[`, "updated")),
    version = item("version", 0L),
    stringsAsFactors = FALSE
  )
}

# The uncompressed dBASE header at the start of a DBC file (and of the DBF
# it decodes to): 32 bytes of table description, then one 32-byte
# descriptor per field, usually closed by 0x0D.  Some writers leave the
# terminator out and end the header right after the last descriptor.
read_header <- function(file) {
  con <- file(file, "rb")
  on.exit(close(con))
  table <- readBin(con, "raw", 32L)
  if (length(table) < 32L) {
    fail(file, "is too short to hold a DBF header: %d bytes, at least 32 needed",
         length(table))
  }
  header_length <- uint(table[9:10])
  if (header_length < 32L) {
    fail(file, "declares a header of %d bytes, shorter than its own 32-byte start",
         header_length)
  }
  slots <- readBin(con, "raw", header_length - 32L)
  if (length(slots) < header_length - 32L) {
    fail(file, "is too short to hold its header: %d bytes of %d",
         32L + length(slots), header_length)
  }
  fields <- parse_fields(file, slots)
  record_length <- uint(table[11:12])
  if (sum(fields$length) + 1 > record_length) {
    fail(file, "has fields of %.0f bytes in all, too many for its %d-byte records",
         sum(fields$length), record_length)
  }
  list(
    version = as.integer(table[1]),
    updated = as.Date(sprintf("%d-%d-%d", 1900L + as.integer(table[2]),
                              as.integer(table[3]), as.integer(table[4])),
                      format = "%Y-%m-%d"),
    records = uint(table[5:8]),
    header_length = header_length,
    record_length = record_length,
    fields = fields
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
      fail(file, "has field descriptors that do not fit in its %d-byte header",
           32L + length(slots))
    }
  }
  if (n == 0L) fail(file, "has no field descriptors")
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

# Little-endian unsigned integer from 2 or 4 bytes; 4-byte counts can pass
# .Machine$integer.max, so those come back as doubles.
uint <- function(bytes) {
  value <- sum(as.integer(bytes) * 256^(seq_along(bytes) - 1L))
  if (length(bytes) <= 2L) as.integer(value) else value
}

fail <- function(file, fmt, ...) {
  stop(paste(file, sprintf(fmt, ...)), call. = FALSE)
}
