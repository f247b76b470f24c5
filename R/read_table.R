# The table handle: a read's settings and plans, its opening and closing.
#
# The table handle: a read's settings and plans; a table opened, read, closed.
#
# The table handle: one file being read, from its decoding to the warnings
# given when it is closed.  Only the functions of this file write to it;
# the passes over its records (first_pass() in R/read_pass.R,
# second_pass() in R/read_parse.R) return what they learn, and make and
# remove their temporary files with the handle's own functions, tab$temp()
# and tab$drop().  Calls run down from here: the passes, the decoding
# (R/read_decode.R) and the header's bytes (R/dbf_format.R) never call
# back.
#
#   read_settings(...)  what a read asks for, as one object: read_dbc(),
#     the Parquet writer and dbc_check() each make one.
#   open_table(file, settings, header, fields, read)  the one way to open
#     a table: picks the fields and the slice size, and decodes a DBC file
#     to a temporary DBF (a plain DBF is read where it is, never changed),
#     verified against its checksum and its size checked against its
#     header; or, when only the first `n_max` records are read, decodes
#     only the start of the file, as far as they go, which cannot be
#     verified.  A caller that goes on to run_passes() says `read`: the
#     pass over the records then takes the checksum of a decoding that it
#     reads whole, rather than a read of the file of its own.
#   read_file(file, settings, header, fields, names)  the whole table read
#     into a data frame: opened, both passes, its slices joined into
#     columns (column_filler()), closed.
#   run_passes(tab, consume)  both passes, each slice handed to consume();
#     a decoding that does not match its checksum fails after the first,
#     before any slice is parsed.
#   table_close(tab)  removes its temporary files and gives the held
#     warnings, once for the table whatever the number of its slices.
#
# Plans: what a feature asks of the read of one file (labels, the types
# chosen for its columns), run by the core without knowing what it is.
# The settings hold a list of them, `plans`; each is a list of any of:
#   spans    the byte spans of a record whose text the pass over the
#            records takes (a list of c(from, to), the deletion flag byte
#            1; span_collector())
#   convert  function(columns, names, fields): each slice's columns once
#            parsed (a list, the fields read at positions `fields`, named
#            `names`), converted
#   columns  function(spans, rows): the columns it adds, named, for every
#            record kept (`rows` of them), from the text that the pass took
#            of its spans; each slice gets its rows of them (second_pass())
#   give     function(file): gives its warnings when the table is closed,
#            after the core's own
# A read that asks no feature has no plans, and none of this runs.

# The slices.  An open table's records are read in two passes:
#
#   1. first_pass() (R/read_pass.R): one pass over the records, a chunk at
#      a time, learns which are deleted and what bytes each field holds,
#      and writes each slice of `step` records, the kept ones and the
#      fields read, to a cut file of its own; all the fields of a table
#      read in one slice are parsed from its own DBF, a decoding squeezed
#      in place (whole_writer()); whole records in several slices are only
#      counted (count_writer()):
#   2. second_pass() (R/read_parse.R): each slice in turn is parsed by
#      foreign, its text converted by the encodings that the whole pass
#      found, and handed on;
#      a slice of whole records has its cut file written just before
#      (cut_counted()), so that the disk holds the decoding and one slice,
#      not a second copy of the table.
#
# When a table is sliced: slice_step() is the one rule.  Its records are
# read in slices of at most `slice_size` bytes; a table whose records to
# read fit in one, and in one file that foreign can parse, is one slice.
# read_dbc() asks for slices only where a progress bar can show them
# (read_slice_size()); dbc_to_parquet() for slices of its `slice_size`.

# Records per slice: Inf for one slice.  No file that foreign parses may
# reach `parse_limit` bytes (call_options()).
slice_step <- function(header, n_max, slice_size, parse_limit) {
  width <- header$record_length
  bytes <- min(header$records, n_max) * width
  if (bytes <= slice_size && header$header_length + bytes + 1 <= parse_limit) return(Inf)
  max(1, floor(min(slice_size, parse_limit / 2) / width))
}

