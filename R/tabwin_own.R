# Variables of one's own: a field of any file read by a conversion file or
# a lookup table of a package, with no definition needed
# (tabwin_variable()), and the conversions of a package that holds no
# definition, as the agency's territorial ones (package_conversions()).

#' A variable of one's own: any field labelled by a conversion
#'
#' @description
#' `tabwin_variable()` names a field of the data files and a conversion
#' file (`.cnv`) or lookup table (`.dbf`) of a tabulation package that
#' turns its codes into categories, with no definition file needed: the
#' agency's territorial conversions (see [datasus_territory()]), or a
#' system's own applied to another system's files.  It is asked for as a
#' definition's variables are, in a list given to [tabwin_labels()] or
#' [tabwin_label()], and the same in [read_dbc()] and [dbc_to_parquet()]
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
#' head(tabwin_label(read_dbc(example), tw, list(sexo = "Sexo", uf), example,
#'                   def = "OBITO.DEF")[c("SEXO", "sexo", "UF")])
#' @export
tabwin_variable <- function(field, conversion, start = 1, column = NULL) {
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
own_name <- function(var) stem(basename(gsub("\\\\", "/", var$conversion)))

# The path in the package of the file a variable of one's own names, any
# case, with slashes or backslashes; an error where the package lacks it.
own_path <- function(tw, var) {
  path <- resolve_file(tw, ".", var$conversion)
  if (is.na(path)) {
    held <- conversion_files(tw)
    abort_tabwin("missing", tw$path, sprintf(
      "holds no conversion file or lookup table %s%s", var$conversion,
      if (length(held)) sprintf("; it holds %s%s", paste(utils::head(held, 8L), collapse = ", "),
                                if (length(held) > 8L) ", ..." else "") else ""),
      conversion = var$conversion)
  }
  path
}

# The conversion files and lookup tables that a package holds.
conversion_files <- function(tw) {
  tw$files$path[grepl("\\.(cnv|dbf)$", tw$files$key)]
}

# The line of a definition that a variable of one's own stands for, named
# `name`, as choose_variables() gives them: what the conversions and the
# spans of the codes read.
own_entry <- function(tw, var, name) {
  path <- own_path(tw, var)
  data.frame(kind = NA_character_, label = name, field = var$field, start = var$start,
             type = var$type, conversion = path, column = var$column, note = NA_character_,
             number = NA_integer_, text = NA_character_, name = name, stringsAsFactors = FALSE)
}

# The conversions of a package, for tabwin_variables() of a package with
# no definition: each file's path, type, name, width, the column of a
# lookup table that gives the labels, and the number of categories (NA
# where it cannot be read).
package_conversions <- function(tw) {
  paths <- conversion_files(tw)
  rows <- lapply(paths, function(path) {
    var <- tabwin_variable("X", path)
    conv <- tryCatch(own_conversion(tw, own_entry(tw, var, own_name(var))),
                     veltrano.mirok_error_tabwin = function(e) NULL)
    data.frame(conversion = path, type = var$type, label = own_name(var),
               width = if (is.null(conv)) NA_integer_ else as.integer(conv$width),
               column = if (is.null(conv) || var$type != "dbf") NA_character_ else conv$column,
               categories = if (is.null(conv)) NA_integer_ else length(conv$levels),
               stringsAsFactors = FALSE)
  })
  out <- do.call(rbind, rows)
  if (is.null(out)) {
    out <- data.frame(conversion = character(), type = character(), label = character(),
                      width = integer(), column = character(), categories = integer(),
                      stringsAsFactors = FALSE)
  }
  out
}

# The conversion of a variable of one's own (its entry, own_entry()), read
# when first asked and kept in the package's cache.  A lookup table's
# labels are its column `column`, or its second.
own_conversion <- function(tw, entry) {
  key <- paste(entry$conversion, entry$column %|% "", sep = "\r")
  conv <- tw$conversions[[key]]
  if (!is.null(conv)) return(conv)
  full <- file.path(tw$root, entry$conversion)
  name <- file.path(tw$path, entry$conversion)
  if (entry$type == "dbf") {
    fields <- dbc_info(full)$fields
    column <- entry$column
    if (is.na(column)) {
      if (nrow(fields) < 2L) {
        abort_tabwin("field", name, "has one column, its codes, and none to give their labels")
      }
      column <- toupper(fields$name[2L])
    }
    if (!column %in% toupper(fields$name)) {
      abort_tabwin("field", name, sprintf("has no column %s; its columns are %s", column,
                                          paste(fields$name, collapse = ", ")))
    }
    conv <- read_lookup(full, name, list(column = column, number = NA_integer_, text = NA_character_),
                        name)
    conv$column <- column
  } else {
    conv <- read_cnv(full, name)
  }
  assign(key, conv, envir = tw$conversions)
  conv
}
