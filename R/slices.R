# The slice loop, which every read and every conversion goes through.  An
# open table's records are read in two passes:
#
#   1. cut_slices(): one pass over the records, a chunk at a time, learns
#      which are deleted and what bytes each field holds, and writes each
#      slice of `step` records, the kept ones and the fields read, to a cut
#      file of its own;
#   2. parse_slices(): each cut file in turn is parsed by foreign, its text
#      converted by the encodings that the whole pass found, and handed on.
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

# read_dbc() reads a table in one slice, unless a progress bar can show
# and its records to read take more than options(veltrano.mirok.slice_bytes),
# 16 MB by default: then in slices of that size, or a tenth of the table if
# smaller but not under 1 MB, so that one slice in memory beside the
# columns weighs little against them.  Tests set the option to cut a table
# into slices of a few records.
slice_bytes <- function() package_option("slice_bytes")

read_slice_size <- function(header, n_max, progress) {
  bytes <- min(header$records, n_max) * header$record_length
  if (!progress || bytes <= slice_bytes()) return(Inf)
  min(slice_bytes(), max(bytes / 10, 1e6))
}

# Both passes over the open table `tab`, each slice handed to consume(); with
# `verb`, a progress bar over the slices ("Reading", "Converting"), in the
# caller's frame beside its line for the decoding (decode_step()).
read_slices <- function(tab, step, n_max, consume, verb = NULL, .envir = parent.frame()) {
  cut_slices(tab, step, n_max)
  if (!is.null(verb)) slice_bar(verb, tab$file, tab$header, tab$last, .envir = .envir)
  parse_slices(tab, function(part, slice) {
    consume(part)
    if (!is.null(verb)) slice_done(tab$header, slice$to, .envir = .envir)
  })
}

# The first pass: records up to the `n_max`-th kept, in slices of `step`.
# Whole records in one slice need no cut file unless some are deleted.
cut_slices <- function(tab, step, n_max) {
  writer <- if (tab$layout$whole && step >= tab$records) lazy_writer(tab) else cut_writer(tab)
  on.exit(writer$abandon())
  first <- 1
  repeat {
    last <- min(first + step - 1, tab$records)
    writer$open()
    if (tab$rows < n_max) {
      each_chunk(tab$path, tab$header, first, last, function(bytes, n, done) {
        tab$last <- first - 1 + done + take_chunk(tab, writer, bytes, n, n_max)
        tab$rows < n_max
      })
    }
    tab$slices[[length(tab$slices) + 1L]] <- c(writer$close(), list(to = tab$last))
    first <- last + 1
    if (first > tab$records || tab$rows >= n_max) break
  }
  tab$encodings <- field_encodings(tab$high, tab$encoding, length(tab$fields))
  invisible(tab)
}

# One chunk of `n` records: those kept, up to the `n_max`-th of the table,
# learnt from and handed to the slice writer.  Returns how many records
# were taken: all, or up to the `n_max`-th kept.
take_chunk <- function(tab, writer, bytes, n, n_max) {
  width <- tab$header$record_length
  gone <- deleted_in(bytes, n, width)
  take <- n
  if (tab$rows + n - length(gone) > n_max) {
    take <- (if (length(gone)) seq_len(n)[-gone] else seq_len(n))[n_max - tab$rows]
    gone <- gone[gone < take]
  }
  keep <- if (length(gone)) seq_len(take)[-gone] else seq_len(take)
  piece <- if (tab$layout$whole) {
    list(bytes = bytes, keep = if (take < n || length(gone)) keep)
  } else {
    list(bytes = pick_records(bytes, n, keep, tab$layout, width), keep = NULL)
  }
  learn_records(tab, piece$bytes, piece$keep)
  writer$add(piece, length(gone) > 0L)
  tab$rows <- tab$rows + length(keep)
  take
}

# The second pass.  Left to itself, R lets the garbage of the slices (two or
# three times their bytes) pile up to a third of what is live before it
# collects.  With several slices, the young garbage is collected before the
# parse of the slice that ends each tenth of the table or each 32 MB of its
# records, and of the last, where memory is at its fullest: the peak stays
# within a few percent of a read in one pass.  Not more often: each
# collection takes longer as the columns of a read fill.
parse_slices <- function(tab, consume) {
  every <- min(0.1 * tab$last, 32e6 / max(1, tab$header$record_length))
  collected <- 0
  for (slice in tab$slices) {
    if (length(tab$slices) > 1L && (slice$to - collected >= every || slice$to == tab$last)) {
      collected <- slice$to
      invisible(gc(full = FALSE))
    }
    part <- parse_slice(tab, slice)
    drop_temp(tab, slice$path)
    consume(part, slice)
    # Not held while the next slice is parsed.
    rm(part)
  }
  invisible(tab)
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
