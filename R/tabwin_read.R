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

read_tabwin <- function(path) {
  if (!is.character(path) || length(path) != 1L || is.na(path) || !nzchar(path)) {
    abort_argument("path", "`path` must be the path of one folder or ZIP file")
  }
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

print.tabwin <- function(x, ...) {
  cat(sprintf("<tabwin package> %s: %d files, %d definitions\n", x$path, nrow(x$files),
              length(x$definitions)))
  for (d in x$definitions) {
    cat(sprintf("  %s (%s): %d variables, %s\n", d$file, paste(d$patterns, collapse = " "),
                nrow(d$variables), d$title %|% ""))
  }
  invisible(x)
}
