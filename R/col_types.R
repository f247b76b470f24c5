# The `col_types` argument, checked once, and the choices of each file.
#
# Column types that the caller chooses (`col_types` of read_dbc() and
# dbc_to_parquet()): the argument, checked once by the exported function,
# and the choices of each file.  The conversion of the columns, slice by
# slice, is R/col_convert.R's.
#
#   col_date(format, na)  a date column, the one choice with a parameter.
#   check_col_types(col_types)  the argument as one object: `catalogue`
#     (TRUE when it asks for the agency's dates, "datasus") and `columns`,
#     a choice (or NULL, as read) named by column, as given.
#   match_col_types(asked, names, files)  each file's choices by field
#     position, the names matched against its fields whatever their case.
#   col_types_said(asked)  the argument in words, as an output records it.
#
# A choice is a list of `type`, named as types.R names them ("character",
# "integer", "numeric", "logical", "Date"), and, for a date, its `format`
# and `na`, the values read as NA without a word.

#' Column types chosen by the caller, and dates read as dates
#'
#' @description
#' `col_types`, an argument of [read_dbc()] and
#' [dbc_to_parquet()], says what some columns are, in the spirit
#' of readr's `col_types`: a code read as text can be an integer, and a
#' date that the agency writes as eight characters a `Date`.
#' `col_date()` makes the choice of a date written in a given format.
#' @section The argument:
#' `col_types` is `NULL` (every column as read), `"datasus"`,
#' or a named list or named character vector that gives some columns a type:
#' \describe{
#'   \item{`"text"` (or `"character"`)}{text;}
#'   \item{`"integer"`}{whole numbers (`"007"` is 7);}
#'   \item{`"double"` (or `"numeric"`)}{numbers;}
#'   \item{`"logical"`}{`T`, `TRUE`, `Y` and `1` are
#'     `TRUE`, `F`, `FALSE`, `N` and `0`
#'     `FALSE`, whatever their case; \code{?} is `NA`;}
#'   \item{`"date"` or `col_date(format)`}{a `Date` (see
#'     `format`); `"date"` is `col_date()`, the dBASE way;}
#'   \item{`"default"` or `NULL`}{the type as read, also where the
#'     catalogue would give it another.}
#' }
#' readr's own `col_character()`, `col_integer()`,
#' `col_double()`, `col_logical()`, `col_date()` and
#' `col_guess()` are taken too, where readr is attached. Any other word
#' is an error, so that a typo is not read as a wish.
#'
#' Names match the columns whatever their case, as in `col_select`
#' (`"dtobito"` finds `DTOBITO`); an exact match wins, a name that
#' matches two columns only by case is an error. A name that matches no
#' column of the files is an error of class
#' `veltrano.mirok_error_argument` whose field `columns` holds it.
#' A name may match a column that `col_select` leaves out: it is then
#' unused. Columns not named keep their type as read.
#'
#' The values are converted as read, whatever the field's type in the
#' file: the text of a field, or a number (a date kept in a number of
#' eight digits has lost its leading zero, and gets it back).
#' @section Values that do not parse:
#' A value that is not of its column's type, such as `"2000"` or
#' `"31022000"` for `col_date("%d%m%Y")`, is read as
#' `NA`, never silently: each column with such values gives one warning
#' of class `veltrano.mirok_warning_col_types` for the table, with their
#' count and the first few of them, however many slices the table is read
#' in. A date must be written exactly in its format: `"250320001"` is
#' no date. A blank value is `NA` without a word. To see the values as
#' the file holds them, give the column `"text"`.
#' @section The agency's dates:
#' `col_types = "datasus"` gives dates to the fields that hold them in
#' the files whose names the catalogue reads ([datasus_systems()]),
#' from a table shipped beside it,
#' `system.file("extdata", "datasus-dates.csv", package = "veltrano.mirok")`:
#' its columns `system`, `field`, `format` and `na`
#' name, for each system, its date fields, their format and the value the
#' system writes for no date. It covers SIM-DO (`DTOBITO`,
#' `DTNASC`, `DTATESTADO` and the other dates, `"%d%m%Y"`),
#' SINASC-DN (`DTNASC`, `DTNASCMAE`, `DTULTMENST`, ...,
#' `"%d%m%Y"`), SIH-RD (`NASC`, `DT_INTER`,
#' `DT_SAIDA`, `"%Y%m%d"`) and CNES-EP (`DT_ATIVA`,
#' `DT_DESAT`, months, `"%Y%m"`, with `"900001"` for a
#' team never deactivated). A field that a file lacks is left out for that
#' file; a file whose name the catalogue does not read keeps its types.
#' `"datasus"` can stand unnamed in a list beside named choices, which
#' win over the catalogue's: \code{list("datasus", IDADE = "text",
#' DTNASC = "default")}.
#' @param format How the dates are written, as [`strptime`] reads
#'   formats: `"%d%m%Y"` (`"25032000"`, as SIM and SINASC
#'   write them), `"%Y%m%d"` (`"20000325"`, as SIH and dBASE
#'   date fields write them, the default), or a format without a day,
#'   such as `"%Y%m"`, for months, read as their first day.
#' @param na Values read as `NA` without a warning, besides blanks:
#'   the value that a system writes for no date.
#' @return
#' `col_date()`: the choice of a date column, to give in
#' `col_types`.
#' @seealso
#' [read_dbc()], [dbc_to_parquet()].
#' @name col_types
#' @aliases col_date
#' @export
#' @examples
#' file <- system.file("extdata", "example.dbc", package = "veltrano.mirok")
#' deaths <- read_dbc(file, col_types = list(dtobito = col_date("%d%m%Y"),
#'                                           IDADE = "integer"))
#' str(deaths[c("DTOBITO", "IDADE")])
#'
#' # A value that is no date is NA, with one warning for the column
#' got <- withCallingHandlers(
#'   read_dbc(file, col_types = list(DTOBITO = "date"), n_max = 3),
#'   veltrano.mirok_warning_col_types = function(w) {
#'     message(w$values, " values are no dates, such as ", w$examples[1])
#'     invokeRestart("muffleWarning")
#'   })
col_date <- function(format = "%Y%m%d", na = character()) {
  mark_call()
  a_format <- "`format` must be a single date format such as \"%d%m%Y\""
  check_string(format, "format", a_format, empty = TRUE)
  if (!grepl("%", format, fixed = TRUE)) abort_argument("format", a_format)
  check_strings(na, "na", "`na` must be a character vector of values read as NA", min = 0L)
  structure(list(type = "Date", format = format, na = na),
            class = c("veltrano.mirok_col_date", "veltrano.mirok_col_type"))
}

