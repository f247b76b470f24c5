# foreign's parse of a slice's cut file, its columns taken at once and text
# converted to UTF-8 by the encodings found.  Its warnings are held in the
# table (table_warnings()), with the count of strings not valid in their
# encoding, for each column.
parse_slice <- function(tab, slice) {
  table <- hold_warnings(tab, foreign_dbf(slice$path, tab$file, length(tab$layout$logical) > 0L))
  tab$parsed <- tab$parsed + 1
  columns <- unclass(table)[seq_along(tab$names)]
  rm(table)
  for (j in which(!is.na(tab$encodings))) {
    if (is.character(columns[[j]])) {
      utf8 <- iconv(columns[[j]], tab$encodings[[j]], "UTF-8")
      tab$lost[j] <- tab$lost[j] + sum(is.na(utf8)) - sum(is.na(columns[[j]]))
      columns[[j]] <- utf8
    }
  }
  names(columns) <- tab$names
  data_frame(columns, slice$rows)
}

# foreign's parse; its warnings about logical fields are dropped when
# `logical_counted`, the values having been counted for each column.
foreign_dbf <- function(path, file, logical_counted) {
  in_file(file, withCallingHandlers(
    foreign::read.dbf(path, as.is = TRUE),
    warning = function(w) {
      if (logical_counted && grepl("found in logical field", conditionMessage(w), fixed = TRUE)) {
        invokeRestart("muffleWarning")
      }
    }))
}

in_file <- function(file, expr) {
  tryCatch(expr, error = function(e) {
    stop(paste0(file, ": ", trimws(conditionMessage(e))), call. = FALSE)
  })
}

data_frame <- function(columns, rows) {
  structure(columns, class = "data.frame", row.names = .set_row_names(as.integer(rows)))
}

# Runs `expr`, its warnings held back in the environment `held`, counted
# by message: a table holds those of all its slices, to give each once
# (give_warnings()), naming the file, with a count when it came more than
# once.
hold_warnings <- function(held, expr) {
  withCallingHandlers(expr, warning = function(w) {
    message <- trimws(conditionMessage(w))
    i <- match(message, held$messages)
    if (is.na(i)) {
      held$messages <- c(held$messages, message)
      held$times <- c(held$times, 1L)
    } else {
      held$times[i] <- held$times[i] + 1L
    }
    invokeRestart("muffleWarning")
  })
}

# The warnings `held`, each message once, and no more of them after.
give_warnings <- function(held, file) {
  messages <- held$messages
  times <- held$times
  held$messages <- held$times <- NULL
  for (i in seq_along(messages)) {
    warning(sprintf("%s: %s%s", file, messages[i],
                    if (times[i] > 1L) sprintf(" (%d times)", times[i]) else ""),
            call. = FALSE)
  }
}
