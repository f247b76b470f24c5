# The plan of a read that labels (read_dbc(labels = tabwin_labels(...)),
# and of a conversion that does): the labels asked, checked once
# (tabwin_labels()), each file's plan made before anything is decoded
# (label_plan(): each variable's line, its conversion and its code's span
# in the record's bytes), the label columns made from the codes that the
# pass over the records took (add_labels(), label_columns()), and what an
# output's footer records of them (label_signature()).

# Labels asked of a read: read_dbc(labels = tabwin_labels(...)).
#' @rdname label_tabwin
#' @export
tabwin_labels <- function(tw, labels, def = NULL, kind = NULL) {
  mark_call()
  if (inherits(labels, "tabwin_variable")) labels <- list(labels)
  check_tabwin(tw)
  names <- label_names(labels)
  if (anyDuplicated(tolower(names))) {
    abort_argument("labels", sprintf("`labels` names a column more than once: %s",
                                     names[duplicated(tolower(names))][1L]))
  }
  if (!is.null(def)) pick_definitions(tw, def)
  check_own_variables(tw, labels)
  structure(list(tw = tw, labels = labels, names = names, def = def, kind = kind),
            class = "tabwin_labels")
}

check_labels <- function(labels) {
  if (!is.null(labels) && !inherits(labels, "tabwin_labels")) {
    abort_argument("labels", "`labels` must be NULL or made by tabwin_labels()")
  }
}

# What a read of `file`, whose header is `header`, labels: each variable's
# line, its conversion (read once, kept in `tw$conversions`) and its code's
# span in the record's bytes (the deletion flag first).  Every error comes
# here, before anything is decoded.
label_plan <- function(labels, file, header) {
  if (is.null(labels)) return(NULL)
  tw <- labels$tw
  asked <- plan_variables(labels, file)
  d <- asked$definition
  chosen <- asked$chosen
  convs <- lapply(seq_len(nrow(chosen)), function(i) tabwin_conversion(tw, d, chosen[i, ]))
  # A field the file lacks gives NA (absent_labels() says so for the call).
  present <- toupper(chosen$field) %in% toupper(header$fields$name)
  spans <- lapply(which(present), function(i) {
    span <- code_span(header$fields, chosen[i, ], convs[[i]], file)
    c(span$from, span$to) + 1L
  })
  # Variables that read the same bytes (several conversions of one code)
  # share their span, taken once.
  keys <- vapply(spans, paste, "", collapse = ":")
  span_of <- rep(NA_integer_, length(present))
  span_of[present] <- match(keys, unique(keys))
  list(entries = chosen, convs = convs, spans = spans[!duplicated(keys)], present = present,
       span_of = span_of)
}

# The variables that `labels` (tabwin_labels()) asks of `file`
# (resolve_variables()).
plan_variables <- function(labels, file) {
  resolve_variables(labels$tw, file, stats::setNames(labels$labels, labels$names), labels$def,
                    labels$kind)
}

# The table read with the label columns of `plan` after its own, from the
# codes the pass took (`spans`).
add_labels <- function(table, plan, spans, file) {
  if (is.null(plan)) return(table)
  n <- .row_names_info(table, 2L)
  made <- label_columns(plan, spans, file)
  made[!plan$present] <- lapply(made[!plan$present], `[`, seq_len(n))
  data_frame(c(as.list(table), made), n)
}

# The factors of `plan` for every record read, named.
label_columns <- function(plan, spans, file) {
  columns <- lapply(seq_along(plan$convs), function(i) {
    if (!plan$present[i]) return(absent_column(plan$convs[[i]]))
    entry <- plan$entries[i, ]
    s <- spans[[plan$span_of[i]]]
    label_factor(plan$convs[[i]], s$index, s$codes, entry, entry$name, file)
  })
  stats::setNames(columns, plan$entries$name)
}

# What the labels asked of a conversion of `input` are made from, for its
# output's footer: for each column (named), its label, kind and
# conversion, and the CRC-32 of the conversion's file; NA where they
# cannot be told (the call then fails on them when it converts the file).
label_signature <- function(labels, input) {
  if (is.null(labels)) return(NULL)
  tryCatch({
    tw <- labels$tw
    asked <- plan_variables(labels, input)
    d <- asked$definition
    chosen <- asked$chosen
    made <- vapply(seq_len(nrow(chosen)), function(i) {
      own <- isTRUE(chosen$own[i])
      path <- if (own) chosen$conversion[i] else resolve_file(tw, d$file, chosen$conversion[i])
      key <- paste0("crc\r", path)
      if (is.null(tw$conversions[[key]])) {
        full <- file.path(tw$root, path)
        assign(key, crc32_file(full), envir = tw$conversions)
      }
      if (own) return(own_signature(chosen[i, ], tw$conversions[[key]]))
      paste(chosen$label[i], chosen$kind[i], chosen$conversion[i], chosen$column[i] %|% "",
            tw$conversions[[key]], sep = "|")
    }, "")
    stats::setNames(made, chosen$name)
  }, error = function(e) NA_character_)
}

# Stops, before any file is read, where a variable of one's own names a
# file that the package does not hold.
check_own_variables <- function(tw, labels) {
  asked <- asked_labels(labels)
  for (var in asked$items[asked$own]) own_path(tw, var)
  invisible()
}

# What the footer of an output records of a variable of one's own: the
# field, the start, the conversion and the column, and `crc`, the CRC-32
# of the conversion's file.
own_signature <- function(entry, crc) {
  paste("own", entry$field, entry$start, entry$conversion, entry$column %|% "", crc, sep = "|")
}

# The label column of a variable whose field the file lacks: no codes, the
# conversion's levels; indexed past its end, NA.
absent_column <- function(conv) structure(integer(), levels = conv$levels, class = "factor")
