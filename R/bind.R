# Tables of several files bound into one.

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
  keys <- lapply(tables, function(t) make.unique(lower_names(names(t))))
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
                      stats::setNames(cli_escape(changed), rep("*", length(changed)))),
                    class = condition_class("types", "message"), columns = changed)
  }
  if (!is.null(id)) {
    columns <- c(stats::setNames(list(rep(sources, rows)), id), columns)
  }
  data_frame(columns, sum(rows))
}

# Pieces of one column (NULL where a table lacks it) as one vector.  Where
# tables disagree on the type, numbers become doubles and anything else
# text (common_type(), the rule that a conversion to an archive follows
# too), so no value is lost; then the types each file had go in the
# attribute "from".
combine <- function(pieces, rows) {
  present <- !vapply(pieces, is.null, NA)
  classes <- vapply(pieces, function(x) if (is.null(x)) NA_character_ else class(x)[1L], "")
  type <- common_type(classes)
  pieces[present] <- lapply(pieces[present], as_type, type)
  numeric <- type != "character" || all(classes[present] == "character")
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
