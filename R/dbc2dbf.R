dbc2dbf <- function(input, output) {
  input_paths <- check_input_paths(input, "input")
  output_paths <- check_output_paths(output, "output")
  if (length(input_paths) != length(output_paths)) {
    stop("`input` and `output` must have the same length", call. = FALSE)
  }
  if (length(input_paths) == 1L) {
    convert_dbc(input_paths, output_paths)
  } else {
    for (i in seq_along(input_paths)) {
      tryCatch(
        convert_dbc(input_paths[i], output_paths[i]),
        error = function(e) {
          stop(sprintf("converting %s to %s: %s", input_paths[i],
                       output_paths[i], conditionMessage(e)), call. = FALSE)
        }
      )
    }
  }
  invisible(output)
}
