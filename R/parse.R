# foreign's parse of a slice (slices.R), its columns taken at once and text
# converted to UTF-8 by the encodings found for the whole table
# (`encodings`).  Its
# warnings are held in the table's store (held_warnings()), with the count
# of bad logical values and of strings not valid in their encoding, for
# each column.
parse_slice <- function(tab, slice, encodings) {
  held <- tab$held
  logical <- tab$layout$logical
  table <- held$hold(foreign_dbf(slice$path, tab$file, length(logical) > 0L))
  columns <- unclass(table)[seq_along(tab$names)]
  rm(table)
  for (j in logical) held$logical(tab$names[j], slice$bad[j])
  for (j in which(!is.na(encodings))) {
    if (is.character(columns[[j]])) {
      utf8 <- iconv(columns[[j]], encodings[[j]], "UTF-8")
      held$lost(tab$names[j], sum(is.na(utf8)) - sum(is.na(columns[[j]])), encodings[[j]])
      columns[[j]] <- utf8
    }
  }
  names(columns) <- tab$names
  data_frame(columns, slice$rows)
}

# foreign's parse.  Its own warnings, raised by the parse itself, are about
# values of logical fields; they are dropped when `logical_counted`, the
# values having been counted for each column.  Its errors become the
# package's, naming the file.
foreign_dbf <- function(path, file, logical_counted) {
  tryCatch(withCallingHandlers(
    foreign::read.dbf(path, as.is = TRUE),
    warning = function(w) {
      call <- conditionCall(w)
      if (logical_counted && is.call(call) && identical(call[[1L]], quote(foreign::read.dbf))) {
        invokeRestart("muffleWarning")
      }
    }),
    error = function(e) {
      abort("parse", paste0(file, ": ", trimws(conditionMessage(e))), file = file,
            reason = trimws(conditionMessage(e)))
    })
}

data_frame <- function(columns, rows) {
  structure(columns, class = "data.frame", row.names = .set_row_names(as.integer(rows)))
}
