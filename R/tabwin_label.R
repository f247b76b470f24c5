# Labels for a data frame already read: the record text that the codes
# come from is rebuilt from the columns, as dBASE writes each type (text
# left-aligned, numbers right-aligned with their decimals, dates as
# YYYYMMDD), where the columns allow it; otherwise a classed error says
# why not.

#' Label codes with the agency's categories
#'
#' @description
#' Adds to a data frame read from a DBC or DBF file one column for each
#' variable of a tabulation package asked for: a factor of the agency's
#' categories for the codes of each record, by the conversion file or lookup
#' table of the variable.  The code columns stay as they are.
#' `tabwin_labels()` asks the same of a read, \code{read_dbc(file,
#' labels = tabwin_labels(tw, ...))}, which takes the codes from the records'
#' own bytes.
#' @details
#' The code of a record is the text of as many characters as the
#' conversion's codes have, from the variable's start in its field; it may
#' run across the fields after it, as the age bands do, whose three
#' characters are `COD_IDADE` and then `IDADE`.  The codes come
#' from the record's text, as the agency's program reads it, not from the
#' values in R: a number of the data frame is written back as dBASE writes
#' it, right-aligned in its field with its decimals, text left-aligned, a
#' date as `YYYYMMDD`, or, for a date read from a text field
#' (`col_types = "datasus"`), as the agency writes that field (SIM's
#' `DTOBITO` as `DDMMYYYY`).  Where a column cannot give back its field's text
#' (a column missing, changed to a factor, to fractions in a whole-number
#' field, or too wide for it), the call stops with
#' `veltrano.mirok_error_tabwin_data` or
#' `veltrano.mirok_error_tabwin_field`; a code that would run past the
#' end of the record stops it with `veltrano.mirok_error_tabwin_span`.
#' The text of a field that was padded by other means than dBASE's (a
#' number with zeros in front) is not known from the values alone.
#'
#' A conversion file's header gives the number of categories and the width
#' of the codes, and the flags `L` (codes compared as text) and
#' `F` (the codes are the upper limits of bands).  Each line is a
#' category: codes, comma lists and ranges (`1`, \code{2,3},
#' `401-404`, \code{A00-B99,}), a run of spaces for the blank code.
#' Where two lines match a code, the later wins.  Without `L`, codes
#' compare as numbers, blanks as zeros; with it, as text, byte by byte
#' whatever the locale.  A subtotal line, whose children point at it, is a
#' category of its own, taken by the codes that none of its children
#' takes.  A lookup table's key is its first field: the category is the
#' named column of the row whose key is the record's code, the later row
#' where two share it.
#'
#' The factor's levels are the categories in the conversion's order (the
#' order of their numbers, or the rows of a lookup table); two categories of
#' one label are one level.  Codes that no line matches are `NA`,
#' counted in one warning per variable, of class
#' `veltrano.mirok_warning_tabwin_unmatched`.  The work is done on the
#' distinct codes, then spread to the records.
#' @param data A data frame read from `file`, such as
#'   `read_dbc(file)` gives, with the columns the variables read.
#' @param tw A tabulation package, from [read_tabwin()].
#' @param labels The labels of the variables, as [tabwin_variables()]
#'   lists them; the names, where given, name the new columns
#'   (`c(sexo = "Sexo", faixa = "Faixa etária (5)")`), else the labels
#'   do.  A list may also hold variables of one's own, any field read by a
#'   conversion of the package ([tabwin_variable()]), which need no
#'   definition: `list(sexo = "Sexo", regiao = tabwin_variable("MUNIC_RES",
#'   "CNV/br_regsaud.cnv"))`.
#' @param file The DBC or DBF file that `data` was read from: its
#'   header gives the layout of the records.
#' @param def `NULL` to take the definition whose pattern matches the
#'   file's name (`RD*.DBC` for \file{RDAC2101.dbc}, the extension
#'   left out), or the name of a definition file of the package.
#' @param kind `NULL` for each label's variable, or `"L"`,
#'   `"C"`, `"S"` or `"X"` (one, or one per label) for its
#'   line of that kind, an alternative with a conversion of its own.
#' @return
#' `label_tabwin()`: `data`, with the new columns after its
#' own.  `tabwin_labels()`: the labels asked, for the argument
#' `labels` of [read_dbc()] and [dbc_to_parquet()],
#' which take the codes from the records as they read them.
#' @seealso
#' [read_tabwin()], [tabwin_variables()].
#' @keywords manip
#' @export
#' @examples
#' tw <- read_tabwin(system.file("extdata", "tabwin", package = "veltrano.mirok"))
#' example <- system.file("extdata", "example.dbc", package = "veltrano.mirok")
#' # the definition is chosen by the file's name (DO*.DBC), or named
#' asked <- tabwin_labels(tw, c(sexo = "Sexo", causa = "Causa b\u00e1sica (CID10)"),
#'                        def = "OBITO.DEF")
#' deaths <- read_dbc(example, labels = asked)
#' table(deaths$causa, deaths$sexo)[1:4, ]
#' # the same for a data frame already read
#' deaths <- label_tabwin(read_dbc(example), tw, c(faixa = "Faixa et\u00e1ria"), example,
#'                        def = "OBITO.DEF")
#' table(deaths$faixa)
#' \dontrun{
#' tw <- read_tabwin("TAB_SIH.zip")
#' rd <- read_dbc("RDAC2101.dbc")
#' rd <- label_tabwin(rd, tw, c(sexo = "Sexo", faixa = "Faixa etária (5)"),
#'                    "RDAC2101.dbc")
#' table(rd$faixa, rd$sexo)
#' }
label_tabwin <- function(data, tw, labels, file, def = NULL, kind = NULL) {
  mark_call()
  if (!is.data.frame(data)) abort_argument("data", "`data` must be a data frame")
  check_tabwin(tw)
  check_string(file, "file", "`file` must be the path of the DBC or DBF file the data were read from",
               empty = TRUE)
  info <- dbc_info(file)
  info$fields$date <- date_formats(file, info$fields$name)
  asked <- resolve_variables(tw, file, labels, def, kind)
  d <- asked$definition
  chosen <- asked$chosen
  texts <- new.env(parent = emptyenv())
  for (i in seq_len(nrow(chosen))) {
    entry <- chosen[i, ]
    conv <- tabwin_conversion(tw, d, entry)
    span <- code_span(info$fields, entry, conv, file)
    codes <- frame_codes(data, info$fields, span, file, texts, entry)
    data[[entry$name]] <- label_factor(conv, codes$index, codes$codes, entry, entry$name, file)
  }
  data
}

