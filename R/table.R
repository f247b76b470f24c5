# The reading core.  A table is opened once: its DBC file decoded to a
# temporary DBF (a plain DBF is read where it is, never changed), its size
# checked against its header; or, when only its first records are read,
# only the start of the file decoded, as far as they go.  One pass over the
# records then learns which are deleted and which bytes above 0x7F each
# field holds, and writes, when anything is left out, a cut DBF of only the
# records and fields to return, which foreign parses.  Reading a part costs
# only the parse of that part.
#
#   table_open(file, col_select, encoding)  decodes, then scans the whole
#     file (writing nothing), so that every slice takes the same encodings;
#   table_slice(t, from, to, collect)  the records from..to that are not
#     deleted; with `collect`, R's garbage is collected before the parse;
#   table_close(t)  removes the temporary files and gives the warnings of
#     the slices read, once for the table whatever the number of slices.
#
# read_dbc() makes the scan and the cut in one pass instead, unless the
# table is large and a progress bar can show (read_sliced()).

# Bytes read at a time: a quarter of a megabyte, large enough for few calls,
# small enough that the vectors made for each read reuse freed memory rather
# than fresh pages, whose faults cost more than the scan itself.  Tests set
# the option to cut records at chunk edges.
chunk_bytes <- function() getOption("veltrano.mirok.chunk_bytes", 2^18)

table_open <- function(file, col_select = NULL, encoding = "auto", temp = read_temp()) {
  file <- check_input_paths(file, "file", single = TRUE)
  check_encoding(encoding)
  header <- read_input_header(file)
  names <- field_names(file, header, encoding)
  fields <- select_fields(col_select, list(names), file)[[1L]]
  t <- open_source(file, header, temp)
  done <- FALSE
  on.exit(if (!done) table_close(t))
  scan_table(t, names[fields], fields, Inf, encoding)
  done <- TRUE
  t
}

# The pass that learns, over the records to read (up to `n_max` kept), the
# deleted records and the encodings of the fields; `t$last` is the last
# record to read.
scan_table <- function(t, names, fields, n_max, encoding) {
  scan <- walk_records(t, fields, 1, t$records, n_max, !is.null(encoding), "never")
  t$fields <- fields
  t$names <- names
  t$deleted <- scan$deleted
  t$rows <- scan$kept
  t$encodings <- field_encodings(scan$counts, encoding)
  # The deleted record d[i] comes after d[i] - i kept ones; the scan may
  # have flagged some beyond the n_max-th kept record.
  d <- scan$deleted
  t$last <- if (scan$kept < n_max) t$records else n_max + sum(d - seq_along(d) < n_max)
  invisible(t)
}

table_slice <- function(t, from, to, collect = FALSE) {
  if (is.null(t$path)) stop("the table is closed", call. = FALSE)
  range <- c(from, to)
  if (!is.numeric(range) || length(range) != 2L || anyNA(range) ||
      any(range != floor(range)) || from < 1 || to > t$records || to < from - 1) {
    stop(sprintf("`from` and `to` must be record numbers, 1 <= from <= to + 1, to <= %.0f",
                 t$records), call. = FALSE)
  }
  cut <- walk_records(t, t$fields, from, to, Inf, FALSE, "always")
  on.exit(drop_temp(t, cut$path))
  # The garbage left so far, the bytes of this pass among it, goes before
  # the parse, when memory is at its fullest.
  if (collect) invisible(gc(full = FALSE))
  parse_table(t, cut, t$names, t$encodings)
}

table_close <- function(t) {
  unlink(t$temp)
  t$temp <- character()
  t$path <- NULL
  table_warnings(t)
  invisible()
}

# One file read in one pass: `fields` are the positions of the fields to
# return, in order.
read_table <- function(file, header, names, fields, n_max, encoding, temp = read_temp()) {
  t <- open_source(file, header, temp, n_max)
  on.exit(table_close(t))
  whole <- identical(fields, seq_len(nrow(header$fields)))
  cut <- walk_records(t, fields, 1, t$records, n_max, !is.null(encoding),
                      if (whole) "lazy" else "always")
  if (t$decoded && !identical(cut$path, t$path)) drop_temp(t, t$path)
  parse_table(t, cut, names[fields], field_encodings(cut$counts, encoding))
}

