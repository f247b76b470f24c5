# Checks that `x` is a usable vector of file names and expands a leading ~.
check_paths <- function(x, arg) {
  if (!is.character(x) || length(x) < 1L) {
    stop(sprintf("`%s` must be a character vector with at least one element", arg),
         call. = FALSE)
  }
  if (anyNA(x) || any(!nzchar(x))) {
    stop(sprintf("`%s` must not contain NA or empty strings", arg), call. = FALSE)
  }
  path.expand(x)
}

dbc2dbf <- function(input, output) {
  input_paths <- check_paths(input, "input")
  output_paths <- check_paths(output, "output")
  if (length(input_paths) != length(output_paths)) {
    stop("`input` and `output` must have the same length", call. = FALSE)
  }
  if (length(input_paths) == 1L) {
    # One pair: the routine's message goes out as it is.
    .C(C_dbc2dbf, input_paths, output_paths)
  } else {
    for (i in seq_along(input_paths)) {
      tryCatch(
        .C(C_dbc2dbf, input_paths[i], output_paths[i]),
        error = function(e) {
          stop(sprintf("converting %s to %s: %s", input_paths[i],
                       output_paths[i], conditionMessage(e)), call. = FALSE)
        }
      )
    }
  }
  invisible(output)
}
