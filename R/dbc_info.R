# dbc_info(): the header of a DBC or DBF file, or a row for each file.

dbc_info <- function(file, encoding = "auto") {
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