# One file read a slice of records at a time, with a progress bar when
# `progress`: the same table as read_table() gives.  Each column is made
# once at its full length, the number of records kept being known from the
# scan, and filled in place slice by slice: memory holds the columns and one
# slice, never the pieces of a column beside the whole.
read_sliced <- function(file, header, names, fields, n_max, encoding, temp = read_temp(),
                        progress = FALSE) {
  if (progress && is.infinite(n_max)) decode_step(file, header)
  t <- open_source(file, header, temp, n_max)
  on.exit(table_close(t))
  scan_table(t, names[fields], fields, n_max, encoding)
  # Slices of at most a tenth of the table, so that one slice in memory
  # beside the columns weighs little against them.
  tenth <- ceiling(t$last / 10) * header$record_length
  step <- slice_records(header, min(slice_bytes(), max(tenth, 1e6)))
  if (progress) slice_bar("Reading", file, header, t$last)
  columns <- NULL
  filled <- 0L
  collected <- 0
  from <- 1
  repeat {
    to <- min(from + step - 1, t$last)
    # Left to itself, R lets the garbage of the slices (two or three times
    # their bytes) pile up to a third of what is live before it collects.
    # Collecting it before the parse of the slice that ends each tenth of
    # the table, and of the last, where memory is at its fullest, keeps the
    # peak within a few percent of a read in one pass.  Not more often: each
    # collection sweeps every string R holds, so it takes longer as the
    # columns fill, and a large table has many.
    collect <- to - collected >= 0.1 * t$last || to == t$last
    if (collect) collected <- to
    slice <- table_slice(t, from, to, collect)
    n <- .row_names_info(slice, 2L)
    if (is.null(columns) && (n > 0L || to == t$last)) {
      # The type and class of each column, from the first slice with rows;
      # the columns stay bare while they are filled, so that no method of
      # a class copies them.
      kinds <- lapply(slice, `[`, 0L)
      columns <- lapply(slice, function(x) vector(typeof(x), t$rows))
    }
    if (n > 0L) {
      rows <- filled + seq_len(n)
      for (j in seq_along(columns)) columns[[j]][rows] <- unclass(slice[[j]])
      filled <- filled + n
    }
    rm(slice)
    if (progress) slice_done(header, to)
    from <- to + 1
    if (from > t$last) break
  }
  for (j in seq_along(columns)) {
    if (!is.null(attributes(kinds[[j]]))) attributes(columns[[j]]) <- attributes(kinds[[j]])
  }
  names(columns) <- t$names
  data_frame(columns, t$rows)
}

# Slices of about this many bytes of records.  Tests set the option to cut
# a table into slices of a few records.
slice_bytes <- function() getOption("veltrano.mirok.slice_bytes", 16e6)

slice_records <- function(header, bytes = slice_bytes()) {
  max(1, floor(min(bytes, parse_limit() / 2) / header$record_length))
}

# foreign reads a DBF through seeks to offsets it holds in 32 bits: past
# 2^31 bytes they fail, and it fills the records there with NA, saying so
# only on the console.  No file it parses may reach that size; a table that
# would is read in slices.  Tests lower the limit.
parse_limit <- function() getOption("veltrano.mirok.parse_limit", 2^31 - 1)

too_large_to_parse <- function(header, n_max = Inf) {
  header$header_length + min(header$records, n_max) * header$record_length + 1 > parse_limit()
}

# A table larger than one slice, counting the records to read, up to
# `n_max`: the deleted ones among them are not counted, not yet known.
large_table <- function(header, n_max = Inf) {
  min(header$records, n_max) * header$record_length > slice_bytes()
}

# The field names, converted like text, made unique.
field_names <- function(file, header, encoding) {
  names <- header$fields$name
  make.unique(to_utf8(names, name_encoding(names, encoding), paste(file, "field names")))
}

field_encodings <- function(counts, encoding) {
  if (is.null(counts)) return(rep(NA_character_, 0L))
  apply(counts, 2L, guess_encoding, encoding = encoding)
}

# Opens `file`: decodes it when it is a DBC file, checks the decoded size.
# When no more than the first `n_max` records that are not deleted are
# wanted, a large DBC file is decoded only as far as they go: `t$records`
# says how many records the decoded file then holds.
open_source <- function(file, header, temp = read_temp(), n_max = Inf) {
  t <- new.env(parent = emptyenv())
  t$file <- file
  t$place <- temp
  t$header <- header
  t$records <- header$records
  t$partial <- FALSE
  t$temp <- character()
  done <- FALSE
  on.exit(if (!done) table_close(t))
  t$path <- decode_input(file, header, t, n_max)
  t$decoded <- !identical(t$path, file)
  if (!t$partial) check_size(file, t$path, header)
  head <- readBin(t$path, "raw", 32L + 32L * nrow(header$fields))
  t$top <- head[1:32]
  t$descriptors <- matrix(head[-(1:32)], nrow = 32L)
  done <- TRUE
  t
}

