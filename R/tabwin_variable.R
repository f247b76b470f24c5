# tabwin_variable(): a variable of one's own, a field of any file read by a
# conversion file or a lookup table of a TabWin package with no definition
# needed; and the labels asked of a read or a labeller, a definition's and
# one's own together (asked_labels()).

#' A variable of one's own: any field labelled by a conversion
#'
#' @description
#' `tabwin_variable()` names a field of the data files and a conversion
#' file (`.cnv`) or lookup table (`.dbf`) of a tabulation package that
#' turns its codes into categories, with no definition file needed: the
#' agency's territorial conversions (see [datasus_territory()]), or a
#' system's own applied to another system's files.  It is asked for as a
#' definition's variables are, in a list given to [tabwin_labels()] or
#' [label_tabwin()], and the same in [read_dbc()] and [dbc_to_parquet()]
#' for the files of any system.
#' @details
#' The code of a record is read as a definition reads it: as many
#' characters as the conversion's codes have, from character `start` of
#' the field.  A municipality code of 7 digits (the 6 of the code and a
#' check digit, as SIM files before 2006 write it) read by a conversion of
#' 6-digit codes gives its first 6, its 6-digit code: one conversion reads
#' both layouts.  A lookup table's first field holds the codes; its labels
#' are the column `column`, by default its second.
#'
#' The column a variable of one's own makes is named by the name it is
#' given in the list, else by the conversion's file name without its
#' extension (`br_regsaud`).
#' @param field The name of the field, whatever its case (`"CODMUNRES"`).
#' @param conversion The path of the conversion file or lookup table in
#'   the package, whatever its case, with `/` or `\\`
#'   (`"CNV/br_regsaud.cnv"`); a name alone is looked for anywhere in the
#'   package.
#' @param start The character of the field where the code starts.
#' @param column For a lookup table, the column that holds the labels;
#'   `NULL` for its second.
#' @return An object of class `"tabwin_variable"`.
#' @seealso [tabwin_labels()], [tabwin_variables()], which lists the
#'   conversions of a package that holds no definition.
#' @examples
#' tw <- read_tabwin(system.file("extdata", "tabwin", package = "veltrano.mirok"))
#' example <- system.file("extdata", "example.dbc", package = "veltrano.mirok")
#' # the state of residence: the first two digits of the municipality
#' uf <- tabwin_variable("CODMUNRES", "CNV/UF.CNV")
#' deaths <- read_dbc(example, labels = tabwin_labels(tw, list(uf = uf)))
#' head(deaths[c("CODMUNRES", "uf")])
#' # beside a definition's variables, unnamed: named by the conversion
#' head(label_tabwin(read_dbc(example), tw, list(sexo = "Sexo", uf), example,
#'                   def = "OBITO.DEF")[c("SEXO", "sexo", "UF")])
#' @export
tabwin_variable <- function(field, conversion, start = 1, column = NULL) {
  mark_call()
  one_text <- function(x, arg, what) {
    if (!is.character(x) || length(x) != 1L || is.na(x) || !nzchar(trimws(x))) {
      abort_argument(arg, sprintf("`%s` must be %s", arg, what))
    }
    trimws(x)
  }
  field <- one_text(field, "field", "the name of one field, such as \"CODMUNRES\"")
  conversion <- one_text(conversion, "conversion",
                         "the path of one conversion file (.cnv) or lookup table (.dbf) in the package")
  if (!is.numeric(start) || length(start) != 1L || is.na(start) || start < 1 || start != round(start)) {
    abort_argument("start", "`start` must be a whole number from 1, the character of the field where the code starts")
  }
  lookup <- grepl("\\.dbf$", conversion, ignore.case = TRUE)
  if (!is.null(column)) {
    column <- one_text(column, "column", "NULL or the name of one column of the lookup table")
    if (!lookup) abort_argument("column", "`column` is for a lookup table (.dbf), not a conversion file")
  }
  structure(list(field = toupper(field), conversion = conversion, start = as.integer(start),
                 type = if (lookup) "dbf" else "cnv", column = if (is.null(column)) NA_character_
                 else toupper(column)),
            class = "tabwin_variable")
}

#' @export
print.tabwin_variable <- function(x, ...) {
  cat(sprintf("<tabwin variable> %s from character %d, by %s%s\n", x$field, x$start, x$conversion,
              if (is.na(x$column)) "" else paste0(" (column ", x$column, ")")))
  invisible(x)
}

# The name a variable of one's own takes where none is given: its
# conversion's file name without the extension (br_regsaud).
own_name <- function(var) sub("\\.[^.]*$", "", basename(gsub("\\\\", "/", var$conversion)))

# The labels asked (a character vector of a definition's labels, or a list
# of them and of variables of one's own), as a list: `items`, each a label
# or a tabwin_variable(); `names`, the columns they make (the names given,
# else the label, else the conversion's name); `own`, TRUE for a variable
# of one's own.
asked_labels <- function(labels) {
  if (inherits(labels, "tabwin_variable")) labels <- list(labels)
  one <- function(x) inherits(x, "tabwin_variable") || (is.character(x) && length(x) == 1L && !is.na(x))
  ok <- length(labels) > 0L &&
    ((is.character(labels) && !anyNA(labels)) || (is.list(labels) && all(vapply(labels, one, NA))))
  if (!ok) {
    abort_argument("labels", paste("`labels` must be the labels of variables of the definition,",
                                   "or a list of them and of variables made by tabwin_variable()"))
  }
  items <- as.list(labels)
  own <- vapply(items, inherits, NA, "tabwin_variable")
  names <- names(labels) %||% rep("", length(items))
  default <- vapply(items, function(x) if (inherits(x, "tabwin_variable")) own_name(x) else x, "")
  names[is.na(names) | !nzchar(names)] <- default[is.na(names) | !nzchar(names)]
  list(items = unname(items), names = names, own = own)
}
