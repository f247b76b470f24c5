dbc2dbf <- function(input, output) {
  input_paths <- check_input_paths(input, "input")
  output_paths <- check_output_paths(output, "output")
  if (length(input_paths) != length(output_paths)) {
    stop("`input` and `output` must have the same length", call. = FALSE)
  }
  if (length(input_paths) > 1L) check_pairs(input_paths, output_paths)
  progress <- show_progress()
  if (length(input_paths) == 1L) {
    convert_announced(input_paths, output_paths, progress)
  } else {
    for (i in seq_along(input_paths)) {
      tryCatch(
        convert_announced(input_paths[i], output_paths[i], progress),
        error = function(e) {
          stop(sprintf("converting %s to %s: %s", input_paths[i],
                       output_paths[i], conditionMessage(e)), call. = FALSE)
        }
      )
    }
  }
  invisible(output)
}

# convert_dbc(), with a line while a large file is decoded when `progress`.
convert_announced <- function(input, output, progress) {
  info <- sniff_input(input)
  if (progress) decode_step(input, info)
  convert_dbc(input, output, info)
}

# With several pairs, no output may be written twice, nor replace the input
# of another pair (its own input is refused when its turn comes).
check_pairs <- function(input, output) {
  real_in <- normalizePath(input)
  # An output yet to be written has a folder to resolve.
  real_out <- ifelse(file.exists(output), normalizePath(output, mustWork = FALSE),
                     file.path(normalizePath(dirname(output)), basename(output)))
  twice <- unique(output[duplicated(real_out)])
  if (length(twice) > 0L) {
    stop(sprintf("`output` names the same file more than once: %s",
                 paste(twice, collapse = ", ")), call. = FALSE)
  }
  other <- real_out %in% real_in & real_out != real_in
  if (any(other)) {
    stop(sprintf("`output` names the input of another pair: %s",
                 paste(output[other], collapse = ", ")), call. = FALSE)
  }
}