temp_dbf <- function(t) {
  path <- tempfile(t$place$prefix, tmpdir = t$place$dir, fileext = t$place$ext)
  t$temp <- c(t$temp, path)
  path
}

# Where the temporary files of a table go: `read_temp()` for a read, the
# folder named by the option veltrano.mirok.tmpdir or else tempdir();
# `output_temp(output)` for a conversion, hidden files beside its output,
# so that they take room on the disk the data go to and are found by name
# (temp_leftovers()) when the process that made them dies.  `label` is how a
# failed write names such a file.
read_temp <- function() {
  dir <- getOption("veltrano.mirok.tmpdir")
  if (is.null(dir)) {
    dir <- tempdir()
  } else if (!is.character(dir) || length(dir) != 1L || is.na(dir) || !dir.exists(dir)) {
    stop(sprintf("`options(veltrano.mirok.tmpdir)` must name an existing folder, not %s",
                 if (is.character(dir) && length(dir) == 1L) dir else describe_type(dir)),
         call. = FALSE)
  }
  list(dir = path.expand(dir), prefix = "read_dbc", ext = ".dbf",
       label = function(path, file) {
         sprintf("a temporary file in %s while reading %s", dirname(path), file)
       })
}

output_temp <- function(output) {
  list(dir = dirname(output), prefix = paste0(".", basename(output), "-"), ext = ".dbf.part",
       label = function(path, file) output)
}

temp_label <- function(t, path) t$place$label(path, t$file)

# Removes one temporary file made for `t`; never the file read.
drop_temp <- function(t, path) {
  unlink(intersect(path, t$temp))
  t$temp <- setdiff(t$temp, path)
}

# The header of a file to read, once its first bytes have shown it to be a
# DBC or a plain DBF file (`kind`), and not a download to unpack or a page.
read_input_header <- function(file) {
  kind <- sniff_input(file)
  header <- read_header(file)
  header$kind <- kind
  header
}

# A plain DBF is read where it is; a DBC file is decoded to a temporary DBF,
# whole or, for the first `n_max` records, its start (decode_start()).  A
# file whose compressed data stop short still gives the records wanted
# when they all come before the cut.
decode_input <- function(file, header, t, n_max = Inf) {
  if (header$kind$type == "dbf") return(file)
  dbf <- temp_dbf(t)
  what <- temp_label(t, dbf)
  if (decode_start(file, header, t, n_max, dbf, what)) return(dbf)
  message <- run_dbc2dbf(file, dbf)
  if (is.null(message)) {
    check_decoded(dbf, header$kind, what)
  } else if (!(ran_out(message) && take_records(dbf, header, t, n_max, what))) {
    stop(conversion_message(message, file, what, dbf, header$kind), call. = FALSE)
  }
  dbf
}

# Decodes into `dbf` the start of `file`: its header, the four bytes behind
# it and the first part of the compressed data, copied to a file of their
# own.  The routine runs out of input there, having written every byte it
# decoded.  The first part is sized by the file's own ratio of compressed
# to decoded bytes, with room to spare; until it holds `n_max` records that
# are not deleted, a part twice as long is tried.  Returns TRUE once they
# are in hand, FALSE when the file is to be decoded whole: all records are
# wanted, or the part would be half the compressed data or more, or it
# held their end.  Tests set the option to start from a few bytes.
decode_start <- function(file, header, t, n_max, dbf, what) {
  width <- header$record_length
  if (n_max >= header$records || width == 0) return(FALSE)
  stream <- header$kind$size - header$header_length - 4
  part <- getOption("veltrano.mirok.prefix_bytes",
                    ceiling(1.5 * n_max * stream / header$records) + 8192)
  start <- temp_dbf(t)
  on.exit(drop_temp(t, start))
  while (part < stream / 2) {
    copy_start(file, start, header$header_length + 4 + part, temp_label(t, start))
    message <- run_dbc2dbf(start, dbf)
    if (is.null(message) || grepl("^blast warning", message)) return(FALSE)
    if (!ran_out(message)) {
      stop(conversion_message(message, file, what, dbf, header$kind), call. = FALSE)
    }
    if (take_records(dbf, header, t, n_max, what)) return(TRUE)
    part <- 2 * part
  }
  FALSE
}

