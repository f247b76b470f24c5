# The records of a DBF file, read a chunk at a time: which are deleted, and
# what the kept ones hold in the fields read: the bytes above 0x7F of each
# field, from which its encoding is told, and the values of logical fields
# that are neither true, false nor unknown.

# Calls fn(bytes, n, done) for the records first..last of the DBF `path`, a
# chunk of about `chunk_bytes` at a time (the option of the call,
# call_options()): `bytes` holds `n` records, `done` were read before them.
# Goes on while fn returns TRUE.
each_chunk <- function(path, header, first, last, chunk_bytes, fn) {
  width <- header$record_length
  total <- last - first + 1
  if (total <= 0) return(invisible())
  con <- file(path, "rb")
  on.exit(close(con))
  seek(con, header$header_length + (first - 1) * width)
  per_read <- max(1, chunk_bytes %/% width)
  done <- 0
  repeat {
    n <- min(per_read, total - done)
    if (!fn(readBin(con, "raw", n * width), n, done)) break
    done <- done + n
    if (done >= total) break
  }
  invisible()
}

# The positions (from 1) of the deleted records among the `n` records of
# `width` bytes in `bytes`: those whose flag byte is "*".
deleted_in <- function(bytes, n, width) {
  which(bytes[seq.int(1L, by = width, length.out = n)] == as.raw(0x2a))
}

# Where the fields read lie in a record, and in a record of the cut file
# that holds only them: `rows` are the bytes of a record kept (the flag,
# then each field read), `width` their number, `field_of` the field (from
# 1; 0 for the flag and any bytes behind the last field) of each, `field_at`
# the first byte of each field, `fields` their number, `logical` the
# logical ones, `numeric` the numeric ones whose asterisks are counted
# (none in a table written by shapelib).  With all
# fields in order (`whole`), a record is kept as it is.
record_layout <- function(header, fields) {
  lengths <- header$fields$length[fields]
  offsets <- cumsum(c(1L, header$fields$length))[fields]
  whole <- identical(fields, seq_len(nrow(header$fields)))
  rows <- if (whole) seq_len(header$record_length) else
    c(1L, unlist(Map(function(o, n) o + seq_len(n), offsets, lengths)))
  width <- length(rows)
  list(whole = whole, rows = rows, width = width, fields = length(fields),
       field_of = c(0L, rep(seq_along(fields), lengths), integer(width - 1L - sum(lengths))),
       field_at = cumsum(c(2L, lengths)),
       logical = which(header$fields$type[fields] == "L"),
       numeric = if (!shapelib_header(header)) which(header$fields$type[fields] %in% c("N", "F")))
}

# The kept records `keep` of a chunk of `n` records, only the fields read.
pick_records <- function(bytes, n, keep, layout, width) {
  dim(bytes) <- c(width, n)
  as.vector(bytes[layout$rows, keep])
}

# What the records of `bytes` (records of `layout$width` bytes) hold: with
# `keep`, only the records at those positions count.  Returns `high`, the
# counts of high_byte_counts() (with `high` TRUE; NULL when there are none),
# `bad`, the bad logical values of each field, and `stars`, the values of
# each numeric field that hold asterisks (star_counts()).
learn_records <- function(layout, bytes, keep = NULL, high = TRUE) {
  bad <- numeric(layout$fields)
  for (j in layout$logical) bad[j] <- bad_logicals(bytes, keep, layout, j)
  list(high = if (high) high_byte_counts(bytes, keep, layout), bad = bad,
       stars = star_counts(bytes, keep, layout))
}

# How many values of each numeric field hold an asterisk, the mark dBASE
# writes, filling the field, for a number too wide for it; foreign reads
# them as NA.  One scan of the bytes finds every asterisk; the deletion
# flags and the text fields among them are left out.
star_counts <- function(bytes, keep, layout) {
  counts <- numeric(layout$fields)
  if (length(layout$numeric) == 0L) return(counts)
  at <- grepRaw(charToRaw("*"), bytes, fixed = TRUE, all = TRUE) - 1L
  if (length(at) == 0L) return(counts)
  record <- at %/% layout$width
  field <- layout$field_of[at %% layout$width + 1L]
  hit <- field %in% layout$numeric
  if (!is.null(keep)) {
    kept <- logical(length(bytes) %/% layout$width)
    kept[keep] <- TRUE
    hit <- hit & kept[record + 1L]
  }
  if (!any(hit)) return(counts)
  # One count for each value, however many asterisks it holds.
  values <- unique(record[hit] * layout$fields + (field[hit] - 1L))
  tabulate(values %% layout$fields + 1L, layout$fields)
}

# How often each byte 0x80-0xFF occurs in each field: 128 numbers a field,
# or NULL when no field holds any.
high_byte_counts <- function(bytes, keep, layout) {
  at <- high_bytes(bytes)
  if (!is.null(keep) && length(at)) {
    kept <- logical(length(bytes) %/% layout$width)
    kept[keep] <- TRUE
    at <- at[kept[at %/% layout$width + 1L]]
  }
  field <- layout$field_of[at %% layout$width + 1L]
  if (!any(field > 0L)) return(NULL)
  key <- (field - 1L) * 128L + as.integer(bytes[at + 1L]) - 127L
  tabulate(key[field > 0L], 128L * layout$fields)
}

# Logical fields that foreign would warn about once for each bad value: the
# values counted here make one warning per column.
bad_logicals <- function(bytes, keep, layout, j) {
  flags <- bytes[seq.int(layout$field_at[j], by = layout$width,
                         length.out = length(bytes) %/% layout$width)]
  if (!is.null(keep)) flags <- flags[keep]
  sum(!flags %in% logical_bytes)
}

# The bytes of a logical field that read as a value or as NA: foreign warns
# on a blank too, but dBASE writes a blank for a value not yet given.
logical_bytes <- charToRaw("?FNTYfnty ")
