# Where an output came from, kept in its Parquet footer as key-value
# metadata, every key under the prefix "veltrano.mirok.":
#
#   package, version      the package that wrote it
#   source.name           the input's file name, without its folder
#   source.size           its size in bytes
#   source.checksum       the CRC-32 stored in a DBC file, 8 hex digits;
#   source.mtime          or, for a source without one (a plain DBF, or a
#                         DBC file that stores 00000000), its modification
#                         time in UTC
#   decoded.size          bytes of the DBF read (the decoding, or the file)
#   decoded.records       records read, deleted ones included
#   col_select, encoding  as the call asked them, in JSON
#   encodings             the encoding chosen for each text column, in JSON
#   verified              "true" when the decoding was checked against the
#                         stored checksum
#   types                 the types asked: "archive", "file" or "text"
#   col_types             the column types asked, in JSON, an array of
#                         "datasus" and "NAME=type format" (col_types_said())
#   partition.system, partition.uf, partition.year, partition.month
#                         the values of the partition folders the output
#                         is in, those asked, read from the input's name
#   column.types          the type of each column written, in JSON: its
#                         first R class ("character", "integer", "numeric",
#                         "Date", "logical")
#   decoded.types         the type of each column as the source alone gives
#                         it, before the archive's types; the types of an
#                         archive are made of these (R/convert_archive.R)
#   labels                the label columns asked (label_signature()): for
#                         each, its label, kind, conversion and the CRC-32
#                         of the conversion's file, in JSON
#
# A rerun compares the footer of an existing output with what it would
# write (up_to_date()) and converts only what differs.

provenance_prefix <- "veltrano.mirok."

# The keys that say what an output was made from and how: the source's
# identity and the settings as asked, with the package that made it.
# `shape` adds the types asked and the partition values (shape_keys()).
identity_keys <- function(input, checksum, size, col_select, encoding, shape = NULL) {
  keys <- c(package = "veltrano.mirok",
            version = as.character(utils::packageVersion("veltrano.mirok")),
            source.name = basename(input),
            source.size = format_count(size))
  if (is.na(checksum) || checksum == "00000000") {
    keys[["source.mtime"]] <- format(file.mtime(input), "%Y-%m-%dT%H:%M:%OS6Z", tz = "UTC")
  } else {
    keys[["source.checksum"]] <- checksum
  }
  c(keys, col_select = json_value(col_select, array = TRUE),
    encoding = json_value(encoding), shape_keys(input, shape))
}

# The keys of the types asked and of the partition folders of the output
# of `input`: `shape` is list(types, partition, col_types), as
# dbc_to_parquet() takes them, and may hold the partition `values` of the
# call's files, read once for all (rows named by the files' names, which
# alone decide them).
shape_keys <- function(input, shape) {
  if (is.null(shape)) return(character())
  values <- if (is.null(shape$values)) partition_values(input, shape$partition)
            else shape$values[basename(input), , drop = FALSE]
  c(types = shape$types,
    col_types = json_value(col_types_said(shape$col_types), array = TRUE),
    if (length(values)) stats::setNames(values[1L, ], paste0("partition.", colnames(values))),
    if (!is.null(shape$labels)) c(labels = labels_key(label_signature(shape$labels, input))))
}

labels_key <- function(signature) {
  if (anyNA(signature)) NA_character_ else json_object(names(signature), signature)
}

# Everything an output records: its identity, then what the conversion of
# the open table `tab` found.
provenance_keys <- function(identity, tab, verify) {
  text <- tab$header$fields$type[tab$fields] == "C"
  c(identity,
    decoded.size = format_count(tab$size),
    decoded.records = format_count(tab$last),
    encodings = json_object(tab$names[text], tab$encodings[text]),
    verified = if (verify && tab$decoded && "source.checksum" %in% names(identity)) "true"
               else "false")
}

