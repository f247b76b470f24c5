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
  input <- check_paths(input, "input")
  output_paths <- check_paths(output, "output")
  if (length(input) != length(output_paths)) {
    stop("`input` and `output` must have the same length", call. = FALSE)
  }
  for (i in seq_along(input)) {
    if (length(input) == 1L) {
      .C(C_dbc2dbf, input[i], output_paths[i])
    } else {
      tryCatch(
        .C(C_dbc2dbf, input[i], output_paths[i]),
        error = function(e) {
          stop(sprintf("converting %s: %s", input[i], conditionMessage(e)),
               call. = FALSE)
        }
      )
    }
  }
  invisible(output)
}
