# read_dbc(): DBC and DBF files read into a data frame.

read_dbc <- function(file, col_select = NULL, n_max = Inf, encoding = "auto", id = NULL,
                     verify = TRUE, col_types = NULL, labels = NULL) {
  given <- file
  file <- check_input_paths(file, "file")
  check_n_max(n_max)
  check_encoding(encoding)
  check_id(id)
  check_flag(verify, "verify")
  options <- call_options()
  if (!is.null(col_types)) col_types <- check_col_types(col_types)
  if (!is.null(labels)) check_labels(labels)
  # Every header is read, and `col_select`, `col_types` and `labels`
  # checked against it, before anything is decoded: a bad file or name
  # fails at once, not after the big files.
  headers <- lapply(file, read_input_header)
  names <- Map(field_names, file, headers, list(encoding))
  fields <- lapply(select_fields(col_select, names, file), function(f) f[!is.na(f)])
  choices <- if (!is.null(col_types)) match_col_types(col_types, names, file)
  taken <- unlist(Map(`[`, names, fields))
  labelled <- if (!is.null(labels)) {
    lapply(seq_along(file), function(i) label_plan(labels, file[i], headers[[i]], options))
  }
  if (!is.null(labels) && any(labels$names %in% c(taken, id))) {
    abort_argument("labels", sprintf("`labels` names a column that the data already has: %s",
                                     labels$names[labels$names %in% c(taken, id)][1L]))
  }
  if (!is.null(id)) {
    if (tolower(id) %in% lower_names(taken)) {
      abort_argument("id", sprintf("`id` names a column that the data already has: %s", id))
    }
  }

  progress <- show_progress()
  settings <- read_settings(col_select, n_max, encoding, verify, progress = progress,
                            options = options)
  if (progress && length(file) > 1L) {
    cli::cli_progress_bar("Reading DBC files", total = length(file))
  }
  tables <- list()
  left <- n_max
  for (i in seq_along(file)) {
    # Once n_max records are read, the files after are not.
    if (i > 1L && left == 0) break
    settings$n_max <- left
    # The features asked, as plans that the read runs: the types chosen,
    # then the labels.
    settings$plans <- Filter(Negate(is.null), list(
      if (!is.null(choices)) col_types_plan(choices[[i]]), labelled[[i]]))
    tables[[i]] <- read_file(file[i], settings, headers[[i]], fields[[i]], names[[i]])
    left <- left - .row_names_info(tables[[i]], 2L)
    if (progress && length(file) > 1L) cli::cli_progress_update()
  }
  order <- if (is.character(col_select)) tolower(col_select)
  given <- given[seq_along(tables)]
  if (is.null(labels)) return(bind_tables(tables, given, id, order))
  # The label columns, last in each table, are bound apart: their names
  # may differ from the fields' only by case.
  k <- length(labels$names)
  own <- lapply(tables, function(t) t[seq_len(length(t) - k)])
  data <- bind_tables(own, given, id, order)
  made <- lapply(labels$names, function(n) bind_factors(lapply(tables, `[[`, n)))
  data_frame(c(as.list(data), stats::setNames(made, labels$names)), .row_names_info(data, 2L))
}

# Factors as one, their levels in the order first met.
bind_factors <- function(pieces) {
  if (length(pieces) == 1L) return(pieces[[1L]])
  levels <- unique(unlist(lapply(pieces, levels)))
  codes <- lapply(pieces, function(p) match(levels(p), levels)[unclass(p)])
  structure(unlist(codes), levels = levels, class = "factor")
}
