# The conversions of a TabWin package apart from its definitions: those
# that a variable of one's own names (own_path(), own_entry();
# tabwin_variable() makes the variable), and the listing of a package that
# holds no definition, as the agency's territorial ones
# (package_conversions()).

# The path in the package of the file a variable of one's own names, any
# case, with slashes or backslashes; an error where the package lacks it.
own_path <- function(tw, var) {
  path <- resolve_file(tw, ".", var$conversion)
  if (is.na(path)) {
    held <- conversion_files(tw)
    abort_tabwin("missing", tw$path, sprintf(
      "holds no conversion file or lookup table %s%s", var$conversion,
      if (length(held)) sprintf("; it holds %s%s", paste(utils::head(held, 8L), collapse = ", "),
                                if (length(held) > 8L) ", ..." else "") else ""),
      conversion = var$conversion)
  }
  path
}

# The conversion files and lookup tables that a package holds.
conversion_files <- function(tw) {
  tw$files$path[grepl("\\.(cnv|dbf)$", tw$files$key)]
}

# The line of a definition that a variable of one's own stands for, named
# `name`, as choose_variables() gives them: what the conversions and the
# spans of the codes read.
own_entry <- function(tw, var, name) {
  path <- own_path(tw, var)
  data.frame(kind = NA_character_, label = name, field = var$field, start = var$start,
             type = var$type, conversion = path, column = var$column, note = NA_character_,
             number = NA_integer_, text = NA_character_, name = name, own = TRUE,
             stringsAsFactors = FALSE)
}

# The conversions of a package, for tabwin_variables() of a package with
# no definition: each file's path, type, name, width, the column of a
# lookup table that gives the labels, and the number of categories (NA
# where it cannot be read).
package_conversions <- function(tw) {
  paths <- conversion_files(tw)
  rows <- lapply(paths, function(path) {
    var <- tabwin_variable("X", path)
    conv <- tryCatch(own_conversion(tw, own_entry(tw, var, own_name(var))),
                     veltrano.mirok_error_tabwin = function(e) NULL)
    data.frame(conversion = path, type = var$type, label = own_name(var),
               width = if (is.null(conv)) NA_integer_ else as.integer(conv$width),
               column = if (is.null(conv) || var$type != "dbf") NA_character_ else conv$column,
               categories = if (is.null(conv)) NA_integer_ else length(conv$levels),
               stringsAsFactors = FALSE)
  })
  out <- do.call(rbind, rows)
  if (is.null(out)) {
    out <- data.frame(conversion = character(), type = character(), label = character(),
                      width = integer(), column = character(), categories = integer(),
                      stringsAsFactors = FALSE)
  }
  out
}

