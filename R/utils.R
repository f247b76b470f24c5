# Small utilities that files of every layer use: text made safe for cli,
# a data frame made of columns as they are, and two operators for a
# value that is missing.

# Text that cli shows as it is: its braces doubled.
cli_escape <- function(x) gsub("([{}])", "\\1\\1", x)

# A data frame of the list `columns`, `rows` long, made as they are:
# neither copied nor checked.
data_frame <- function(columns, rows) {
  structure(columns, class = "data.frame", row.names = .set_row_names(as.integer(rows)))
}

# `y` where `x` is NULL.
`%||%` <- function(x, y) if (is.null(x)) y else x

# `y` where `x` is NA, element by element.
`%|%` <- function(x, y) ifelse(is.na(x), y, x)
