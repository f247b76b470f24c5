read_dbc <- function(file, select = NULL, encoding = "latin1") {
  file <- check_files(file)
  if (!is.null(select) && (!is.character(select) || length(select) == 0L ||
                           anyNA(select))) {
    stop("`select` must be NULL or a character vector of column names",
         call. = FALSE)
  }
  check_encoding(encoding)

  # Every header is read, and `select` checked against it, before anything
  # is decoded: a bad file or name fails at once, not after the big files.
  headers <- lapply(file, read_header)
  columns <- Map(function(h, f) {
    make.unique(to_utf8(h$fields$name, encoding, paste(f, "field names")))
  }, headers, file)
  unknown <- setdiff(select, unlist(columns))
  if (length(unknown) > 0L) {
    stop(sprintf("`select` names columns that are not in the data: %s",
                 paste(unknown, collapse = ", ")), call. = FALSE)
  }

  if (length(file) == 1L) {
    return(read_table(file, headers[[1L]], columns[[1L]], select, encoding))
  }
  progress <- interactive()
  if (progress) cli::cli_progress_bar("Reading DBC files", total = length(file))
  tables <- vector("list", length(file))
  for (i in seq_along(file)) {
    keep <- if (is.null(select)) NULL else intersect(select, columns[[i]])
    tables[[i]] <- read_table(file[i], headers[[i]], columns[[i]], keep, encoding)
    if (progress) cli::cli_progress_update()
  }
  bind_tables(tables, basename(file), select)
}

# One DBC file through a temporary DBF, which goes on every exit.
read_table <- function(file, header, names, select, encoding) {
  dbf <- tempfile("read_dbc", fileext = ".dbf")
  on.exit(unlink(dbf))
  in_file(file, dbc2dbf(file, dbf))
  scan <- scan_records(file, dbf, header)
  rewrite_header(dbf, header)
  table <- in_file(file, foreign::read.dbf(dbf, as.is = TRUE))
  columns <- unclass(table)[seq_len(nrow(header$fields))]
  names(columns) <- names
  convert <- names[scan$high]
  if (!is.null(select)) columns <- columns[select]
  deleted <- scan$deleted
  for (name in names(columns)) {
    x <- columns[[name]]
    if (length(deleted) > 0L) x <- x[-deleted]
    if (name %in% convert && is.character(x)) {
      x <- to_utf8(x, encoding, paste(file, "column", name))
    }
    columns[[name]] <- x
  }
  data_frame(columns, header$records - length(deleted))
}

# Compares the decoded size with what the header declares, then reads the
# records once for two things foreign does not tell: which records are
# flagged deleted ("*"), and which fields hold any byte above 0x7F.  DBF
# text is written in encodings built on ASCII, so only those fields need
# converting, and most tables have few of them.
scan_records <- function(file, dbf, header) {
  records <- header$records
  width <- header$record_length
  expected <- header$header_length + records * width
  size <- file.size(dbf)
  if (size < expected) {
    fail(file, paste("is truncated: its header declares %.0f records of %d bytes,",
                     "%.0f bytes with the header, but it decodes to %.0f bytes"),
         records, width, expected, size)
  }
  con <- file(dbf, "rb")
  on.exit(close(con))
  if (size > expected) {
    seek(con, expected)
    if (!identical(readBin(con, "raw", 2L), as.raw(0x1a))) {
      warning(sprintf("%s holds %.0f bytes after the %.0f records that its header declares; they were left out",
                      file, size - expected, records), call. = FALSE)
    }
  }
  seek(con, header$header_length)
  # Offsets of the fields in a record, behind its flag byte.
  starts <- cumsum(c(1L, header$fields$length))
  # A quarter of a megabyte at a time: large enough for few calls, small
  # enough that the vectors made for each read reuse freed memory rather
  # than fresh pages, whose faults cost more than the scan itself.
  per_read <- max(1, 2^18 %/% width)
  deleted <- list()
  high <- logical(nrow(header$fields))
  done <- 0
  while (done < records) {
    n <- min(per_read, records - done)
    bytes <- readBin(con, "raw", n * width)
    flags <- bytes[seq.int(1, by = width, length.out = n)]
    deleted[[length(deleted) + 1L]] <- which(flags == as.raw(0x2a)) + done
    at <- high_bytes(bytes) %% width
    high[unique(findInterval(at[at > 0L], starts))] <- TRUE
    done <- done + n
  }
  list(deleted = unlist(deleted), high = high)
}

