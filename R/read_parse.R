# The second pass: each slice cut and parsed by foreign, the columns.
#
# The second pass over the records of an open table (R/read_table.R):
# second_pass() takes each slice that the first pass (R/read_pass.R) found,
# in turn: a slice of whole records that the first only counted has its
# cut file written just before its turn (cut_counted()), so that the disk
# holds the decoding and one slice, not a second copy of the table; each is
# parsed by foreign (parse_slice()), its text converted by the encodings
# that the whole pass found, the columns of the read's plans added
# (plan_columns()), and handed on.  column_filler() joins the
# slices of a read into columns.

# The second pass over the slices that the first found (`pass`, first_pass()), each
# parsed and handed to consume(); with `verb`, a progress bar over them
# ("Reading", "Converting") in the frame `.envir`, beside its line for the
# decoding (decode_step()).
#
# Left to itself, R lets the garbage of the slices (two or three times
# their bytes) pile up to a third of what is live before it collects.  The
# young garbage is collected before the parse of the slice that ends each
# 32 MB of records, or each twentieth of a smaller table, and of the last,
# where memory is at its fullest: the peak stays within a few percent of a
# read in one pass, and a table read in one slice parses with the garbage
# of the pass gone.  (Each tenth let R grow its heap for the garbage of
# text-heavy slices, their strings before conversion, by more than a third
# of what is live; each twentieth still let the first slices of a large
# table grow it around the columns, made at their full length: by 230 MB
# on the 2.34 GB table of bench/big.R, whose time the collections each
# 32 MB left as it was.  A second collection before each cut cost seconds
# on a table of many distinct strings, and slices of 16 MB keep little to
# collect.)
second_pass <- function(tab, pass, consume, verb = NULL, .envir = parent.frame()) {
  if (!is.null(verb)) slice_bar(verb, tab$file, tab$header, pass$last, .envir = .envir)
  every <- min(0.05 * pass$last, 32e6 / max(1, tab$header$record_length))
  collected <- 0
  added <- plan_columns(tab)
  for (slice in pass$slices) {
    due <- slice$to - collected >= every || slice$to == pass$last
    # A slice of whole records is cut now; the garbage of its cut and of
    # the slices before goes in one collection.
    if (is.null(slice$path)) slice$path <- cut_counted(tab, slice)
    if (due) {
      collected <- slice$to
      invisible(gc(full = FALSE))
    }
    part <- parse_slice(tab, slice, pass$encodings)
    if (!is.null(added)) part <- added$add(part)
    tab$drop(slice$path)
    consume(part)
    # Not held while the next slice is parsed.
    rm(part)
    if (!is.null(verb)) slice_done(tab$header, slice$to, .envir = .envir)
  }
  invisible()
}

# The columns that the plans of `tab` add (their `columns`, R/read_table.R),
# made once, at the first slice, for every record kept; add(part) gives a
# slice with its rows of them after its own columns.  NULL when no plan
# adds any.
plan_columns <- function(tab) {
  plans <- tab$settings$plans
  makers <- which(vapply(plans, function(p) !is.null(p$columns), NA))
  if (!length(makers)) return(NULL)
  made <- NULL
  at <- 0
  list(add = function(part) {
    if (is.null(made)) {
      made <<- unlist(lapply(makers, function(k) plans[[k]]$columns(tab$spans[[k]], tab$rows)),
                      recursive = FALSE)
    }
    n <- .row_names_info(part, 2L)
    rows <- if (at == 0 && n == tab$rows) made else lapply(made, `[`, at + seq_len(n))
    at <<- at + n
    data_frame(c(as.list(part), rows), n)
  })
}

# The cut file of a slice that count_writer() counted: its records
# from..to read again, the `rows` kept ones written.
cut_counted <- function(tab, slice) {
  writer <- cut_writer(tab)
  on.exit(writer$abandon())
  writer$open()
  left <- slice$rows
  chunk_bytes <- tab$settings$options$chunk_bytes
  if (left > 0) {
    # The runs of kept records between deleted ones are read from the file
    # again: copied from the chunk in memory, they would be a third copy of
    # nearly every chunk, garbage that grows the heap beside the columns.
    width <- tab$header$record_length
    again <- file(tab$path, "rb")
    on.exit(close(again), add = TRUE)
    start <- tab$header$header_length + (slice$from - 1) * width
    each_chunk(tab$path, tab$header, slice$from, slice$to, chunk_bytes, function(bytes, n, done) {
      chunk <- take_chunk(tab$layout, width, bytes, n, left)
      if (!is.null(chunk$piece$keep)) {
        chunk$piece$source <- list(con = again, at = start + done * width)
      }
      writer$add(chunk$piece, chunk$gone > 0L)
      left <<- left - chunk$kept
      left > 0
    })
  }
  writer$close()$path
}

# foreign's parse of a slice, its columns taken at once and text
# converted to UTF-8 by the encodings found for the whole table
# (`encodings`), then converted by the plans of the read that convert
# columns (R/read_table.R).  Its warnings are held in the table's store
# (held_warnings()), with the count of bad logical values, of numbers that
# overflowed their field and of strings not valid in their encoding, for
# each column.
parse_slice <- function(tab, slice, encodings) {
  held <- tab$held
  logical <- tab$layout$logical
  table <- held$hold(foreign_dbf(slice$path, tab$file, length(logical) > 0L))
  columns <- unclass(table)[seq_along(tab$names)]
  rm(table)
  for (j in logical) held$logical(tab$names[j], slice$bad[j])
  for (j in tab$layout$numeric) held$overflow(tab$names[j], slice$stars[j])
  for (j in which(!is.na(encodings))) {
    if (is.character(columns[[j]])) {
      utf8 <- iconv(columns[[j]], encodings[[j]], "UTF-8")
      held$lost(tab$names[j], sum(is.na(utf8)) - sum(is.na(columns[[j]])), encodings[[j]])
      columns[[j]] <- utf8
    }
  }
  for (plan in tab$settings$plans) {
    if (!is.null(plan$convert)) columns <- plan$convert(columns, tab$names, tab$fields)
  }
  names(columns) <- tab$names
  data_frame(columns, slice$rows)
}

# foreign's parse.  Its own warnings, raised by the parse itself, are about
# values of logical fields; they are dropped when `logical_counted`, the
# values having been counted for each column.  Its errors become the
# package's, naming the file.
foreign_dbf <- function(path, file, logical_counted) {
  tryCatch(withCallingHandlers(
    foreign::read.dbf(path, as.is = TRUE),
    warning = function(w) {
      call <- conditionCall(w)
      if (logical_counted && is.call(call) && identical(call[[1L]], quote(foreign::read.dbf))) {
        invokeRestart("muffleWarning")
      }
    }),
    error = function(e) {
      abort("parse", paste0(file, ": ", trimws(conditionMessage(e))), file = file,
            reason = trimws(conditionMessage(e)))
    })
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
      # Taken out of the closure first: set on `columns` itself, the
      # attributes would have R copy the list here and, with it, each
      # column that gets them (a Date column of the whole table).
      out <- columns
      columns <<- NULL
      for (j in seq_along(out)) {
        if (!is.null(attributes(kinds[[j]]))) attributes(out[[j]]) <- attributes(kinds[[j]])
      }
      names(out) <- names(kinds)
      data_frame(out, rows)
    }
  )
}