# Writes the first `size` bytes of `file` to `path`.
copy_start <- function(file, path, size, what) {
  w <- writer_open(path, what = what)
  on.exit(writer_abandon(w))
  copy_bytes(file, 0, size, w)
  writer_close(w)
}

# Takes the whole records that the decoded start of a file `dbf` holds,
# when `n_max` of them are not deleted: `t$records` becomes their number,
# also in the header of `dbf`.  Returns whether it took them.
#
# When the input runs out, the routine does not check the last writes of
# what it decoded (its last 4096-byte window, and what its output buffer
# held): a full disk may cut them off.  Nothing else can be lost, as the
# failed write of any earlier window is an error, and what is there is
# still the true start of the table: it holds fewer records, that is all,
# and a longer part is tried if they are too few.
take_records <- function(dbf, header, t, n_max, what) {
  if (!is.finite(n_max) || header$record_length == 0) return(FALSE)
  size <- check_decoded(dbf, header$kind, what)
  records <- min(header$records, (size - header$header_length) %/% header$record_length)
  if (records < n_max || count_kept(dbf, header, records, n_max) < n_max) return(FALSE)
  rewrite_header(dbf, header, records, what)
  t$records <- records
  t$partial <- TRUE
  TRUE
}

# How many of the first `records` records of `dbf` are not deleted,
# counted up to `n_max`.
count_kept <- function(dbf, header, records, n_max) {
  width <- header$record_length
  con <- file(dbf, "rb")
  on.exit(close(con))
  seek(con, header$header_length)
  per_read <- max(1, chunk_bytes() %/% width)
  kept <- 0
  done <- 0
  while (done < records && kept < n_max) {
    n <- min(per_read, records - done)
    flags <- readBin(con, "raw", n * width)[seq.int(1L, by = width, length.out = n)]
    kept <- kept + sum(flags != as.raw(0x2a))
    done <- done + n
  }
  kept
}

# The decoded size against the header: fewer bytes is an error, never a
# shorter table; more than one end-of-file byte after the records is left
# out with a warning.
check_size <- function(file, dbf, header) {
  records <- header$records
  width <- header$record_length
  expected <- header$header_length + records * width
  size <- file.size(dbf)
  if (size < expected) {
    fail(file, paste("is truncated: its header declares %.0f records of %d bytes,",
                     "%.0f bytes with the header, but it decodes to %.0f bytes"),
         records, width, expected, size)
  }
  if (size > expected) {
    con <- file(dbf, "rb")
    on.exit(close(con))
    seek(con, expected)
    if (!identical(readBin(con, "raw", 2L), as.raw(0x1a))) {
      warning(sprintf("%s holds %.0f bytes after the %.0f records that its header declares; they were left out",
                      file, size - expected, records), call. = FALSE)
    }
  }
}

