# A TabWin package: the folder (or ZIP) of definition files (.DEF),
# conversion files (.CNV) and lookup tables (.DBF) that the agency's
# tabulation program reads.  read_tabwin() lists its files and parses its
# definitions; conversions are read when first used (tabwin_conversion())
# and kept in the object's store of conversions, `conversions`, an
# environment.
#
# A definition file holds one entry a line, its kind in the first
# character:
#   ;        a comment, the first one the title
#   A        the pattern of the data files it describes (ADADOS\RD*.DBC)
#   ?        a help file
#   I        a quantity that can be summed: label, field
#   L C S X  a categorical variable (offered as rows, columns, selections
#            or all three): label, field, start, conversion; or label,
#            field, column, lookup table (a .DBF)
# Other kinds are skipped.  A label on several lines is one variable: its
# L or X line where it has one, else its first; the other lines are its
# alternatives, chosen by kind.

#' Read the agency's tabulation files
#'
#' @description
#' The agency publishes, for each system, the files its own tabulation
#' program reads: definition files (\file{.DEF}), one for each kind of data
#' file, which list the variables that can be tabulated; conversion files
#' (\file{CNV/*.CNV}), which map codes to categories; and lookup tables
#' (\file{DBF/*.DBF}), such as hospital names by CNES code.
#' `read_tabwin()` reads such a package, from its folder or from its
#' ZIP file; `tabwin_variables()` lists its variables.  Labels for data
#' are given by [label_tabwin()].
#' @details
#' A ZIP file is unpacked whole into a temporary folder, kept while the
#' object lives, and each member is checked against the size and the CRC-32
#' that the archive records for it: a package damaged in transit is refused
#' (`veltrano.mirok_error_tabwin_damaged`), never half read.
#'
#' File names in the definitions use backslashes and any case
#' (\code{CNV\\br_municip.cnv}); they are found whatever their case, beside
#' the definition file or anywhere in the package.  Conversions are read
#' when first used, and kept in the object.
#'
#' A definition file holds one entry a line, its kind in the first
#' character: \code{;} a comment (the first one is the title), `A` the
#' pattern of the data files it describes (\code{ADADOS\\RD*.DBC}),
#' \code{?} a help file, `I` a quantity that can be summed, and
#' `L`, `C`, `S`, `X` a categorical variable offered as
#' rows, columns, selections, or all three.  Lines of other kinds are
#' skipped.  A categorical line gives a label, a field, the character of the
#' field where the code starts and a conversion file
#' (\code{XSexo, SEXO, 1, CNV\\SEXO.CNV}), or a field, the column of a lookup
#' table that holds the category and the table
#' (\code{LHospital BR (CNES), CNES, NOMEFANT, DBF\\TCNESBR.DBF}), whose
#' first field is the key.
#'
#' One label often stands on several lines, of different kinds, each with
#' its own conversion.  The label's variable is its `L` or `X` line
#' where it has one, else its first line; the other lines are its
#' alternatives, which `all = TRUE` lists and [label_tabwin()]
#' chooses by `kind`.
#'
#' A package may hold conversions alone, with no definition, as the
#' agency's territorial ones do ([datasus_territory()]): `tabwin_variables()`
#' then lists its conversion files and lookup tables, each for
#' [tabwin_variable()], which labels any field with one.
#'
#' A web page or other text in place of a ZIP file (a server's error page
#' saved under its name) is refused as such, its first line quoted
#' (`veltrano.mirok_error_tabwin_not_zip`).  A conversion line whose codes
#' stand in the label's columns (after a tab, or shifted) is refused with
#' the line quoted (`veltrano.mirok_error_tabwin_codes`), never read into a
#' category's name.
#' @param path The folder of a tabulation package, or its ZIP file.
#' @param tw,x A package read by `read_tabwin()`.
#' @param def `NULL` for every definition file of the package, or the
#'   names of some (`"RD2008.DEF"`, whatever their case).
#' @param all `FALSE` (the default) for one row per variable;
#'   `TRUE` for one row per line of the definitions, the
#'   alternatives too.
#' @param ... Ignored.
#' @return
#' `read_tabwin()`: an object of class `"tabwin"`: a list with the
#' `path` given, the `files` of the package and its
#' `definitions`, each with its `file`, `title`,
#' `patterns`, `quantities`, `lines` and `variables`.
#'
#' `tabwin_variables()`: a data frame with one row per variable (or per
#' line, with `all = TRUE`): `definition` (the file), `kind`
#' and `chosen` (with `all = TRUE`: the line's kind, and whether it
#' is the label's variable), `kinds` (the kinds of all the label's
#' lines, such as `"LCS"`), `label`, `field`, `start`,
#' `type` (`"cnv"` for a conversion file, `"dbf"` for a lookup
#' table), `conversion` (the file as the definition names it),
#' `column` (a lookup table's column), `categories` (their number;
#' `NA` where the conversion is not in the package or cannot be read),
#' and, with `all = TRUE`, `note`: what was made of a line that
#' does not hold to the form (a start that is not a number, items after the
#' fourth, a line too short, which is skipped).  For a package with no
#' definition: one row per conversion, `conversion` (its path in the
#' package), `type`, `label` (its file name without the extension, the
#' name of the column it makes), `width` (of its codes), `column` (the
#' column of a lookup table that gives the labels, its second) and
#' `categories`.
#' @seealso
#' [label_tabwin()]; [`veltrano.mirok-conditions`]
#'   for the classes of the errors.
#' @keywords file
#' @export
#' @examples
#' # a small package shipped with this one, describing example.dbc
#' tw <- read_tabwin(system.file("extdata", "tabwin", package = "veltrano.mirok"))
#' tw
#' tabwin_variables(tw)
#' \dontrun{
#' tw <- read_tabwin("TAB_SIH.zip")
#' vars <- tabwin_variables(tw, "RD2008.DEF")
#' vars[vars$field == "SEXO", ]
#' }
read_tabwin <- function(path) {
  mark_call()
  check_string(path, "path", "`path` must be the path of one folder or ZIP file")
  path <- path.expand(path)
  if (!file.exists(path)) abort_tabwin("unreadable", path, "does not exist")
  # Absolute, for the daemons of a conversion, which may work elsewhere.
  root <- normalizePath(path, mustWork = TRUE)
  conversions <- new.env(parent = emptyenv())
  if (!dir.exists(path)) {
    root <- unpack_tabwin(path)
    reg.finalizer(conversions, function(e) unlink(root, recursive = TRUE), onexit = TRUE)
  }
  files <- list.files(root, recursive = TRUE, all.files = TRUE, no.. = TRUE)
  files <- data.frame(path = files, key = tolower(files), stringsAsFactors = FALSE)
  defs <- files$path[grepl("\\.def$", files$key)]
  tw <- structure(list(path = path, root = root, files = files, definitions = NULL,
                       conversions = conversions), class = "tabwin")
  tw$definitions <- stats::setNames(lapply(defs, function(d) read_def(tw, d)), defs)
  tw
}

