# The conversion of a variable's line, read when first asked and kept in
# the TabWin object's store of conversions, `tw$conversions`
# (tabwin_conversion()): a conversion file
# (read_cnv(), R/tabwin_cnv.R) or a lookup table (read_lookup()).  Both
# give the same list, which R/tabwin_apply.R applies to codes.

# The conversion of one line of definition `d`, read when first asked.
tabwin_conversion <- function(tw, d, entry) {
  if (isTRUE(entry$own)) return(own_conversion(tw, entry))
  path <- resolve_file(tw, d$file, entry$conversion)
  if (is.na(path)) {
    abort_tabwin("missing", file.path(tw$path, d$file), sprintf(
      "names %s, which the package does not hold, line %d: \"%s\"",
      entry$conversion, entry$number, entry$text %|% ""),
      conversion = entry$conversion, line = entry$text %|% NA_character_)
  }
  key <- paste(path, entry$column %|% "", sep = "\r")
  conv <- tw$conversions[[key]]
  if (is.null(conv)) {
    full <- file.path(tw$root, path)
    name <- file.path(tw$path, path)
    conv <- if (entry$type == "dbf") read_lookup(full, name, entry, file.path(tw$path, d$file))
            else read_cnv(full, name)
    assign(key, conv, envir = tw$conversions)
  }
  conv
}

# A lookup table: the record's code is its first field, as wide; the
# category the column named.  Later rows win over earlier ones with the
# same key, as later lines do in a conversion file.  The agency's tables
# are small plain DBF files in Latin-1, which foreign reads as they are.
read_lookup <- function(full, path, entry, def) {
  info <- dbc_info(full)
  # foreign says so when it names a field that has no name (TB_FORMA.DBF
  # has some): the names come from the header here.
  read <- function() suppressMessages(foreign::read.dbf(full, as.is = TRUE))
  table <- tryCatch(read(), warning = function(w) suppressWarnings(read()), error = function(e) {
    abort_tabwin("unreadable", path, sprintf("cannot be read as a table: %s", conditionMessage(e)))
  })
  table[] <- lapply(table, function(x) if (is.character(x)) latin1_utf8(x) else x)
  names(table) <- toupper(info$fields$name)
  column <- match(toupper(entry$column), names(table))
  if (is.na(column)) {
    abort_tabwin("field", def, sprintf(
      "names the column %s of %s, which it does not have, line %d: \"%s\"",
      entry$column, path, entry$number, entry$text %|% ""), line = entry$text %|% NA_character_)
  }
  key <- table[[1L]]
  f <- info$fields[1L, ]
  key <- if (is.numeric(key)) formatC(key, format = "f", digits = f$decimals) else as.character(key)
  label <- as.character(table[[column]])
  keep <- !is.na(key) & !is.na(label)
  key <- trimws(key[keep])
  label <- trimws(label[keep])
  levels <- unique(label)
  list(kind = "dbf", file = path, width = f$length, text = TRUE, bands = FALSE,
       levels = levels, keys = key, level = match(label, levels))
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
