# The writer: one DBC file converted to one Parquet file.
#
# The writer: one DBC file converted to one Parquet file, in whichever
# process runs it.

# One file, in whichever process runs it.  Its value is the size of the
# output written, which the session checks where it looks for the output.
# The output is locked while it is written; one that another process is
# writing, or that changed since the session looked at it (`seen`, by the
# output's absolute path, output_state()), is left alone: the outcome is
# then `busy` (R/convert_lock.R).
#
# An interrupt can come twice: mirai, cancelling a daemon's task, at times
# interrupts it a second time while the first interrupt unwinds, and the
# second cuts short the cleanup then running (a lock let go of, a
# temporary file removed).  So once an interrupt has unwound the writer,
# what it left is removed here (left_after_interrupt()), and the interrupt
# goes on.
convert_file <- function(input, output, col_select, encoding, slice_size, verify, options,
                         progress = FALSE, shape = NULL, seen = NULL) {
  tryCatch(
    convert_locked(input, output, col_select, encoding, slice_size, verify, options,
                   progress, shape, seen),
    interrupt = function(cnd) {
      left_after_interrupt(output)
      rlang::interrupt()
    })
}

# What an interrupted writer left, removed: the locks of a cleanup cut
# short are still held by this process, by objects no longer reachable,
# and a collection of garbage lets go of them (and closes the Parquet
# file's connection), after which they are removed as a dead process's
# (remove_output_leftovers()).  An interrupt that comes meanwhile starts
# it again.
left_after_interrupt <- function(output) {
  for (try in 1:3) {
    done <- tryCatch({
      suppressWarnings(gc(verbose = FALSE))
      remove_output_leftovers(output)
      TRUE
    }, interrupt = function(cnd) FALSE)
    if (done) break
  }
  invisible()
}

convert_locked <- function(input, output, col_select, encoding, slice_size, verify, options,
                           progress, shape, seen) {
  seen <- if (!is.null(seen)) unname(seen[absolute_path(output)])
  if (length(seen) != 1L || is.na(seen)) seen <- NULL
  claim <- NULL
  on.exit(release_output(claim))
  # An interrupt (a cancelled task) waits until the lock taken is in
  # `claim`, where the exit lets go of it: otherwise the lock file stays,
  # held by this process until its next collection of garbage, and the
  # session that cleans up after the cancelled file cannot take it.
  suspendInterrupts(claim <- claim_output(output, seen))
  if (claim$busy) return(list(error = NULL, warnings = list(), value = NULL, busy = TRUE))
  outcome_of(input, {
    convert_one(input, output, col_select, encoding, slice_size, verify, options, progress,
                shape)
    file.size(output)
  })
}

# Decodes the file once, then parses it a slice of records at a time, each
# slice added to the Parquet file as row groups of its own: memory holds
# one slice, whatever the size of the file.  The Parquet file grows under a
# hidden temporary name in the output's folder and takes the output's name
# only when complete, so an output is either whole or not there, and a
# failure leaves a file of that name as it was.  The decoded table and its
# slices are hidden temporary files in the same folder, on the disk the
# data go to, all of them under a stem locked while they are written
# (claim_temps()).  With `progress`, a table in several slices shows their
# bar.  The footer records where the output came from (R/convert_provenance.R).
# `shape` (list(types, partition, col_types, columns)) asks every field as
# text, the types chosen in col_types (check_col_types()), or the columns
# in the archive's types (`columns`, by system: the file takes those of its
# own, name_system()), and names the partition folders.
# `options` are the caller's (call_options()).
convert_one <- function(input, output, col_select, encoding, slice_size, verify, options,
                        progress = FALSE, shape = NULL) {
  claim <- NULL
  on.exit(release_temps(claim))
  # As the output's lock (convert_file()): the stem's lock is let go of
  # whenever an interrupt comes.
  suspendInterrupts(claim <- claim_temps(output))
  convert_claimed(claim, input, output, col_select, encoding, slice_size, verify, options,
                  progress, shape)
}

convert_claimed <- function(claim, input, output, col_select, encoding, slice_size, verify,
                            options, progress, shape = NULL) {
  part <- paste0(claim$stem, ".part")
  out <- parquet_begin(part, output)
  on.exit(parquet_abandon(out))
  header <- read_input_header(input)
  plan <- if (!is.null(shape$labels)) label_plan(shape$labels, input, header, options)
  if (identical(shape$types, "text")) header <- text_header(header)
  identity <- identity_keys(input, header$checksum, header$kind$size, col_select, encoding,
                            shape)
  names <- field_names(input, header, encoding)
  if (!is.null(plan)) refuse_label_names(plan, input, names)
  # The types chosen, then the labels, as plans that the read runs: each
  # slice comes with its label columns.
  choices <- file_col_types(shape, input, names)
  plans <- Filter(Negate(is.null), list(if (!is.null(choices)) col_types_plan(choices), plan))
  settings <- read_settings(col_select, encoding = encoding, verify = verify,
                            temp = output_temp(output, claim), slice_size = slice_size,
                            progress = progress, verb = "Converting", keeps = FALSE,
                            options = options, plans = plans)
  tab <- open_table(input, settings, header, read = TRUE, names = names)
  on.exit(table_close(tab), add = TRUE)
  own <- written <- NULL
  run_passes(tab, function(slice) {
    if (is.null(own)) own <<- column_types(slice)
    slice <- conform(slice, shape$columns[[name_system(input)]])
    if (is.null(written)) written <<- column_types(slice)
    if (is.null(encoding)) slice <- text_as_bytes(slice)
    parquet_add(out, slice)
  })
  keys <- c(provenance_keys(identity, tab, verify),
            if (!is.null(shape)) type_keys(own, written))
  parquet_end(out, stats::setNames(keys, paste0(provenance_prefix, names(keys))))
  take_place(part, output)
}

# Label columns named like a field of the output, whatever the case, which
# DuckDB would not tell apart.
refuse_label_names <- function(plan, input, names) {
  same <- plan$entries$name[tolower(plan$entries$name) %in% tolower(names)]
  if (length(same)) {
    abort_argument("labels", sprintf(paste(
      "`labels` names a column %s, a name that %s gives a field in another case: DuckDB",
      "and other readers of the archive would not tell them apart"), same[1L], input))
  }
}

# The types that `shape$col_types` chooses for the fields `names` of
# `input`, matched against this file alone.
file_col_types <- function(shape, input, names) {
  if (is.null(shape$col_types)) return(NULL)
  match_col_types(shape$col_types, list(names), input, strict = FALSE)[[1L]]
}

# With encoding = NULL the text keeps the bytes the file holds, in no
# encoding; Parquet's strings are UTF-8, and a writer would change the
# bytes that are not.  So each text column is written as binary (a
# BYTE_ARRAY without the string annotation), every value its bytes as they
# are: a list of raw vectors, NULL for NA (iconv() from Latin-1 to itself
# gives them, every byte a character there).
text_as_bytes <- function(slice) {
  for (j in which(vapply(slice, is.character, NA))) {
    slice[[j]] <- iconv(slice[[j]], "latin1", "latin1", toRaw = TRUE)
  }
  slice
}

# The footer's keys of the types: those of the source alone (`own`) and
# those written, each in JSON.
type_keys <- function(own, written) {
  c(column.types = json_object(names(written), unname(written)),
    decoded.types = json_object(names(own), unname(own)))
}