# One definition file, parsed.
read_def <- function(tw, def) {
  lines <- read_latin1_lines(file.path(tw$root, def))
  kind <- toupper(substr(lines, 1L, 1L))
  rest <- substring(lines, 2L)
  comments <- trimws(rest[kind == ";"])
  entries <- def_entries(rest, kind)
  entries$number <- seq_along(lines)[entries$at]
  entries$text <- lines[entries$at]
  entries$at <- NULL
  list(file = def,
       title = if (length(comments)) comments[1L] else NA_character_,
       patterns = trimws(rest[kind == "A"]),
       quantities = def_quantities(rest[kind == "I"]),
       lines = entries,
       variables = def_variables(entries))
}

def_quantities <- function(rest) {
  parts <- strsplit(rest, ",", fixed = TRUE)
  data.frame(label = trimws(vapply(parts, `[`, "", 1L)),
             field = trimws(vapply(parts, `[`, "", 2L)), stringsAsFactors = FALSE)
}

# The categorical lines: label, field, start, and the conversion (a CNV
# file) or the lookup table and its column (a DBF file).  A line with
# fewer than four items is skipped, with its reason in `note`.
def_entries <- function(rest, kind) {
  at <- which(kind %in% c("L", "C", "S", "X"))
  split <- strsplit(rest[at], ",", fixed = TRUE)
  n <- lengths(split)
  items <- trimws(unlist(split, use.names = FALSE))
  starts <- cumsum(n) - n
  item <- function(k) ifelse(n >= k, items[starts + k], NA_character_)
  parts <- split
  conversion <- item(4L)
  lookup <- grepl("\\.dbf$", conversion, ignore.case = TRUE)
  third <- item(3L)
  start <- suppressWarnings(as.integer(third))
  note <- rep(NA_character_, length(at))
  note[!lookup & is.na(start) & !is.na(third)] <- "its start is not a number: 1 is taken"
  extra <- lengths(parts) > 4L
  note[extra] <- "items after the fourth are left out"
  short <- lengths(parts) < 4L | !nzchar(conversion %|% "")
  note[short] <- "fewer than four items: skipped"
  data.frame(at = at, kind = kind[at], label = item(1L), field = toupper(item(2L)),
             start = ifelse(lookup | is.na(start), 1L, start),
             type = ifelse(short, NA_character_, ifelse(lookup, "dbf", "cnv")),
             conversion = conversion, column = ifelse(lookup, toupper(third), NA_character_),
             note = note, stringsAsFactors = FALSE)
}

# One variable per label: its L or X line where it has one, else its first.
def_variables <- function(entries) {
  entries <- entries[!is.na(entries$type), , drop = FALSE]
  first_lx <- !duplicated(entries$label[entries$kind %in% c("L", "X")])
  lx <- which(entries$kind %in% c("L", "X"))[first_lx]
  other <- which(!duplicated(entries$label) & !entries$label %in% entries$label[lx])
  chosen <- sort(c(lx, other))
  kinds <- vapply(entries$label[chosen], function(l) {
    paste(unique(entries$kind[entries$label == l]), collapse = "")
  }, "", USE.NAMES = FALSE)
  out <- entries[chosen, c("label", "kind", "field", "start", "type", "conversion", "column",
                           "number"), drop = FALSE]
  out$kinds <- kinds
  rownames(out) <- NULL
  out
}

# The path of a file that a definition names: backslashes and any case,
# looked for beside the definition, then anywhere in the TabWin package.
resolve_file <- function(tw, def, name) {
  key <- tolower(gsub("\\\\", "/", name))
  key <- sub("^/+", "", key)
  near <- tolower(file.path(dirname(def), key))
  if (dirname(def) == ".") near <- key
  at <- match(near, tw$files$key)
  if (is.na(at)) at <- match(key, tw$files$key)
  if (is.na(at)) at <- which(endsWith(tw$files$key, paste0("/", key)))[1L]
  if (is.na(at)) return(NA_character_)
  tw$files$path[at]
}

#' @rdname read_tabwin
#' @export
print.tabwin <- function(x, ...) {
  cat(sprintf("<tabwin package> %s: %d files, %d definitions\n", x$path, nrow(x$files),
              length(x$definitions)))
  for (d in x$definitions) {
    cat(sprintf("  %s (%s): %d variables, %s\n", d$file, paste(d$patterns, collapse = " "),
                nrow(d$variables), d$title %|% ""))
  }
  invisible(x)
}
