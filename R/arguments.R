# Checks of the arguments that say what to read.

check_encoding <- function(encoding) {
  if (is.null(encoding)) return(invisible())
  if (!is.character(encoding) || length(encoding) != 1L || is.na(encoding) ||
      !nzchar(encoding)) {
    abort_argument("encoding", "`encoding` must be NULL, \"auto\" or a single encoding name such as \"latin1\"")
  }
  if (encoding == "auto") return(invisible())
  if (is.null(tryCatch(iconv("a", encoding, "UTF-8"), error = function(e) NULL))) {
    abort_argument("encoding", sprintf("`encoding` names an encoding that cannot be converted to UTF-8: %s",
                 encoding))
  }
}

check_n_max <- function(n_max) {
  if (!is.numeric(n_max) || length(n_max) != 1L || is.na(n_max) || n_max < 0 ||
      (is.finite(n_max) && n_max != floor(n_max))) {
    abort_argument("n_max", "`n_max` must be a single whole number, 0 or more, or Inf")
  }
}

check_id <- function(id) {
  if (!is.null(id) && (!is.character(id) || length(id) != 1L || is.na(id) || !nzchar(id))) {
    abort_argument("id", "`id` must be NULL or a single column name")
  }
}

# The fields `col_select` asks for, as positions among the field names of
# each file (`names`, one vector per file), in the order asked, NA where a
# file lacks one.  Names match whatever their case, as dBASE names do, but
# an exact match wins.  Positions are taken when reading one file.
select_fields <- function(col_select, names, files) {
  if (is.null(col_select)) return(lapply(names, seq_along))
  check_col_select(col_select)
  if (is.numeric(col_select)) {
    if (length(files) > 1L) {
      abort_argument("col_select", "`col_select` takes column positions only when reading one file; give names")
    }
    n <- length(names[[1L]])
    if (any(col_select != floor(col_select)) || any(col_select < 1 | col_select > n)) {
      abort_argument("col_select", sprintf("`col_select` positions must be whole numbers from 1 to %d, the columns of %s",
                   n, files))
    }
    twice <- col_select[duplicated(col_select)]
    if (length(twice) > 0L) {
      abort_argument("col_select", sprintf("`col_select` names a column more than once: %s",
                   paste(unique(twice), collapse = ", ")))
    }
    return(list(as.integer(col_select)))
  }
  at <- Map(match_names, list(col_select), names, files)
  found <- Reduce(`|`, lapply(at, function(a) !is.na(a)))
  if (!all(found)) {
    abort_argument("col_select", sprintf("`col_select` names columns that are not in the data: %s",
                 paste(col_select[!found], collapse = ", ")))
  }
  # the same name twice, or two names of one column in some file
  twice <- Reduce(`|`, lapply(at, function(a) !is.na(a) & duplicated(a)),
                  duplicated(col_select))
  if (any(twice)) {
    abort_argument("col_select", sprintf("`col_select` names a column more than once: %s",
                 paste(unique(col_select[twice]), collapse = ", ")))
  }
  at
}

match_names <- function(wanted, names, file, arg = "col_select") {
  at <- match(wanted, names)
  lower <- lower_names(names)
  for (i in which(is.na(at))) {
    hits <- which(lower == tolower(wanted[i]))
    if (length(hits) > 1L) {
      abort_argument(arg, sprintf("`%s` name %s matches %s in %s, which differ only by case",
                   arg, wanted[i], paste(names[hits], collapse = " and "), file))
    }
    if (length(hits) == 1L) at[i] <- hits
  }
  at
}

check_col_select <- function(col_select) {
  if (!is.null(col_select) && (length(col_select) == 0L || anyNA(col_select) ||
                               !(is.character(col_select) || is.numeric(col_select)))) {
    abort_argument("col_select", "`col_select` must be NULL, column names or column positions")
  }
}

check_slice_size <- function(slice_size) {
  if (!is.numeric(slice_size) || length(slice_size) != 1L ||
      !is.finite(slice_size) || slice_size < 1) {
    abort_argument("slice_size", "`slice_size` must be a single number of bytes, at least 1")
  }
}

# "stop" or "skip", the first when the argument is left at its default.
check_on_error <- function(on_error) {
  if (identical(on_error, c("stop", "skip"))) on_error <- "stop"
  if (!is.character(on_error) || length(on_error) != 1L || is.na(on_error) ||
      !on_error %in% c("stop", "skip")) {
    abort_argument("on_error", "`on_error` must be \"stop\" or \"skip\"")
  }
  on_error
}

check_flag <- function(x, arg) {
  if (!is.logical(x) || length(x) != 1L || is.na(x)) {
    abort_argument(arg, sprintf("`%s` must be TRUE or FALSE", arg))
  }
}
