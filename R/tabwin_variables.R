# The variables of a TabWin package, with the number of categories
# of their conversions; the definition of a data file
# (definition_for()) and the lines of the variables asked of it
# (choose_variables()).

#' @rdname read_tabwin
#' @export
tabwin_variables <- function(tw, def = NULL, all = FALSE) {
  mark_call()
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
  check_strings(def, "def", "`def` must name definition files", min = 0L)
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

# The variables asked of the data file `file`: the definition that
# describes it (definition_for(), or the one `def` names) and the lines of
# `labels` in it (choose_variables()), each named by its column.
resolve_variables <- function(tw, file, labels, def = NULL, kind = NULL) {
  asked <- asked_labels(labels)
  if (any(asked$own) || is.list(labels)) return(resolve_mixed(tw, file, asked, def, kind))
  d <- definition_for(tw, basename(file), def)
  list(definition = d, chosen = choose_variables(d, labels, kind))
}

# The definition of a data file: the one named by `def`, or the one whose
# pattern (A line) matches the file's name; the extension left out, so
# that RD*.DBC describes RDAC2101.dbf too.
definition_for <- function(tw, name, def = NULL) {
  if (!is.null(def)) {
    if (length(def) != 1L) abort_argument("def", "`def` must name one definition file")
    return(pick_definitions(tw, def)[[1L]])
  }
  for (d in tw$definitions) {
    patterns <- stem(basename(gsub("\\\\", "/", d$patterns)))
    if (length(patterns) &&
        any(grepl(paste(utils::glob2rx(toupper(patterns)), collapse = "|"), toupper(stem(name))))) {
      return(d)
    }
  }
  abort_argument("def", sprintf("no definition of the package describes %s: name one with `def` (%s)",
                                name, paste(names(tw$definitions), collapse = ", ")))
}

# The lines of the variables asked for, named: by the names of `labels`
# where given, else by the labels.  `kind` chooses a label's line of that
# kind (one letter, or one per label) in place of its own.
choose_variables <- function(d, labels, kind = NULL) {
  names <- label_names(labels)
  if (!is.null(kind)) {
    one_per_label <- "`kind` must be one of \"L\", \"C\", \"S\", \"X\", or one per label"
    check_strings(kind, "kind", one_per_label)
    if (!length(kind) %in% c(1L, length(labels)) || !all(toupper(kind) %in% c("L", "C", "S", "X"))) {
      abort_argument("kind", one_per_label)
    }
    kind <- rep_len(toupper(kind), length(labels))
  }
  rows <- lapply(seq_along(labels), function(i) {
    lines <- d$lines[!is.na(d$lines$type) & d$lines$label == labels[i], , drop = FALSE]
    if (!nrow(lines)) {
      abort_argument("labels", sprintf("%s has no variable \"%s\"", d$file, labels[i]))
    }
    row <- if (is.null(kind)) d$lines[d$lines$number %in% d$variables$number &
                                        d$lines$label == labels[i], , drop = FALSE]
           else lines[lines$kind == kind[i], , drop = FALSE]
    if (!nrow(row)) {
      abort_argument("kind", sprintf("the variable \"%s\" of %s has no %s line; it has %s",
                                     labels[i], d$file, kind[i], paste(lines$kind, collapse = "")))
    }
    row[1L, , drop = FALSE]
  })
  out <- do.call(rbind, rows)
  out$name <- names
  out
}

# The names of the columns of the labels `labels`: their own names where
# given, else the labels themselves.  Stops unless they are labels.
label_names <- function(labels) asked_labels(labels)$names

stem <- function(name) sub("\\.[^.]*$", "", name)

# The variables asked of `file` when some are of one's own: the definition
# (NULL when none is asked of it) and the lines chosen, in the order asked,
# those of one's own made by own_entry().
resolve_mixed <- function(tw, file, asked, def, kind) {
  d <- NULL
  rows <- vector("list", length(asked$items))
  theirs <- which(!asked$own)
  if (length(theirs)) {
    d <- definition_for(tw, basename(file), def)
    if (!is.null(kind) && length(kind) == length(asked$items)) kind <- kind[theirs]
    chosen <- choose_variables(d, stats::setNames(unlist(asked$items[theirs]), asked$names[theirs]),
                               kind)
    chosen$own <- FALSE
    for (j in seq_along(theirs)) rows[[theirs[j]]] <- chosen[j, , drop = FALSE]
  }
  for (i in which(asked$own)) rows[[i]] <- own_entry(tw, asked$items[[i]], asked$names[i])
  columns <- unique(unlist(lapply(rows, names)))
  rows <- lapply(rows, function(r) {
    r[setdiff(columns, names(r))] <- NA
    r[columns]
  })
  out <- do.call(rbind, rows)
  rownames(out) <- NULL
  list(definition = d, chosen = out)
}