# TRUE when the output of `input` is a Parquet file that this package, at
# this version, made from the source as it is now, with the settings
# asked.  Only the headers are read, by the caller, once for the round:
# the input's (`header`, read_input_header(); NULL when it failed) and the
# output's footer (`have`, output_provenance(); NULL when there is no such
# file, or it is not Parquet, or not this package's).  Any doubt is FALSE.
up_to_date <- function(input, header, have, col_select, encoding, verify, shape = NULL) {
  if (is.null(header)) return(FALSE)
  want <- identity_keys(input, header$checksum, header$kind$size, col_select, encoding, shape)
  if (is.null(have) || !all(names(want) %in% names(have))) return(FALSE)
  # An output with label columns is not what a call without labels makes.
  if ("labels" %in% names(have) && !"labels" %in% names(want)) return(FALSE)
  # An output converted without the check is not what a call with it makes.
  checked <- !verify || !"source.checksum" %in% names(want) ||
    identical(unname(have["verified"]), "true")
  identical(unname(have[names(want)]), unname(want)) && checked
}

# The package's keys in the footer of the Parquet file `path`, without
# their prefix; NULL when it is no Parquet file.
output_provenance <- function(path) {
  kv <- tryCatch(parquet_key_values(path), error = function(e) NULL)
  if (is.null(kv)) return(NULL)
  ours <- startsWith(names(kv), provenance_prefix)
  stats::setNames(kv[ours], substring(names(kv)[ours], nchar(provenance_prefix) + 1L))
}

format_count <- function(x) format(x, scientific = FALSE, trim = TRUE)

# JSON, enough for the settings: NULL, strings and numbers; `array` for a
# vector that stays an array at length one.
json_value <- function(x, array = FALSE) {
  if (is.null(x)) return("null")
  items <- if (is.character(x)) json_string(x) else sprintf("%.15g", x)
  if (array || length(items) != 1L) paste0("[", paste(items, collapse = ","), "]") else items
}

json_object <- function(names, values) {
  values <- ifelse(is.na(values), "null", json_string(values))
  paste0("{", paste0(json_string(names), ":", values, collapse = ","), "}")
}

json_string <- function(x) {
  x <- enc2utf8(x)
  x <- gsub("\\", "\\\\", x, fixed = TRUE)
  x <- gsub("\"", "\\\"", x, fixed = TRUE)
  controls <- function(s) {
    codes <- utf8ToInt(s)
    paste(ifelse(codes < 32L, sprintf("\\u%04x", codes), vapply(codes, intToUtf8, "")),
          collapse = "")
  }
  odd <- grepl("[\001-\037]", x)
  x[odd] <- vapply(x[odd], controls, "")
  paste0("\"", x, "\"")
}

# The JSON object that json_object() writes, of strings only, as a named
# character vector.
json_object_read <- function(text) {
  if (length(text) != 1L || is.na(text)) return(NULL)
  found <- regmatches(text, gregexpr('"(?:[^"\\\\]|\\\\.)*"', text, perl = TRUE))[[1L]]
  strings <- substring(found, 2L, nchar(found) - 1L)
  escaped <- grepl("\\", strings, fixed = TRUE)
  strings[escaped] <- vapply(strings[escaped], json_unescape, "", USE.NAMES = FALSE)
  if (length(strings) %% 2L != 0L) return(NULL)
  at <- seq(1L, by = 2L, length.out = length(strings) %/% 2L)
  stats::setNames(strings[at + 1L], strings[at])
}

json_unescape <- function(s) {
  escapes <- gregexpr("\\\\(u[0-9a-fA-F]{4}|.)", s, perl = TRUE)
  regmatches(s, escapes) <- list(vapply(regmatches(s, escapes)[[1L]], function(e) {
    if (startsWith(e, "\\u")) intToUtf8(strtoi(substring(e, 3L), 16L)) else substring(e, 2L)
  }, "", USE.NAMES = FALSE))
  enc2utf8(s)
}