# Reads records `first` to `last` a chunk at a time, up to `n_max` that are
# not deleted, and returns how many were kept, with
#   counts   (if `learn`) a 128 x fields matrix: how often each byte
#            0x80-0xFF occurs in each field among the kept records;
#   deleted  (if `cut` is "never") the numbers of the deleted records;
#   path     (unless `cut` is "never") the DBF to parse.
# `cut` "always" writes the kept records and `fields` to a new DBF.  "lazy"
# (all fields, in order) leaves a decoded file as it is, its header patched,
# until a deleted record shows up: the cut file then starts with a block copy
# of the records before it.
walk_records <- function(t, fields, first, last, n_max, learn, cut) {
  header <- t$header
  width <- header$record_length
  lengths <- header$fields$length[fields]
  offsets <- cumsum(c(1L, header$fields$length))[fields]
  whole <- identical(fields, seq_len(nrow(header$fields)))
  rows <- if (whole) seq_len(width) else
    c(1L, unlist(Map(function(o, n) o + seq_len(n), offsets, lengths)))
  out_width <- length(rows)
  total <- last - first + 1
  from <- header$header_length + (first - 1) * width

  out <- NULL
  again <- NULL
  path <- NULL
  on.exit({
    if (!is.null(out)) writer_abandon(out)
    if (!is.null(again)) close(again)
  })
  start_cut <- function(copied) {
    path <<- temp_dbf(t)
    out <<- writer_open(path, what = temp_label(t, path))
    writer_write(out, dbf_header(t, fields, out_width, 0))
    copy_bytes(t$path, from, copied * width, out)
  }
  if (cut == "always") start_cut(0)

  con <- file(t$path, "rb")
  on.exit(close(con), add = TRUE)
  seek(con, from)
  per_read <- max(1, chunk_bytes() %/% width)
  counts <- if (learn) numeric(128L * length(fields))
  # the field (from 1, 0 for the flag and any bytes after the last field)
  # of each byte of an output record
  field_of <- c(0L, rep(seq_along(fields), lengths), integer(out_width - 1L - sum(lengths)))
  # Logical fields foreign would warn about once for each bad value: the
  # values counted here make one warning per column.
  logical <- if (cut != "never") which(header$fields$type[fields] == "L") else integer()
  field_at <- cumsum(c(2L, lengths))
  bad <- numeric(length(fields))
  deleted <- list()
  kept <- 0
  done <- 0
  while (done < total && kept < n_max) {
    n <- min(per_read, total - done)
    bytes <- readBin(con, "raw", n * width)
    gone <- which(bytes[seq.int(1L, by = width, length.out = n)] == as.raw(0x2a))
    if (cut == "never" && length(gone) > 0L) {
      deleted[[length(deleted) + 1L]] <- gone + (first - 1 + done)
    }
    take <- n
    if (kept + n - length(gone) > n_max) {
      # the n_max-th record not deleted ends what is taken
      take <- (if (length(gone)) seq_len(n)[-gone] else seq_len(n))[n_max - kept]
      gone <- gone[gone < take]
    }
    if (is.null(out) && length(gone) > 0L && cut == "lazy") start_cut(kept)
    if (whole) {
      # Whole records: the bytes read are searched as they are, and runs of
      # records between deleted ones copied from the file, both cheaper in
      # R than a subset of the bytes.
      chunk <- bytes
      if (!is.null(out)) {
        if (length(gone) || take < n) {
          if (is.null(again)) again <- file(t$path, "rb")
          copy_runs(again, from + done * width, width, take, gone, out)
        } else {
          writer_write(out, bytes)
        }
      }
    } else if (!is.null(out) || learn) {
      dim(bytes) <- c(width, n)
      keep <- if (length(gone)) seq_len(take)[-gone] else seq_len(take)
      chunk <- as.vector(bytes[rows, keep])
      if (!is.null(out)) writer_write(out, chunk)
    }
    if (learn) {
      at <- high_bytes(chunk)
      if (whole && (length(gone) || take < n)) {
        record <- at %/% width + 1L
        at <- at[record <= take & !record %in% gone]
      }
      field <- field_of[at %% out_width + 1L]
      if (any(field > 0L)) {
        key <- (field - 1L) * 128L + as.integer(chunk[at + 1L]) - 127L
        counts <- counts + tabulate(key[field > 0L], 128L * length(fields))
      }
    }
    for (j in logical) {
      flags <- chunk[seq.int(field_at[j], by = out_width, length.out = length(chunk) %/% out_width)]
      if (whole && (length(gone) || take < n)) flags <- flags[setdiff(seq_len(take), gone)]
      bad[j] <- bad[j] + sum(!flags %in% logical_bytes)
    }
    kept <- kept + take - length(gone)
    done <- done + n
  }

  if (cut == "lazy" && is.null(out)) {
    if (t$decoded) {
      rewrite_header(t$path, header, kept, temp_label(t, t$path))
      path <- t$path
    } else if (kept < header$records || !plain_header(header)) {
      start_cut(kept)
    } else {
      path <- t$path
    }
  }
  if (!is.null(out)) {
    writer_write(out, as.raw(0x1a))
    writer_patch(out, 4, u32(kept))
    writer_close(out)
    out <- NULL
  }
  if (learn) dim(counts) <- c(128L, length(fields))
  list(kept = kept, counts = counts, deleted = unlist(deleted), path = path, bad = bad,
       logical = length(logical) > 0L)
}

# Copies the records 1..take of the `width`-byte records from byte `from` of
# the connection `con`, less those numbered in `gone`, to `out`.
copy_runs <- function(con, from, width, take, gone, out) {
  starts <- c(1L, gone + 1L)
  ends <- c(gone - 1L, take)
  for (i in which(starts <= ends)) {
    seek(con, from + (starts[i] - 1) * width)
    writer_write(out, readBin(con, "raw", (ends[i] - starts[i] + 1) * width))
  }
}