# read_dbc() reads a table in one slice, unless a progress bar can show and
# its records to read take more than the option slice_bytes of the call's
# `options` (call_options()), 16 MB by default: then in slices of that
# size, or a tenth of the table if smaller but not under 1 MB, so that one
# slice in memory beside the columns weighs little against them.  A table
# that foreign cannot parse in one file is read, without a bar, in slices
# of that size, or a tenth of the table if smaller: a slice's parse holds
# two or three times its bytes (foreign's columns, the text converted
# beside them, the strings before conversion), so slices of a tenth of a
# text-heavy table of 2.34 GB had it peak 0.6 GB above those of 16 MB.
read_slice_size <- function(header, n_max, progress, options) {
  bytes <- min(header$records, n_max) * header$record_length
  if (bytes <= options$slice_bytes) return(Inf)
  if (progress) return(min(options$slice_bytes, max(bytes / 10, 1e6)))
  if (header$header_length + bytes + 1 <= options$parse_limit) Inf
  else min(options$slice_bytes, bytes / 10)
}

# What a read asks for: the fields (`col_select`, as read_dbc() takes it),
# the records kept (`n_max`), the text `encoding`, whether a whole decoding
# must match its checksum (`verify`), where temporary files go (`temp`:
# read_temp() or output_temp()), the slice size in bytes (`slice_size`;
# NULL: one slice, unless a progress bar can show them, read_slice_size()),
# with `progress`, a bar over the slices that says `verb`, whether the
# caller keeps the slices it is handed (`keeps`, as read_dbc() fills its
# columns) or lets each go (a writer): first_pass() collects the garbage
# by it; `options`, the options of the call as its session has them
# (call_options()): the one place where the read finds them, wherever it
# runs.  A read's temporary files go to the folder of `options$tmpdir`.
# `plans`, set for each file, the plans of the features it asks (see
# above), NULL for none.
read_settings <- function(col_select = NULL, n_max = Inf, encoding = "auto", verify = TRUE,
                          temp = read_temp(options$tmpdir), slice_size = NULL,
                          progress = FALSE, verb = "Reading", keeps = TRUE, options,
                          plans = NULL) {
  list(col_select = col_select, n_max = n_max, encoding = encoding, verify = verify,
       temp = temp, slice_size = slice_size, progress = progress, verb = verb, keeps = keeps,
       options = options, plans = plans)
}

# The open table of `file`, whose header is `header`, read as `settings`
# ask.  `fields`, when given, are the positions of the fields read, chosen
# by a caller that matched `col_select` against several files at once,
# and `names` the field names it converted (field_names()).  A large table
# shows its decoding in the caller's frame (decode_step()).
open_table <- function(file, settings, header = read_input_header(file), fields = NULL,
                       read = FALSE, names = NULL, .envir = parent.frame()) {
  if (is.null(names)) names <- field_names(file, header, settings$encoding)
  if (is.null(fields)) fields <- select_fields(settings$col_select, list(names), file)[[1L]]
  size <- settings$slice_size
  if (is.null(size)) {
    size <- read_slice_size(header, settings$n_max, settings$progress, settings$options)
  }
  step <- slice_step(header, settings$n_max, size, settings$options$parse_limit)
  sliced <- settings$progress && step < header$records
  if (sliced && is.infinite(settings$n_max)) decode_step(file, header, .envir = .envir)
  tab <- new_table(file, header, fields, names[fields], settings, step, sliced)
  # The pass reads every record of a table whose records are all wanted.
  tab$crc_pending <- read && settings$verify && header$kind$type == "dbc" &&
    settings$n_max >= header$records && header$record_length > 0
  done <- FALSE
  on.exit(if (!done) table_close(tab))
  decode_table(tab)
  done <- TRUE
  tab
}

