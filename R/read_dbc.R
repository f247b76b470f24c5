read_dbc <- function(file, col_select = NULL, n_max = Inf, encoding = "auto", id = NULL,
                     verify = TRUE) {
  given <- file
  file <- check_input_paths(file, "file")
  check_n_max(n_max)
  check_encoding(encoding)
  check_id(id)
  check_flag(verify, "verify")
  # Every header is read, and `col_select` checked against it, before
  # anything is decoded: a bad file or name fails at once, not after the
  # big files.
  headers <- lapply(file, read_input_header)
  names <- Map(field_names, file, headers, list(encoding))
  fields <- lapply(select_fields(col_select, names, file), function(f) f[!is.na(f)])
  if (!is.null(id)) {
    taken <- unlist(Map(`[`, names, fields))
    if (tolower(id) %in% lower_names(taken)) {
      abort_argument("id", sprintf("`id` names a column that the data already has: %s", id))
    }
  }

  progress <- show_progress()
  settings <- read_settings(col_select, n_max, encoding, verify, progress = progress,
                            options = call_options())
  if (progress && length(file) > 1L) {
    cli::cli_progress_bar("Reading DBC files", total = length(file))
  }
  tables <- list()
  left <- n_max
  for (i in seq_along(file)) {
    # Once n_max records are read, the files after are not.
    if (i > 1L && left == 0) break
    settings$n_max <- left
    tables[[i]] <- read_file(file[i], settings, headers[[i]], fields[[i]], names[[i]])
    left <- left - .row_names_info(tables[[i]], 2L)
    if (progress && length(file) > 1L) cli::cli_progress_update()
  }
  order <- if (is.character(col_select)) tolower(col_select)
  bind_tables(tables, given[seq_along(tables)], id, order)
}

# One file read into a data frame: the fields at positions `fields` of
# those named `names` (field_names(), every field of the file), up to
# `settings$n_max` records kept.  A large table is read in slices where a
# progress bar shows them; the slices cost a little time, so without a bar
# it is read in one, unless it is too large for foreign to parse in one
# file (open_table()).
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
