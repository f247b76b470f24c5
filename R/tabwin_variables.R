# The variables of a tabulation package, and their conversions, read once
# and kept in the package's cache.

tabwin_variables <- function(tw, def = NULL, all = FALSE) {
  check_tabwin(tw)
  check_flag(all, "all")
  defs <- pick_definitions(tw, def)
  # A package of conversions alone: its conversions, for tabwin_variable().
  if (!length(tw$definitions)) return(package_conversions(tw))
  rows <- lapply(defs, function(d) {
    if (all) {
      v <- d$lines
      v$chosen <- v$number %in% d$variables$number
      v$kinds <- vapply(v$label, function(l) paste(unique(v$kind[v$label == l]), collapse = ""), "")
    } else {
      v <- d$variables
    }
    v$definition <- rep(d$file, nrow(v))
    v$categories <- vapply(seq_len(nrow(v)), function(i) conversion_size(tw, d, v[i, ]), 0L)
    v
  })
  out <- do.call(rbind, rows)
  if (is.null(out)) out <- data.frame(definition = character(), kinds = character())
  keep <- c("definition", if (all) c("kind", "chosen"), "kinds", "label", "field", "start",
            "type", "conversion", "column", "categories", if (all) "note")
  out <- out[, intersect(keep, names(out)), drop = FALSE]
  rownames(out) <- NULL
  out
}

check_tabwin <- function(tw, arg = "tw") {
  if (!inherits(tw, "tabwin")) {
    abort_argument(arg, sprintf("`%s` must be a tabulation package from read_tabwin()", arg))
  }
}

# The definitions named by `def` (their file names, any case, with or
# without folder), or all.
pick_definitions <- function(tw, def) {
  if (is.null(def)) return(tw$definitions)
  if (!is.character(def) || anyNA(def)) abort_argument("def", "`def` must name definition files")
  files <- names(tw$definitions)
  at <- match(tolower(def), tolower(files))
  short <- match(tolower(def), tolower(basename(files)))
  at[is.na(at)] <- short[is.na(at)]
  if (anyNA(at)) {
    abort_argument("def", sprintf("the package has no definition %s; it has %s",
                                  paste(def[is.na(at)], collapse = ", "),
                                  paste(files, collapse = ", ")))
  }
  tw$definitions[at]
}

# The number of categories of a line's conversion; NA where it cannot be
# read.
conversion_size <- function(tw, d, entry) {
  if (is.na(entry$type)) return(NA_integer_)
  conv <- tryCatch(tabwin_conversion(tw, d, entry),
                   veltrano.mirok_error_tabwin = function(e) NULL)
  if (is.null(conv)) NA_integer_ else length(conv$levels)
}

# The conversion of one line of definition `d`, read when first asked.
tabwin_conversion <- function(tw, d, entry) {
  path <- resolve_file(tw, d$file, entry$conversion)
  if (is.na(path)) {
    abort_tabwin("missing", file.path(tw$path, d$file), sprintf(
      "names %s, which the package does not hold, line %d: \"%s\"",
      entry$conversion, entry$number, entry$text %|% ""),
      conversion = entry$conversion, line = entry$text %|% NA_character_)
  }
  key <- paste(path, entry$column %|% "", sep = "\r")
  conv <- tw$cache[[key]]
  if (is.null(conv)) {
    full <- file.path(tw$root, path)
    name <- file.path(tw$path, path)
    conv <- if (entry$type == "dbf") read_lookup(full, name, entry, file.path(tw$path, d$file))
            else read_cnv(full, name)
    assign(key, conv, envir = tw$cache)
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