# The distinct codes of a span rebuilt from the columns, and each row's
# index among them.  The text of each field is made once a call.
frame_codes <- function(data, fields, span, file, texts, entry) {
  parts <- lapply(span$fields, function(j) {
    key <- fields$name[j]
    if (is.null(texts[[key]])) assign(key, field_text(data, fields[j, ], file, entry), envir = texts)
    texts[[key]]
  })
  if (length(parts) == 1L) {
    index <- parts[[1L]]$index
    text <- parts[[1L]]$text
  } else {
    combined <- Reduce(function(a, b) (a - 1) * length(b$text) + b$index,
                       parts[-1L], as.numeric(parts[[1L]]$index))
    u <- unique(combined)
    index <- match(combined, u)
    text <- ""
    for (k in rev(seq_along(parts))) {
      n <- length(parts[[k]]$text)
      text <- paste0(parts[[k]]$text[(u - 1) %% n + 1], text)
      u <- (u - 1) %/% n + 1
    }
  }
  from <- span$from - span$offset[1L] + 1L
  list(index = index, codes = substr(text, from, from + span$to - span$from))
}

# One field's text as dBASE writes it, for the distinct values of its
# column: list(index, text).
field_text <- function(data, field, file, entry) {
  at <- match(field$name, names(data))
  if (is.na(at)) at <- match(toupper(field$name), toupper(names(data)))
  if (is.na(at)) {
    abort_tabwin("field", file, sprintf(
      "has the field %s, which the variable \"%s\" reads, and the data have no column of it",
      field$name, entry$label), field = field$name, variable = entry$label)
  }
  x <- data[[at]]
  u <- unique(x)
  text <- format_field(u, field)
  if (is.null(text)) {
    abort_tabwin("data", file, sprintf(paste(
      "has the %s field %s (%d characters), and its column in the data, of class %s, cannot",
      "give back its text exactly: read the file with labels, or keep the column as read"),
      field$type, field$name, field$length, class(x)[1L]), field = field$name)
  }
  list(index = match(x, u), text = text)
}

# The text of values as a field of the header holds them, NULL where it
# cannot be known: a type that is not the field's, or values too wide.
format_field <- function(u, field) {
  width <- field$length
  blank <- is.na(u)
  text <- switch(field$type,
    C = if (inherits(u, "Date")) {
      pad(format(u, field$date %|% "%Y%m%d"), width, left = FALSE)
    } else if (is.character(u)) {
      latin <- iconv(u, "UTF-8", "latin1")
      if (anyNA(latin[!blank])) return(NULL)
      pad(ifelse(blank, "", u), width, left = FALSE)
    },
    N = , F = if (inherits(u, "Date")) {
      pad(format(u, field$date %|% "%Y%m%d"), width, left = TRUE)
    } else if (is.numeric(u) && (field$decimals > 0L || all(u[!blank] == round(u[!blank])))) {
      formatC(ifelse(blank, 0, u), width = width, format = "f", digits = field$decimals)
    } else if (is.character(u)) {
      pad(ifelse(blank, "", trimws(u)), width, left = TRUE)
    },
    D = if (inherits(u, "Date")) format(u, "%Y%m%d")
        else if (is.character(u) && all(nchar(u[!blank]) == 8L)) u,
    NULL)
  if (is.null(text)) return(NULL)
  text[blank] <- strrep(" ", width)
  if (any(nchar(text) != width)) return(NULL)
  text
}

# The format each field's dates are written in, for a column of dates
# read from a text or number field (col_types): the catalogue's for the
# file's system (SIM's "%d%m%Y"), else YYYYMMDD.
date_formats <- function(file, fields) {
  known <- datasus_col_types(file)
  at <- match(toupper(fields), toupper(names(known)))
  vapply(at, function(i) if (is.na(i)) "%Y%m%d" else known[[i]]$format, "")
}

pad <- function(x, width, left) {
  fill <- strrep(" ", pmax(0L, width - nchar(x)))
  if (left) paste0(fill, x) else paste0(x, fill)
}
