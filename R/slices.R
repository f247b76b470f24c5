# The slice loop, which every read and every conversion goes through.  An
# open table's records are read in two passes:
#
#   1. cut_slices(): one pass over the records, a chunk at a time, learns
#      which are deleted and what bytes each field holds, and writes each
#      slice of `step` records, the kept ones and the fields read, to a cut
#      file of its own; all the fields of a table read in one slice are
#      parsed from its own DBF, a decoding squeezed in place (whole_writer());
#      whole records in several slices are only counted (count_writer()):
#   2. parse_slices(): each slice in turn is parsed by foreign, its text
#      converted by the encodings that the whole pass found, and handed on;
#      a slice of whole records has its cut file written just before
#      (cut_slice()), so that the disk holds the decoding and one slice,
#      not a second copy of the table.
#
# When a table is sliced: slice_step() is the one rule.  Its records are
# read in slices of at most `slice_size` bytes; a table whose records to
# read fit in one, and in one file that foreign can parse, is one slice.
# read_dbc() asks for slices only where a progress bar can show them
# (read_slice_size()); dbc_to_parquet() for slices of its `slice_size`.

# Records per slice: Inf for one slice.
slice_step <- function(header, n_max, slice_size) {
  width <- header$record_length
  bytes <- min(header$records, n_max) * width
  if (bytes <= slice_size && header$header_length + bytes + 1 <= parse_limit()) return(Inf)
  max(1, floor(min(slice_size, parse_limit() / 2) / width))
}

# foreign reads a DBF through seeks to offsets it holds in 32 bits: past
# 2^31 bytes they fail, and it fills the records there with NA, saying so
# only on the console.  No file it parses may reach that size.  Tests lower
# the limit.
parse_limit <- function() package_option("parse_limit")

# read_dbc() reads a table in one slice, unless a progress bar can show and
# its records to read take more than options(veltrano.mirok.slice_bytes),
# 16 MB by default: then in slices of that size, or a tenth of the table if
# smaller but not under 1 MB, so that one slice in memory beside the
# columns weighs little against them.  A table that foreign cannot parse in
# one file is read, without a bar, in slices of a tenth of it (slices of
# half foreign's limit would make the peak half as high again; small ones
# cost time, as each collection of the garbage sweeps the columns filled).
# Tests set the option to cut a table into slices of a few records.
slice_bytes <- function() package_option("slice_bytes")

read_slice_size <- function(header, n_max, progress) {
  bytes <- min(header$records, n_max) * header$record_length
  if (bytes <= slice_bytes()) return(Inf)
  if (progress) return(min(slice_bytes(), max(bytes / 10, 1e6)))
  if (header$header_length + bytes + 1 <= parse_limit()) Inf else bytes / 10
}

