# One type per column across several files, for a read and an archive.
#
# One type per column across several files: the rule that read_dbc(files)
# binds by (combine(), R/bind.R) and that dbc_to_parquet() gives an archive,
# so that a read and a conversion never disagree.  Types are named by the
# first class of the R vector that foreign gives: "character", "integer",
# "numeric", "Date", "logical".

# The one type that holds the values of every type in `classes` (NA where a
# file lacks the column): the type itself where all agree, "numeric" where
# all are numbers, "character" otherwise.
common_type <- function(classes) {
  classes <- unique(classes[!is.na(classes)])
  if (length(classes) <= 1L) return(if (length(classes)) classes else NA_character_)
  if (all(classes %in% c("integer", "numeric", "double"))) "numeric" else "character"
}

# `x` as a vector of `type`, a type that holds its values (common_type()):
# numbers as doubles, anything else as text; as it is when it has the type.
as_type <- function(x, type) {
  if (is.na(type) || identical(class(x)[1L], type)) return(x)
  if (type == "numeric" && is.numeric(x)) as.double(x) else as.character(x)
}

# The type of each of the DBF fields `fields` (a data frame of name, type,
# length and decimals) as foreign reads it: C text, N and F with decimals
# doubles and without them integers, D dates, L logicals, any other type
# text.  foreign reads a number of 10 digits or more without decimals as
# integers, unless a value does not fit, when the column is doubles: the
# header cannot tell which, so a conversion takes the type from the values
# it parses (conform()).
field_types <- function(fields) {
  type <- rep("character", nrow(fields))
  numbers <- fields$type %in% c("N", "F")
  type[numbers] <- ifelse(fields$decimals[numbers] > 0L, "numeric", "integer")
  type[fields$type == "D"] <- "Date"
  type[fields$type == "L"] <- "logical"
  type
}

# The type of each column of a data frame.
column_types <- function(table) vapply(table, function(x) class(x)[1L], "", USE.NAMES = TRUE)

# The columns of `slice` in the types of the archive, `columns` (a type for
# each column, named by its name in lower case): each one in the type that
# holds both its own values and the archive's.
conform <- function(slice, columns) {
  if (is.null(columns)) return(slice)
  keys <- make.unique(lower_names(names(slice)))
  for (j in seq_along(slice)) {
    want <- columns[keys[j]]
    if (!is.na(want)) slice[[j]] <- as_type(slice[[j]], common_type(c(class(slice[[j]])[1L], want)))
  }
  slice
}

# The one type of each column of several files, each given as a named
# vector of types: named by the column's name in lower case, matched
# whatever its case as read_dbc() binds them.
unify_types <- function(sets) {
  sets <- sets[!vapply(sets, is.null, NA)]
  if (length(sets) == 0L) return(character())
  keys <- unlist(lapply(sets, function(s) make.unique(lower_names(names(s)))))
  types <- unlist(lapply(sets, unname))
  vapply(split(types, factor(keys, unique(keys))), common_type, "")
}

# The columns among `have` (types named by column) whose type is not the
# archive's (`columns`): their names, each named by its new type.
changed_types <- function(have, columns) {
  if (is.null(have)) return(character())
  want <- columns[make.unique(lower_names(names(have)))]
  moved <- !is.na(want) & want != have
  stats::setNames(names(have)[moved], want[moved])
}

# "`CON_DT_ENC` is now text"
type_change_words <- function(changed) {
  words <- c(character = "text", numeric = "double", integer = "integer", Date = "date",
             logical = "logical")
  if (length(changed) == 0L) return(character())
  sprintf("`%s` is now %s", changed, words[names(changed)])
}
