# dbc2dbf(): DBC files decoded into DBF files.

dbc2dbf <- function(input, output, verify = TRUE) {
  input_paths <- check_input_paths(input, "input")
  output_paths <- check_output_paths(output, "output")
  check_flag(verify, "verify")
  if (length(input_paths) != length(output_paths)) {
    abort_argument("input", "`input` and `output` must have the same length")
  }
  if (length(input_paths) > 1L) check_pairs(input_paths, output_paths)
  progress <- show_progress()
  options <- call_options()
  if (length(input_paths) == 1L) {
    convert_announced(input_paths, output_paths, progress, verify, options)
  } else {
    for (i in seq_along(input_paths)) {
      tryCatch(
        convert_announced(input_paths[i], output_paths[i], progress, verify, options),
        error = function(e) {
          stop(reworded(e, sprintf("converting %s to %s: %s", input_paths[i],
                                   output_paths[i], conditionMessage(e))))
        }
      )
    }
  }
  invisible(output)
}

# A table large enough to show its decoding: more than a slice of a read.
large_table <- function(header, slice_bytes) {
  header$records * header$record_length > slice_bytes
}

# convert_dbc(), with a line while a large file is decoded when `progress`;
# `options` are the call's (call_options()).
convert_announced <- function(input, output, progress, verify, options) {
  header <- read_input_kind(input)
  if (progress && large_table(header, options$slice_bytes)) decode_step(input, header)
  convert_dbc(input, output, header, verify)
}

# Decodes the DBC file `input` into the DBF file `output`, both checked
# paths.  The routine writes a temporary file in the output's folder, which
# replaces the output only once it is complete: after any failure the
# temporary file goes, and an output that existed keeps every byte it had:
# also when the decoded table does not match its checksum.
convert_dbc <- function(input, output, header = read_input_kind(input), verify = TRUE) {
  if (header$kind$type == "dbf") {
    fail(input, "not_dbc", "is a plain DBF file already, not a DBC file: there is nothing to convert",
         data = list(kind = "dbf"))
  }
  if (is_same_file(input, output)) {
    abort_argument("output", sprintf("`output` names the input file itself: %s", output))
  }
  # An output that is a symbolic link gets the new table where it points,
  # and stays a link.
  target <- if (nzchar(Sys.readlink(output))) normalizePath(output, mustWork = FALSE) else output
  temporary <- temp_beside(target)
  on.exit(unlink(temporary))
  decode_whole(input, header, temporary, output, verify)
  take_place(temporary, target, output)
  invisible(output)
}