# A header foreign reads as it is: as many descriptor slots as fields, and
# plain ASCII names.
plain_header <- function(header) {
  (header$header_length - 32L) %/% 32L == nrow(header$fields) &&
    all(unlist(lapply(header$fields$name, charToRaw)) <= as.raw(0x7f))
}

# A fresh header for the cut DBF: the first four bytes as they were, the
# descriptors of `fields` in order with their type, length and decimals
# bytes, named F1, F2, ... so that foreign makes names of them whatever the
# locale.
dbf_header <- function(t, fields, width, records) {
  k <- length(fields)
  d <- t$descriptors[, fields, drop = FALSE]
  d[c(13:16, 19:32), ] <- as.raw(0)
  c(t$top[1:4], u32(records), u16(32L * (k + 1L) + 1L), u16(width), raw(20),
    as.vector(plain_names(d)), as.raw(0x0d))
}

# Descriptors (32 x n) named F1, F2, ...
plain_names <- function(d) {
  names <- paste0("F", seq_len(ncol(d)))
  d[1:11, ] <- as.raw(0)
  d[cbind(sequence(nchar(names)), rep(seq_along(names), nchar(names)))] <-
    charToRaw(paste(names, collapse = ""))
  d
}

u16 <- function(x) writeBin(as.integer(x), raw(), size = 2L, endian = "little")
u32 <- function(x) {
  # up to 2^32 - 1, beyond what an R integer holds
  as.raw(floor(x / 256^(0:3)) %% 256)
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
  top <- readBin(dbf, "raw", 32L + 32L * slots)
  if (records != header$records) top[5:8] <- u32(records)
  d <- matrix(top[-(1:32)], nrow = 32L)
  if (slots > fields) d[, (fields + 1L):slots] <- as.raw(0)
  w <- writer_open(dbf, "r+b", what = what)
  on.exit(writer_abandon(w))
  writer_patch(w, 0, c(top[1:32], as.vector(plain_names(d))))
  writer_close(w)
}

# foreign's parse of a DBF made above, its columns taken at once and text
# converted to UTF-8 by the encodings found.  Its warnings are held in `t`
# (table_warnings()), with the count of bad logical values and of strings
# not valid in their encoding, for each column.
parse_table <- function(t, cut, names, encodings) {
  if (is.null(t$bad)) t$bad <- t$lost <- numeric(length(names))
  table <- hold_warnings(t, foreign_dbf(cut$path, t$file, cut$logical))
  t$bad <- t$bad + cut$bad
  columns <- unclass(table)[seq_along(names)]
  rm(table)
  for (j in which(!is.na(encodings))) {
    if (is.character(columns[[j]])) {
      utf8 <- iconv(columns[[j]], encodings[[j]], "UTF-8")
      t$lost[j] <- t$lost[j] + sum(is.na(utf8)) - sum(is.na(columns[[j]]))
      columns[[j]] <- utf8
    }
  }
  t$names <- names
  t$encodings <- encodings
  names(columns) <- names
  data_frame(columns, cut$kept)
}

# The warnings held for the table `t`: foreign's, each message once, then
# one for each column with bad logical values, then one for each column
# with strings not valid in their encoding.
table_warnings <- function(t) {
  bad <- t$bad
  lost <- t$lost
  t$bad <- t$lost <- NULL
  give_warnings(t, t$file)
  for (j in which(bad > 0)) {
    warning(sprintf("%s column %s: %.0f values are not T, F, Y, N, ? or blank and were read as NA",
                    t$file, t$names[j], bad[j]), call. = FALSE)
  }
  for (j in which(lost > 0)) {
    warn_lost(paste(t$file, "column", t$names[j]), lost[j], t$encodings[[j]])
  }
}

# The bytes of a logical field that read as a value or as NA: foreign warns
# on a blank too, but dBASE writes a blank for a value not yet given.
logical_bytes <- charToRaw("?FNTYfnty ")

# foreign's parse; its warnings about logical fields are dropped when
# `logical_counted`, the values having been counted for each column.
foreign_dbf <- function(path, file, logical_counted) {
  in_file(file, withCallingHandlers(
    foreign::read.dbf(path, as.is = TRUE),
    warning = function(w) {
      if (logical_counted && grepl("found in logical field", conditionMessage(w), fixed = TRUE)) {
        invokeRestart("muffleWarning")
      }
    }))
}
