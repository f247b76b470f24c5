# Columns converted to the types chosen in `col_types`, a slice at a time.
#
# The conversion of columns to the types chosen in `col_types`
# (col_types.R), one slice at a time.  A value that does not parse is NA,
# never silently: the table's store (held_problems()) counts such values
# for each column over all its slices, with the first few of them, and
# gives one warning for each column when the table is closed.  A blank
# value, or one of a date's `na`, is NA without a word.  The values are
# parsed once each, as the distinct values of the slice.

# The plan of a read that converts its columns to the types chosen
# (`choices`, match_col_types(): one choice or NULL for each field of the
# file), as the read core runs plans (R/read_table.R): each slice's
# columns converted (convert_columns()), the values that did not parse
# held over the slices and warned of once the table is closed.  NULL when
# no field has a choice.
col_types_plan <- function(choices) {
  if (!length(choices) || all(vapply(choices, is.null, NA))) return(NULL)
  problems <- held_problems()
  list(convert = function(columns, names, fields) {
    convert_columns(columns, choices[fields], names, problems)
  }, give = problems$give)
}

# The columns `columns` (a list) in the types of `choices` (a list as
# long, NULL where a column is left as it is), the values that did not
# parse held in `problems` under `names`, the columns' names.
convert_columns <- function(columns, choices, names, problems) {
  for (j in which(!vapply(choices, is.null, NA))) {
    converted <- convert_column(columns[[j]], choices[[j]])
    if (converted$count > 0) {
      problems$add(names[j], choices[[j]], converted$count, converted$examples)
    }
    columns[[j]] <- converted$value
  }
  columns
}

# `x` as the type of `choice`: list(value, count, examples), `count`
# values that did not parse, the first of them in `examples`.
convert_column <- function(x, choice) {
  type <- choice$type
  fine <- function(value) list(value = value, count = 0, examples = character())
  if (identical(class(x)[1L], type)) return(fine(x))
  if (type == "character") return(fine(as_text(x)))
  if (type == "numeric" && (is.numeric(x) || is.logical(x))) return(fine(as.double(x)))
  if (type == "integer" && is.logical(x)) return(fine(as.integer(x)))
  # Numbers that hold dates lost their leading zeros: 1012000 is 01012000.
  text <- if (type == "Date" && is.numeric(x)) date_digits(x, choice$format) else as_text(x)
  parse_text(text, choice)
}

# The text of `x`: whole numbers without an exponent, dates as ISO dates.
as_text <- function(x) {
  if (is.character(x)) return(x)
  if (inherits(x, "Date")) return(format(x, "%Y-%m-%d"))
  if (is.double(x)) {
    whole <- !is.na(x) & is.finite(x) & x == trunc(x)
    text <- as.character(x)
    text[whole] <- sprintf("%.0f", x[whole])
    return(text)
  }
  as.character(x)
}

# Whole numbers as the digits of a date of `format`, zeros in front.
date_digits <- function(x, format) {
  width <- nchar(format(as.Date("2000-01-01"), format))
  text <- as_text(x)
  short <- !is.na(text) & grepl("^[0-9]+$", text) & nchar(text) < width
  text[short] <- paste0(strrep("0", width - nchar(text[short])), text[short])
  text
}

# The text `text` parsed as `choice` says, each distinct value once.
parse_text <- function(text, choice) {
  values <- unique(text)
  parsed <- parse_values(trimws(values), choice)
  at <- match(text, values)
  list(value = parsed$value[at], count = as.double(sum(parsed$bad[at])),
       examples = utils::head(values[parsed$bad], 5L))
}

# Distinct values, trimmed, as the type of `choice`: `value`, and `bad`
# where one that is not blank did not parse.
parse_values <- function(values, choice) {
  blank <- is.na(values) | !nzchar(values)
  value <- switch(choice$type,
    integer = {
      v <- suppressWarnings(as.integer(values))
      v[!grepl("^[-+]?[0-9]+$", values)] <- NA_integer_
      v
    },
    numeric = suppressWarnings(as.double(values)),
    logical = {
      blank <- blank | values == "?"
      logical_values(values)
    },
    Date = {
      blank <- blank | values %in% choice$na
      replace(date_values(values, choice$format), values %in% choice$na, NA)
    })
  list(value = value, bad = !blank & is.na(value))
}

# T, TRUE, Y, 1 are TRUE and F, FALSE, N, 0 FALSE, whatever their case;
# anything else NA ("?", as dBASE writes an unknown logical, is blank).
logical_values <- function(values) {
  upper <- toupper(values)
  value <- rep(NA, length(values))
  value[upper %in% c("T", "TRUE", "Y", "1")] <- TRUE
  value[upper %in% c("F", "FALSE", "N", "0")] <- FALSE
  value
}

# Dates of `format`, each written exactly so: as.Date() alone would take
# "250320001" for 25 March 2000.  A format without a day reads the first
# of the month.
date_values <- function(values, format) {
  dated <- if (grepl("%d", format, fixed = TRUE)) values else paste0(values, "01")
  full <- if (grepl("%d", format, fixed = TRUE)) format else paste0(format, "%d")
  date <- as.Date(dated, full)
  date[!is.na(date) & format(date, format) != values] <- NA
  date
}

# The values of a table that did not parse, counted over its slices for
# each column: add(column, choice, count, examples) adds a slice's;
# give(file) warns once for each column, naming the file, and empties the
# store.
held_problems <- function() {
  store <- list()
  list(
    add = function(column, choice, count, examples) {
      held <- store[[column]]
      if (is.null(held)) held <- list(choice = choice, count = 0, examples = character())
      held$count <- held$count + count
      held$examples <- utils::head(unique(c(held$examples, examples)), 5L)
      store[[column]] <<- held
    },
    give = function(file) {
      given <- store
      store <<- list()
      for (column in names(given)) warn_problems(file, column, given[[column]])
    }
  )
}

warn_problems <- function(file, column, held) {
  what <- switch(held$choice$type,
    integer = "whole numbers", numeric = "numbers",
    logical = "logical values (T, F, Y, N, 1, 0)",
    Date = sprintf("dates written as %s", held$choice$format))
  shown <- paste0("\"", held$examples, "\"", collapse = ", ")
  if (held$count > length(held$examples)) shown <- paste0(shown, ", ...")
  warn("col_types", sprintf(paste("%s column %s: %.0f values are not %s and were read as NA:",
                                  "%s; give the column \"text\" in `col_types` to read them",
                                  "as they are"),
                            file, column, held$count, what, shown),
       file = file, column = column, type = held$choice$type, values = held$count,
       examples = held$examples)
}
