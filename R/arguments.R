# Checks of arguments: the one family of checks of their shape (a string,
# strings, a number, a count, a flag, paths, one or some of several words)
# that every exported function uses, and the checks of the arguments that
# say what to read.

# Each check of the family refuses what is not of its shape with an error
# of class veltrano.mirok_error_argument whose field `arg` names the
# argument, in the words of `message` (the caller's, which say what the
# argument is for, or the check's own), and returns the value.  A message
# is made only for an argument refused.

# A single string, not NA; "" only when `empty`; NULL too when `null`.
check_string <- function(x, arg, message = sprintf("`%s` must be a single string, not %s",
                                                    arg, describe_type(x)),
                         null = FALSE, empty = FALSE) {
  if (null && is.null(x)) return(invisible(x))
  if (!is.character(x) || length(x) != 1L || is.na(x) || (!empty && !nzchar(x))) {
    abort_argument(arg, message)
  }
  invisible(x)
}

# Strings: a character vector without NA, at least `min` long (one); NULL
# too when `null`.
check_strings <- function(x, arg, message = sprintf("`%s` must be strings, not %s", arg,
                                                     describe_type(x)),
                          null = FALSE, min = 1L) {
  if (null && is.null(x)) return(invisible(x))
  if (!is.character(x) || length(x) < min || anyNA(x)) abort_argument(arg, message)
  invisible(x)
}

# A single number from `min` to `max`, a whole one when `whole`; infinite
# only when `infinite`.
check_number <- function(x, arg, message = sprintf("`%s` must be a single %s from %s to %s",
                                                    arg, if (whole) "whole number" else "number",
                                                    format(min), format(max)),
                         min = -Inf, max = Inf, whole = FALSE, infinite = FALSE) {
  ok <- is.numeric(x) && length(x) == 1L && !is.na(x) && x >= min && x <= max &&
    (infinite || is.finite(x)) && (!whole || !is.finite(x) || x == floor(x))
  if (!ok) abort_argument(arg, message)
  invisible(x)
}

# A count: a single whole number from `min` to `max`.
check_count <- function(x, arg, message = sprintf("`%s` must be a single whole number from %s to %s",
                                                   arg, format(min), format(max)),
                        min = 0, max = Inf, infinite = FALSE) {
  check_number(x, arg, message, min = min, max = max, whole = TRUE, infinite = infinite)
}

# TRUE or FALSE.
check_flag <- function(x, arg) {
  if (!is.logical(x) || length(x) != 1L || is.na(x)) {
    abort_argument(arg, sprintf("`%s` must be TRUE or FALSE", arg))
  }
  invisible(x)
}

# One of `words`, returned: the first when the argument is left at its
# default, the words themselves (as in `on_error = c("stop", "skip")`).
check_word <- function(x, arg, words, message = sprintf("`%s` must be %s", arg, one_of(words))) {
  if (identical(x, words)) x <- words[1L]
  if (!is.character(x) || length(x) != 1L || is.na(x) || !x %in% words) {
    abort_argument(arg, message)
  }
  x
}

# Some of `words`, each once; NULL too when `null`.
check_words <- function(x, arg, words,
                        message = sprintf("`%s` must be some of %s, each once", arg,
                                          one_of(words, "and")),
                        null = FALSE) {
  if (null && is.null(x)) return(invisible(x))
  if (!is.character(x) || length(x) == 0L || anyNA(x) || !all(x %in% words) ||
      anyDuplicated(x)) {
    abort_argument(arg, message)
  }
  invisible(x)
}

one_of <- function(words, last = "or") {
  words <- sprintf("\"%s\"", words)
  if (length(words) == 1L) return(words)
  paste(paste(words[-length(words)], collapse = ", "), last, words[length(words)])
}

# File paths: a character vector of at least one (or, when `single`,
# exactly one) non-empty, non-NA name, expanded.
check_paths <- function(x, arg, single = FALSE) {
  if (!is.character(x)) {
    abort_argument(arg, sprintf("`%s` must be %s, not %s", arg,
                 if (single) "a single file path" else "a character vector of file paths",
                 describe_type(x)))
  }
  if (length(x) == 0L) {
    abort_argument(arg, sprintf("`%s` is empty: give %s file path", arg,
                 if (single) "one" else "at least one"))
  }
  if (single && length(x) != 1L) {
    abort_argument(arg, sprintf("`%s` must be a single file path, not %d paths", arg, length(x)))
  }
  if (anyNA(x) || !all(nzchar(x))) {
    abort_argument(arg, sprintf("`%s` must not contain NA or empty strings", arg))
  }
  path.expand(x)
}

# What `x` is, for messages: "a double vector", "a list", "NULL".
describe_type <- function(x) {
  if (is.null(x)) return("NULL")
  if (is.factor(x)) return("a factor")
  if (is.list(x)) return("a list")
  sprintf("a %s vector", typeof(x))
}

check_encoding <- function(encoding) {
  check_string(encoding, "encoding",
               "`encoding` must be NULL, \"auto\" or a single encoding name such as \"latin1\"",
               null = TRUE)
  if (is.null(encoding) || encoding == "auto") return(invisible())
  if (is.null(tryCatch(iconv("a", encoding, "UTF-8"), error = function(e) NULL))) {
    abort_argument("encoding", sprintf("`encoding` names an encoding that cannot be converted to UTF-8: %s",
                 encoding))
  }
}

check_n_max <- function(n_max) {
  check_count(n_max, "n_max", "`n_max` must be a single whole number, 0 or more, or Inf",
              infinite = TRUE)
}

check_id <- function(id) {
  check_string(id, "id", "`id` must be NULL or a single column name", null = TRUE)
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
  check_number(slice_size, "slice_size", "`slice_size` must be a single number of bytes, at least 1",
               min = 1)
}

# "stop" or "skip", the first when the argument is left at its default.
check_on_error <- function(on_error) {
  check_word(on_error, "on_error", c("stop", "skip"))
}
