read_dbc <- function(file, col_select = NULL, n_max = Inf, encoding = "auto", id = NULL) {
  given <- file
  file <- check_input_paths(file, "file")
  check_n_max(n_max)
  check_encoding(encoding)
  check_id(id)
  read_files(file, col_select, n_max, encoding, id, given, read_temp())
}

# read_dbc() once its arguments are checked; `temp` says where temporary
# files go (read_temp(), output_temp()).
read_files <- function(file, col_select, n_max, encoding, id, given, temp) {
  # Every header is read, and `col_select` checked against it, before
  # anything is decoded: a bad file or name fails at once, not after the
  # big files.
  headers <- lapply(file, read_input_header)
  names <- Map(field_names, file, headers, list(encoding))
  fields <- lapply(select_fields(col_select, names, file), function(f) f[!is.na(f)])
  if (!is.null(id)) {
    taken <- unlist(Map(`[`, names, fields))
    if (tolower(id) %in% tolower(taken)) {
      stop(sprintf("`id` names a column that the data already has: %s", id), call. = FALSE)
    }
  }

  progress <- show_progress()
  if (progress && length(file) > 1L) {
    cli::cli_progress_bar("Reading DBC files", total = length(file))
  }
  tables <- list()
  left <- n_max
  for (i in seq_along(file)) {
    # Once n_max records are read, the files after are not.
    if (i > 1L && left == 0) break
    # A large table is read in slices, for its progress bar; the slices
    # cost a little time, so without a bar it is read in one pass, unless
    # it is too large for foreign to parse in one file.
    tables[[i]] <- if ((progress && large_table(headers[[i]], left)) ||
                       too_large_to_parse(headers[[i]], left)) {
      read_sliced(file[i], headers[[i]], names[[i]], fields[[i]], left, encoding, temp, progress)
    } else {
      read_table(file[i], headers[[i]], names[[i]], fields[[i]], left, encoding, temp)
    }
    left <- left - .row_names_info(tables[[i]], 2L)
    if (progress && length(file) > 1L) cli::cli_progress_update()
  }
  order <- if (is.character(col_select)) tolower(col_select)
  bind_tables(tables, given[seq_along(tables)], id, order)
}

# Columns from several tables, matched by name whatever its case, under the
# spelling of the first table that has it: those of `order` (lower case) or
# else all, in the order first seen; NA where a table lacks one; first the
# `id` column with the file each row came from.
bind_tables <- function(tables, sources, id, order) {
  if (length(tables) == 1L) {
    table <- tables[[1L]]
    if (is.null(id)) return(table)
    return(data_frame(c(stats::setNames(list(rep(sources, nrow(table))), id), table),
                      nrow(table)))
  }
  rows <- vapply(tables, function(t) .row_names_info(t, 2L), 0L)
  keys <- lapply(tables, function(t) make.unique(tolower(names(t))))
  spelling <- unlist(lapply(tables, names))
  all_keys <- unlist(keys)
  if (is.null(order)) order <- unique(all_keys)
  names <- spelling[match(order, all_keys)]
  changed <- character()
  columns <- lapply(order, function(key) {
    pieces <- Map(function(t, k) t[[match(key, k)]], tables, keys)
    column <- combine(pieces, rows)
    if (!is.null(attr(column, "from"))) {
      changed[[length(changed) + 1L]] <<- sprintf("%s: %s", spelling[match(key, all_keys)],
                                                  type_list(attr(column, "from"), sources))
      attr(column, "from") <- NULL
    }
    column
  })
  names(columns) <- names
  if (length(changed) > 0L) {
    cli::cli_inform(c("Columns whose type differs between files were read as text:",
                      stats::setNames(cli_escape(changed), rep("*", length(changed)))))
  }
  if (!is.null(id)) {
    columns <- c(stats::setNames(list(rep(sources, rows)), id), columns)
  }
  data_frame(columns, sum(rows))
}

# Pieces of one column (NULL where a table lacks it) as one vector.  Where
# tables disagree on the type, numbers become doubles and anything else
# text, so no value is lost; then the types each file had go in the
# attribute "from".
combine <- function(pieces, rows) {
  present <- !vapply(pieces, is.null, NA)
  classes <- vapply(pieces, function(x) if (is.null(x)) NA_character_ else class(x)[1L], "")
  if (length(unique(classes[present])) > 1L) {
    numeric <- all(vapply(pieces[present], is.numeric, NA))
    pieces[present] <- lapply(pieces[present], if (numeric) as.double else as.character)
  } else {
    numeric <- TRUE
  }
  empty <- pieces[[which(present)[1L]]][0L]
  pieces[!present] <- lapply(rows[!present], function(n) empty[rep(NA_integer_, n)])
  column <- do.call(c, unname(pieces))
  if (!numeric) attr(column, "from") <- classes
  column
}

# "character in a.dbc, b.dbc; integer in c.dbc"
type_list <- function(classes, sources) {
  present <- !is.na(classes)
  groups <- split(sources[present], factor(classes[present], unique(classes[present])))
  paste(sprintf("%s in %s", names(groups),
                vapply(groups, paste, "", collapse = ", ")), collapse = "; ")
}

cli_escape <- function(x) gsub("([{}])", "\\1\\1", x)

data_frame <- function(columns, rows) {
  structure(columns, class = "data.frame", row.names = .set_row_names(as.integer(rows)))
}

in_file <- function(file, expr) {
  tryCatch(expr, error = function(e) {
    stop(paste0(file, ": ", trimws(conditionMessage(e))), call. = FALSE)
  })
}