# The words of each choice, and the type it reads.
col_type_words <- c(text = "character", character = "character", integer = "integer",
                    double = "numeric", numeric = "numeric", logical = "logical")

# One choice (`x`, for the column `name`): a word, col_date(), one of
# readr's collectors of these types, or NULL, NA and "default" for the
# type as read.
col_choice <- function(x, name) {
  if (inherits(x, "veltrano.mirok_col_type")) return(unclass(x))
  if (inherits(x, "collector")) return(collector_choice(x, name))
  if (is.null(x) || (length(x) == 1L && is.na(x))) return(NULL)
  if (is.character(x) && length(x) == 1L) {
    if (x == "default") return(NULL)
    if (x == "date") return(unclass(col_date()))
    if (x %in% names(col_type_words)) return(list(type = col_type_words[[x]]))
  }
  abort_argument("col_types", sprintf(paste(
    "`col_types` gives %s a type it does not know: choose \"text\", \"integer\", \"double\",",
    "\"logical\", \"date\", col_date(format) or \"default\""), name))
}

# readr's collectors, by their class, so that its col_date() works where it
# masks this package's.
collector_choice <- function(x, name) {
  kind <- sub("^collector_", "", class(x)[1L])
  if (kind == "guess") return(NULL)
  if (kind == "date") {
    format <- if (is.null(x$format) || !nzchar(x$format)) "%Y%m%d" else x$format
    return(unclass(col_date(format)))
  }
  if (kind %in% c("character", "integer", "double", "logical")) return(col_choice(kind, name))
  col_choice(structure(list(), class = "unknown"), name)
}

