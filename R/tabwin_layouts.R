# Labels across layouts: a variable whose field some files of a read or a
# conversion lack is NA for their rows, said in one warning a variable
# (absent_labels()); the plans of a read made file by file
# (label_plans()), and checked in the session before a conversion
# (check_absent_labels()).

# Variables whose field some files of a read lack: their rows of those
# files are NA, said in one warning a variable, naming the files.  Where
# no file has the field, the call stops.  `plans` are the files'
# label_plan()s, `files` their paths.
absent_labels <- function(plans, files, warn = TRUE) {
  held <- !vapply(plans, is.null, NA)
  plans <- plans[held]
  files <- files[held]
  if (!length(plans)) return(invisible())
  entries <- plans[[1L]]$entries
  for (k in seq_len(nrow(entries))) {
    lack <- !vapply(plans, function(p) p$present[k], NA)
    if (!any(lack) || (!warn && !all(lack))) next
    entry <- entries[k, ]
    if (all(lack)) {
      abort_tabwin("field", files[1L], sprintf(
        "has no field %s, which the variable \"%s\" reads%s", entry$field, entry$label,
        if (length(files) > 1L) sprintf(", nor has any of the %d other files of the call", length(files) - 1L)
        else ""), field = entry$field, variable = entry$label)
    }
    shown <- utils::head(basename(files[lack]), 5L)
    warn("tabwin_absent", sprintf(
      "the variable \"%s\" reads the field %s, which %d of the %d files lack (%s%s): its column %s is NA for their rows",
      entry$label, entry$field, sum(lack), length(files), paste(shown, collapse = ", "),
      if (sum(lack) > 5L) ", ..." else "", entry$name),
      variable = entry$label, column = entry$name, field = entry$field, files = files[lack])
  }
  invisible()
}

# The label_plan()s of a read of `files`, whose headers are `headers`,
# made before anything is decoded, and absent_labels() said of them.  A
# file whose plan fails stops the call, after the files before it: a
# field that none of them has is told first, as it would have been alone.
label_plans <- function(labels, files, headers) {
  plans <- vector("list", length(files))
  for (i in seq_along(files)) {
    plans[i] <- list(tryCatch(label_plan(labels, files[i], headers[[i]]), error = function(e) {
      absent_labels(plans[seq_len(i - 1L)], files[seq_len(i - 1L)], warn = FALSE)
      stop(e)
    }))
  }
  absent_labels(plans, files)
  plans
}

# absent_labels() for a conversion, before any file is converted: the
# inputs' plans made in the session as a read makes them.  A file whose
# header or plan cannot be made is left to its conversion, which fails on
# it as the call's `on_error` says.
check_absent_labels <- function(labels, input) {
  if (is.null(labels)) return(invisible())
  plans <- lapply(input, function(f) {
    tryCatch(label_plan(labels, f, read_input_header(f)), error = function(e) NULL)
  })
  absent_labels(plans, input)
}