# Every field of the handle, an environment.
new_table <- function(file, header, fields, names, settings, step, sliced) {
  tab <- new.env(parent = emptyenv())
  # What is read, as given.
  tab$file <- file            # the file as named, for messages
  tab$header <- header        # read_input_header(file)
  tab$fields <- fields        # positions of the fields read, in order
  tab$names <- names          # their names in UTF-8, made unique
  tab$settings <- settings    # read_settings(): n_max, encoding, verify, temp, ...
  tab$layout <- record_layout(header, fields)
  tab$step <- step            # records a slice (slice_step()); Inf: one slice
  tab$sliced <- sliced        # TRUE when a bar shows the slices
  tab$temps <- character()    # the temporary files made, removed by table_close()
  tab$held <- held_warnings() # the warnings given when it is closed
  # The table's temporary files: temp() makes the name of a new one, listed
  # to be removed when the table is closed; drop(path) removes one of them
  # (never the file read); label(path) is how a failed write names it.
  tab$temp <- function() {
    path <- temp_path(settings$temp)
    tab$temps <- c(tab$temps, path)
    path
  }
  tab$drop <- function(path) {
    unlink(intersect(path, tab$temps))
    tab$temps <- setdiff(tab$temps, path)
  }
  tab$label <- function(path) settings$temp$label(path, file)
  # Set by decode_table().
  tab$path <- NULL            # the DBF whose records are read: the file or its decoding
  tab$decoded <- FALSE        # TRUE when `path` is a decoding, the table's own
  tab$size <- NA              # bytes of `path`, when it was decoded whole or is the file
  tab$records <- NA           # records in `path`: the header's, fewer when only
                              # the start was decoded
  # What the pass over the records found (first_pass()), set by run_passes().
  tab$rows <- NA              # records kept
  tab$last <- NA              # the last record read
  tab$encodings <- NULL       # each field's encoding, NA: none
  tab$crc_pending <- FALSE    # TRUE: the decoding is verified by the pass
  tab$spans <- NULL           # the text of each plan's spans, a list of list(index, codes)
  tab
}

# One file read into a data frame, the core's one way to read a whole
# table: the fields at positions `fields` of those named `names`
# (field_names(), every field of the file), up to `settings$n_max` records
# kept, the plans of the settings run with it.  A large table is read in
# slices where a progress bar shows them; the slices cost a little time,
# so without a bar it is read in one, unless it is too large for foreign
# to parse in one file (open_table()).  read_dbc() reads each of its files
# with it, and so does the reader of a TabWin package's lookup tables
# (read_lookup()).
read_file <- function(file, settings, header, fields, names) {
  tab <- open_table(file, settings, header, fields, read = TRUE, names = names)
  on.exit(table_close(tab))
  columns <- NULL
  run_passes(tab, function(part) {
    if (is.null(columns)) columns <<- column_filler(tab$rows)
    columns$add(part)
  })
  columns$result()
}

# Both passes over the records of the open table `tab`, each slice handed to
# consume(); with a bar in the caller's frame when the table is sliced.
run_passes <- function(tab, consume, .envir = parent.frame()) {
  pass <- first_pass(tab)
  if (tab$crc_pending) verify_checksum(tab$file, tab$header, tab$path, pass$crc)
  tab$rows <- pass$rows
  tab$last <- pass$last
  tab$encodings <- pass$encodings
  tab$spans <- pass$spans
  second_pass(tab, pass, consume, if (tab$sliced) tab$settings$verb, .envir = .envir)
}

table_close <- function(tab) {
  unlink(tab$temps)
  tab$temps <- character()
  tab$path <- NULL
  tab$held$give(tab$file)
  for (plan in tab$settings$plans) if (!is.null(plan$give)) plan$give(tab$file)
  invisible()
}