# NULL or "datasus", or a named list or named character vector of choices,
# one of whose elements may be the unnamed "datasus": the catalogue's
# dates, under the choices named.
check_col_types <- function(col_types) {
  asked <- list(catalogue = FALSE, columns = list())
  if (is.null(col_types)) return(asked)
  if (!is.list(col_types) && !is.character(col_types) || length(col_types) == 0L) {
    abort_argument("col_types",
                   "`col_types` must be NULL, \"datasus\" or a named list of column types")
  }
  names <- names(col_types)
  if (is.null(names)) names <- rep("", length(col_types))
  names[is.na(names)] <- ""
  unnamed <- !nzchar(names)
  asked$catalogue <- any(unnamed)
  # "datasus" whatever its case; otherwise the words say what was typed.
  catalogue <- vapply(col_types[unnamed], function(x) {
    is.character(x) && length(x) == 1L && !is.na(x) && tolower(x) == "datasus"
  }, NA)
  if (sum(unnamed) > 1L || !all(catalogue)) {
    typed <- vapply(col_types[unnamed], function(x) {
      if (is.character(x) && length(x) == 1L) return(encodeString(x, quote = "\""))
      if (is.atomic(x) && length(x) == 1L) format(x) else describe_type(x)
    }, "")
    abort_argument("col_types", sprintf(paste(
      "`col_types` must name each column it gives a type, but for one \"datasus\":",
      "it gives %s without a name"), paste(typed, collapse = ", ")))
  }
  named <- names[!unnamed]
  twice <- named[duplicated(tolower(named))]
  if (length(twice) > 0L) {
    abort_argument("col_types", sprintf("`col_types` names a column more than once: %s",
                                        paste(unique(twice), collapse = ", ")))
  }
  asked$columns <- stats::setNames(Map(col_choice, as.list(col_types)[!unnamed], named), named)
  asked
}

# The choices of each file, one list per file as long as its fields
# (`names`, one vector per file), NULL where a field is read as it is.  A
# name matches whatever its case, an exact match first, and must name a
# column of some file, unless not `strict` (a conversion matches each file
# alone, the names checked against all the files before); the catalogue's
# dates apply to the files whose names it reads and to those of their
# fields that it names, under the choices named by the caller.
match_col_types <- function(asked, names, files, strict = TRUE) {
  if (!asked$catalogue && length(asked$columns) == 0L) return(vector("list", length(files)))
  wanted <- names(asked$columns)
  at <- Map(match_names, list(wanted), names, files, "col_types")
  found <- Reduce(`|`, lapply(at, function(a) !is.na(a)), rep(FALSE, length(wanted)))
  if (strict && !all(found)) {
    abort("argument", sprintf("`col_types` names columns that are not in the data: %s",
                              paste(wanted[!found], collapse = ", ")),
          arg = "col_types", columns = wanted[!found])
  }
  lapply(seq_along(files), function(i) {
    choices <- vector("list", length(names[[i]]))
    if (asked$catalogue) {
      known <- datasus_col_types(files[i])
      hit <- match(toupper(names(known)), toupper(names[[i]]))
      choices[hit[!is.na(hit)]] <- known[!is.na(hit)]
    }
    own <- at[[i]]
    choices[own[!is.na(own)]] <- asked$columns[!is.na(own)]
    choices
  })
}

# "datasus", then each column named with its choice: "DTOBITO=Date %d%m%Y".
col_types_said <- function(asked) {
  if (is.null(asked)) return(character())
  said <- vapply(asked$columns, function(choice) {
    if (is.null(choice)) return("default")
    paste(c(choice$type, choice$format, if (length(choice$na)) paste0("na:", choice$na)),
          collapse = " ")
  }, "")
  c(if (asked$catalogue) "datasus", if (length(said)) paste0(names(asked$columns), "=", said))
}

# The types of columns read as `types` (named by column, as types.R names
# them) once `choices` (one for each, NULL: as read) have converted them.
chosen_types <- function(types, choices) {
  for (j in which(!vapply(choices, is.null, NA))) types[j] <- choices[[j]]$type
  types
}