# The first pass over the open table `tab`: its records up to the
# `n_max`-th kept, a chunk at a time, in slices of `tab$step` records.
# Returns what it found: `slices` (each: path, rows kept, to = its last
# record, bad = bad logical values of each field), `rows` kept in all,
# `last` record read, `encodings`, each field's, `spans`, the text of the
# spans that the settings ask (span_collector()), and, when the table's
# decoding is verified by this pass, `crc`, its CRC-32, taken from the
# bytes as they are read.  Whole records in one slice need no cut file
# (whole_writer()).
cut_slices <- function(tab) {
  layout <- tab$layout
  one <- layout$whole && tab$step >= tab$records
  writer <- if (one) whole_writer(tab) else if (layout$whole) count_writer(tab) else cut_writer(tab)
  on.exit(writer$abandon())
  n_max <- tab$settings$n_max
  crc <- if (tab$crc_pending) crc_stream()
  spans <- if (length(tab$settings$spans)) span_collector(tab$settings$spans, tab$header$record_length)
  if (!is.null(crc)) crc$add(read_bytes(tab$path, 0, tab$header$header_length))
  learn_high <- !is.null(tab$settings$encoding)
  high <- numeric(128L * layout$fields)
  slices <- list()
  rows <- last <- 0
  first <- 1
  keeps <- tab$settings$keeps
  read <- 0
  repeat {
    to <- min(first + tab$step - 1, tab$records)
    from <- first
    writer$open()
    bad <- numeric(layout$fields)
    if (rows < n_max) {
      each_chunk(tab$path, tab$header, first, to, function(bytes, n, done) {
        if (!is.null(crc)) crc$add(bytes)
        chunk <- take_chunk(layout, tab$header$record_length, bytes, n, n_max - rows)
        if (!is.null(spans)) spans$add(bytes, chunk$keep)
        found <- learn_records(layout, chunk$piece$bytes, chunk$piece$keep, learn_high)
        if (!is.null(found$high)) high <<- high + found$high
        bad <<- bad + found$bad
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
    slices[[length(slices) + 1L]] <- c(writer$close(), list(from = from, to = last, bad = bad))
    if (done) break
  }
  list(slices = slices, rows = rows, last = last, crc = if (!is.null(crc)) crc$value(),
       spans = if (!is.null(spans)) spans$result(),
       encodings = field_encodings(if (learn_high) high, tab$settings$encoding, layout$fields))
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

# `n` bytes of the file `path` from `at`.
read_bytes <- function(path, at, n) {
  con <- file(path, "rb")
  on.exit(close(con))
  read_at(con, at, n)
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

# The second pass over the slices that the first found (`pass`), each
# parsed and handed to consume(); with `verb`, a progress bar over them
# ("Reading", "Converting") in the frame `.envir`, beside its line for the
# decoding (decode_step()).
#
# Left to itself, R lets the garbage of the slices (two or three times
# their bytes) pile up to a third of what is live before it collects.  The
# young garbage is collected before the parse of the slice that ends each
# tenth of the table, and of the last, where memory is at its fullest: the
# peak stays within a few percent of a read in one pass, and a table read
# in one slice parses with the garbage of the pass gone.  Not more often
# where the caller keeps the slices: each collection then sweeps the
# columns that fill, and takes longer as they do.  A caller
# that lets each slice go holds little, and collects each 32 MB of records.
parse_slices <- function(tab, pass, consume, verb = NULL, .envir = parent.frame()) {
  if (!is.null(verb)) slice_bar(verb, tab$file, tab$header, pass$last, .envir = .envir)
  every <- 0.1 * pass$last
  if (!tab$settings$keeps) every <- min(every, 32e6 / max(1, tab$header$record_length))
  collected <- 0
  for (slice in pass$slices) {
    due <- slice$to - collected >= every || slice$to == pass$last
    if (is.null(slice$path)) {
      # A slice cut now, of a table whose columns fill: the garbage of the
      # slices before goes first, that of its cut after.
      if (due && tab$settings$keeps) invisible(gc(full = FALSE))
      slice$path <- cut_slice(tab, slice)
    }
    if (due) {
      collected <- slice$to
      invisible(gc(full = FALSE))
    }
    part <- parse_slice(tab, slice, pass$encodings)
    table_drop(tab, slice$path)
    consume(part)
    # Not held while the next slice is parsed.
    rm(part)
    if (!is.null(verb)) slice_done(tab$header, slice$to, .envir = .envir)
  }
  invisible()
}

# The columns of a table read in slices, made once at their full length,
# `rows`, and filled in place slice by slice: memory holds the columns and
# one slice, never the pieces of a column beside the whole.  A slice that
# holds every row is taken as it is.
column_filler <- function(rows) {
  table <- NULL
  columns <- NULL
  kinds <- NULL
  filled <- 0L
  list(
    add = function(part) {
      n <- .row_names_info(part, 2L)
      if (is.null(columns) && n == rows) {
        table <<- part
        return(invisible())
      }
      if (n == 0L) return(invisible())
      if (is.null(columns)) {
        # The type and class of each column, from the first slice with rows;
        # the columns stay bare while they are filled, so that no method of
        # a class copies them.
        kinds <<- lapply(part, `[`, 0L)
        columns <<- lapply(part, function(x) vector(typeof(x), rows))
      }
      at <- filled + seq_len(n)
      for (j in seq_along(columns)) columns[[j]][at] <<- unclass(part[[j]])
      filled <<- filled + n
    },
    result = function() {
      if (!is.null(table)) return(table)
      for (j in seq_along(columns)) {
        if (!is.null(attributes(kinds[[j]]))) attributes(columns[[j]]) <- attributes(kinds[[j]])
      }
      names(columns) <- names(kinds)
      data_frame(columns, rows)
    }
  )
}