# A plain DBF is read where it is; a DBC file is decoded to a temporary DBF,
# whole or, for the first `n_max` records, its start (decode_start()).  A
# file whose compressed data stop short still gives the records wanted
# when they all come before the cut.
decode_table <- function(tab) {
  header <- tab$header
  if (header$kind$type == "dbf") {
    tab$path <- tab$file
    tab$size <- header$kind$size
    tab$records <- header$records
    return(invisible(tab))
  }
  n_max <- tab$settings$n_max
  dbf <- tab$temp()
  what <- tab$label(dbf)
  tab$path <- dbf
  tab$decoded <- TRUE
  records <- decode_start(tab, n_max, dbf, what)
  if (is.na(records)) {
    records <- tryCatch({
      size <- decode_whole(tab$file, header, dbf, what, tab$settings$verify && !tab$crc_pending)
      # A decoding of another size than its header's is verified at once:
      # a damaged file is told as such, before its size is.
      if (tab$crc_pending && !declared_size(dbf, size, header)) {
        verify_checksum(tab$file, header, dbf)
        tab$crc_pending <- FALSE
      }
      check_records(tab$file, dbf, size, header)
      tab$size <- size
      header$records
    }, error = function(e) {
      records <- if (is_condition_of(e, "incomplete")) {
        take_records(dbf, header, n_max, what, tab$settings$options$chunk_bytes)
      } else {
        NA
      }
      if (is.na(records)) raise(e)
      records
    })
  }
  tab$records <- records
  invisible(tab)
}

# The warnings a table holds until it is closed: foreign's, each message
# once with a count, then one for each column with bad logical values, one
# for each numeric column with values of asterisks, then one for each
# column with strings not valid in their encoding (a plan's own warnings
# come after, table_close()).  hold(expr) runs `expr` and keeps its
# warnings; logical(column, values), overflow(column, values) and
# lost(column, strings, encoding) add counts; give(file) gives them all,
# naming the file, and empties the store.
held_warnings <- function() {
  messages <- character()
  times <- integer()
  bad <- lost <- stars <- numeric()
  encodings <- character()
  add <- function(counts, column, n) {
    counts[column] <- if (column %in% names(counts)) counts[[column]] + n else n
    counts
  }
  list(
    hold = function(expr) {
      withCallingHandlers(expr, warning = function(w) {
        message <- trimws(conditionMessage(w))
        i <- match(message, messages)
        if (is.na(i)) {
          messages <<- c(messages, message)
          times <<- c(times, 1L)
        } else {
          times[i] <<- times[i] + 1L
        }
        invokeRestart("muffleWarning")
      })
    },
    logical = function(column, values) if (values > 0) bad <<- add(bad, column, values),
    # Every numeric column counts from the first slice, so that their
    # warnings come in the order of the columns.
    overflow = function(column, values) stars <<- add(stars, column, values),
    lost = function(column, strings, encoding) {
      if (strings > 0) {
        lost <<- add(lost, column, strings)
        encodings[column] <<- encoding
      }
    },
    give = function(file) {
      given <- list(messages, times, bad, lost, encodings, stars)
      messages <<- character()
      times <<- integer()
      bad <<- lost <<- stars <<- numeric()
      give_held(file, given[[1]], given[[2]], given[[3]], given[[4]], given[[5]], given[[6]])
    }
  )
}

give_held <- function(file, messages, times, bad, lost, encodings, stars = numeric()) {
  for (i in seq_along(messages)) {
    warn("parse", sprintf("%s: %s%s", file, messages[i],
                          if (times[i] > 1L) sprintf(" (%d times)", times[i]) else ""),
         file = file, times = times[i])
  }
  for (column in names(bad)) {
    warn("logical", sprintf("%s column %s: %.0f values are not T, F, Y, N, ? or blank and were read as NA",
                            file, column, bad[[column]]),
         file = file, column = column, values = bad[[column]])
  }
  for (column in names(stars)[stars > 0]) {
    warn("overflow", sprintf(paste("%s column %s: %.0f values are asterisks, which mark a number",
                                   "too wide for its field or, as some programs write them, a",
                                   "missing one, and were read as NA"),
                             file, column, stars[[column]]),
         file = file, column = column, values = stars[[column]])
  }
  for (column in names(lost)) {
    warn_lost(paste(file, "column", column), lost[[column]], encodings[[column]],
              file = file, column = column)
  }
}
