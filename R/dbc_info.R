#' Describe a DBC file from its header
#'
#' @description
#' Reads the uncompressed dBASE header at the start of a DBC file (or of a
#' DBF file) without decoding anything: how many records the table holds and
#' which fields they have.  Given several files, it gives one row of a data
#' frame for each.
#' @param file Path to one DBC or DBF file, or a character vector of several
#'   paths.
#' @param encoding The encoding of the field names, converted from it to
#'   UTF-8: `"auto"` (the default) tells Latin-1 from code page 850
#'   by their bytes, as [read_dbc()] does (see its section
#'   \sQuote{Encodings}); an encoding name such as `"latin1"` is
#'   used as given; `NULL` leaves their bytes as they are.
#' @return
#' For one file, a list with
#' \item{version}{the first byte of the header, as an integer.}
#' \item{updated}{the date of the last update, a `Date`.}
#' \item{records}{the number of records, deleted ones included.}
#' \item{header_length}{the length of the header in bytes.}
#' \item{record_length}{the length of one record in bytes, its deletion flag
#'   included.}
#' \item{fields}{a data frame with one row per field: `name`,
#'   `type` (a dBASE type letter such as `"C"` for text or
#'   `"N"` for numbers), `length` in bytes and `decimals`.}
#' \item{checksum}{the four bytes behind the header of a DBC file, which
#'   hold the CRC-32 of the table it decodes to, as 8 hex digits such as
#'   `"2a1957cb"` (`"00000000"` where none was stored); `NA`
#'   for a plain DBF file, which has none. [dbc_check()] verifies
#'   it.}
#' For several files, a data frame with one row per file and the columns
#' `file` (the path as given, with a leading \code{~} expanded),
#' `records`, `fields` (the number of fields), `header_length`,
#' `record_length`, `updated`, `version` and
#' `checksum`, as above.
#'
#' A file too short to hold its header, or whose field descriptors do not fit
#' in the header length or in the record length, is an error naming the file.
#' @seealso
#' [read_dbc()] to read the table.
#' @export
#' @examples
#' file <- system.file("extdata", "example.dbc", package = "veltrano.mirok")
#' info <- dbc_info(file)
#' info$records
#' info$fields
#'
#' # the names as stored, unconverted
#' dbc_info(file, encoding = NULL)$fields$name
#'
#' # Several files, one row each.
#' dbc_info(c(file, file))
dbc_info <- function(file, encoding = "auto") {
  mark_call()
  # Several files: one row each.
  if (is.character(file) && length(file) > 1L) {
    return(dbc_info_table(file, encoding))
  }
  # One path or several: anything else is refused as not file paths (a
  # list, as not a single path).
  file <- check_input_paths(file, "file", single = is.list(file))
  check_encoding(encoding)
  info <- read_header(file)
  info$fields$name <- utf8_names(file, info, encoding)
  info[c("version", "updated", "records", "header_length", "record_length", "fields",
         "checksum")]
}

# What dbc_info() says of one file, less the fields, as one row per file.
dbc_info_table <- function(file, encoding) {
  file <- check_input_paths(file, "file")
  check_encoding(encoding)
  headers <- lapply(file, read_header)
  item <- function(name, type) vapply(headers, `[[`, type, name)
  data.frame(
    file = file,
    records = item("records", 0),
    fields = vapply(headers, function(h) nrow(h$fields), 0L),
    header_length = item("header_length", 0L),
    record_length = item("record_length", 0L),
    updated = do.call(c, lapply(headers, `[[`, "updated")),
    version = item("version", 0L),
    checksum = item("checksum", ""),
    stringsAsFactors = FALSE
  )
}