# Offsets (from 0) of the bytes above 0x7F.  Four bytes are tested at once,
# as an integer masked by 0x80808080 (-2139062144 in R); 80 00 00 00 from
# the end reads as NA, which has such a byte too.
high_bytes <- function(bytes) {
  whole <- length(bytes) %/% 4L
  quads <- bitwAnd(readBin(bytes, "integer", n = whole, size = 4L, endian = "little"),
                   -2139062144L)
  hit <- which(quads != 0L)
  if (anyNA(quads)) hit <- sort(c(hit, which(is.na(quads))))
  at <- c(rep(4L * (hit - 1L), each = 4L) + 0:3,
          if (4L * whole < length(bytes)) seq.int(4L * whole, length(bytes) - 1L))
  at[bytes[at + 1L] > as.raw(0x7f)]
}

# Two things in a header trip foreign up.  It makes names from the raw
# bytes of the field names, which fails on non-ASCII bytes in a UTF-8
# locale; the names here come from the header, converted, so foreign gets
# plain ones.  And it counts the fields from the header length, so slots
# after the terminator would come back as columns, with whatever lengths
# their bytes spell: emptied, they read as columns of nothing, dropped
# later.
rewrite_header <- function(dbf, header) {
  fields <- nrow(header$fields)
  con <- file(dbf, "r+b")
  on.exit(close(con))
  for (i in seq_len((header$header_length - 32L) %/% 32L)) {
    name <- charToRaw(paste0("F", i))
    seek(con, 32L * i, rw = "write")
    writeBin(c(name, raw((if (i > fields) 32L else 11L) - length(name))), con)
  }
}

# Columns from several tables: those selected, or else the union of their
# names in first-seen order; NA where a table lacks one; then the file each
# row came from.
bind_tables <- function(tables, sources, select) {
  rows <- vapply(tables, function(t) .row_names_info(t, 2L), 0L)
  names <- if (is.null(select)) unique(unlist(lapply(tables, names))) else select
  if ("source" %in% names) {
    stop("a table has a column named `source`, which would hide the file names",
         call. = FALSE)
  }
  columns <- lapply(names, function(name) {
    combine(lapply(tables, `[[`, name), rows)
  })
  names(columns) <- names
  columns$source <- rep(sources, rows)
  data_frame(columns, sum(rows))
}

# Pieces of one column (NULL where a table lacks it) as one vector.  Where
# tables disagree on the type, numbers become doubles and anything else
# text, so no value is lost.
combine <- function(pieces, rows) {
  present <- !vapply(pieces, is.null, NA)
  if (length(unique(lapply(pieces[present], class))) > 1L) {
    as_common <- if (all(vapply(pieces[present], is.numeric, NA))) as.double else as.character
    pieces[present] <- lapply(pieces[present], as_common)
  }
  empty <- pieces[[which(present)[1L]]][0L]
  pieces[!present] <- lapply(rows[!present], function(n) empty[rep(NA_integer_, n)])
  do.call(c, unname(pieces))
}

data_frame <- function(columns, rows) {
  structure(columns, class = "data.frame", row.names = .set_row_names(as.integer(rows)))
}

in_file <- function(file, expr) {
  tryCatch(expr, error = function(e) {
    stop(paste0(file, ": ", trimws(conditionMessage(e))), call. = FALSE)
  })
}

to_utf8 <- function(x, encoding, where) {
  if (is.null(encoding)) return(x)
  utf8 <- iconv(x, encoding, "UTF-8")
  lost <- sum(is.na(utf8)) - sum(is.na(x))
  if (lost > 0L) {
    warning(sprintf("%s: %d strings are not valid %s and were read as NA",
                    where, lost, encoding), call. = FALSE)
  }
  utf8
}

check_files <- function(file, single = FALSE) {
  if (!is.character(file) || length(file) == 0L || (single && length(file) != 1L) ||
      anyNA(file) || !all(nzchar(file))) {
    stop(if (single) "`file` must be a single file path"
         else "`file` must be a character vector of file paths", call. = FALSE)
  }
  file <- path.expand(file)
  missing <- file[!file.exists(file) | dir.exists(file)]
  if (length(missing) > 0L) {
    stop(sprintf("`file` names files that do not exist: %s",
                 paste(missing, collapse = ", ")), call. = FALSE)
  }
  file
}

check_encoding <- function(encoding) {
  if (is.null(encoding)) return(invisible())
  if (!is.character(encoding) || length(encoding) != 1L || is.na(encoding) ||
      !nzchar(encoding)) {
    stop("`encoding` must be NULL or a single encoding name such as \"latin1\"",
         call. = FALSE)
  }
  if (is.null(tryCatch(iconv("a", encoding, "UTF-8"), error = function(e) NULL))) {
    stop(sprintf("`encoding` names an encoding that cannot be converted to UTF-8: %s",
                 encoding), call. = FALSE)
  }
}
