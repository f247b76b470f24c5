# Labels for a data frame already read: the record text that the codes
# come from is rebuilt from the columns, as dBASE writes each type (text
# left-aligned, numbers right-aligned with their decimals, dates as
# YYYYMMDD), where the columns allow it; otherwise a classed error says
# why not.

label_tabwin <- function(data, tw, labels, file, def = NULL, kind = NULL) {
  if (!is.data.frame(data)) abort_argument("data", "`data` must be a data frame")
  check_tabwin(tw)
  if (!is.character(file) || length(file) != 1L || is.na(file)) {
    abort_argument("file", "`file` must be the path of the DBC or DBF file the data were read from")
  }
  info <- dbc_info(file)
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
    C = if (is.character(u)) {
      latin <- iconv(u, "UTF-8", "latin1")
      if (anyNA(latin[!blank])) return(NULL)
      pad(ifelse(blank, "", u), width, left = FALSE)
    },
    N = , F = if (is.numeric(u) && (field$decimals > 0L || all(u[!blank] == round(u[!blank])))) {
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

pad <- function(x, width, left) {
  fill <- strrep(" ", pmax(0L, width - nchar(x)))
  if (left) paste0(fill, x) else paste0(x, fill)
}
