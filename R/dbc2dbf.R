#' Convert DBC Files into DBF Files
#'
#' @description
#'   Decompresses DBC files, the compressed dBASE tables in which public-health
#'   microdata are published, into plain dBASE (DBF) files that
#'   \code{\link[foreign]{read.dbf}} and other DBF readers can open.  A DBC file
#'   holds the table's dBASE header as it is, four bytes that hold the CRC-32 of
#'   the decoded table (the native routine skips them; the R function checks the
#'   table against them), and
#'   then the rest of the table compressed in the PKWARE Data Compression
#'   Library \dQuote{implode} format.  The header is copied unchanged and the
#'   rest is decompressed behind it.
#' @details
#'   All arguments are checked before anything is converted.  Then the files
#'   are converted pair by pair, in order, and conversion stops at the first
#'   failure; the pairs before it are complete.
#'
#'   An output file is never damaged.  Each table is decoded into a temporary
#'   file in the output's own folder (a hidden name beginning with a dot and
#'   ending in \file{.part}), which replaces the output only once it is
#'   complete.  After any failure the temporary file is removed, and an output
#'   that existed keeps every byte it had; one that did not exist is not
#'   created.  The output's folder must therefore be writable and have room
#'   for the whole table.  An output that names the input file itself (under
#'   any spelling, or through a symbolic or hard link) is refused.
#'
#'   A decoded table must match the checksum stored in its DBC file: a file
#'   damaged since it was written is an error, \code{\var{input} is damaged:
#'   its decoded table does not match the checksum stored in the file (stored
#'   \var{x}, decoded \var{y}). Download it again; to read it as it is, set
#'   verify = FALSE}, and the output is left as it was.  A file that stores
#'   four zero bytes there carries no checksum and is converted unchecked.
#'
#'   Before decoding, the first bytes and the size of each input tell what it
#'   is, so that a file of another kind is refused with a message that says
#'   so: a gzip file or zip archive (a download not yet unpacked), a saved web
#'   page (often an error page in place of the data), an empty file, a plain
#'   DBF file (there is nothing to convert), or a file that cannot start a
#'   DBC file.
#'
#'   In interactive sessions, a large file (more than 16 MB decoded) shows a
#'   line while it is decoded, such as \code{Decoding RDPR2109.dbc (37 MB)},
#'   and then the time it took. `options(cli.progress_show_after = Inf)`
#'   turns it off, as it does every \pkg{cli} progress bar, and so does
#'   `options(rlang_interactive = FALSE)`.
#' @section Errors:
#'   Every failure is an R error whose message names the file, where
#'   \var{input} and \var{output} are the file names (after \code{~} is
#'   expanded):
#'   \itemize{
#'     \item \code{\var{input} is incomplete: its compressed data stop before
#'       their end, so it holds fewer than the \var{n} records its header
#'       declares; it is likely a cut download: download it again};
#'     \item \code{\var{input} ends after \var{n} bytes, inside the
#'       \var{h}-byte header it declares: it is a cut download (download it
#'       again) or not a DBC file at all} (or \code{\dots, with no data behind
#'       its \var{h}-byte header: \dots} when it ends right there);
#'     \item \code{\var{input} is damaged: its compressed data are corrupt};
#'     \item \code{\var{input} has at least \var{n} bytes after the end of its
#'       compressed data: it is damaged, or two files were joined};
#'     \item \code{\var{input} is not a DBC file: \var{reason}}, and the
#'       messages for an empty file, a gzip file, a zip archive, a web page or
#'       a plain DBF file described above;
#'     \item \code{could not read \var{input}: \var{reason}} and
#'       \code{could not write \var{output}: \var{reason}}, with the system's
#'       description of the failure, or
#'       \code{could not write \var{output} (is the disk full?) while
#'       converting \var{input}} when the output's folder cannot take the
#'       decoded data.
#'   }
#'   With several pairs the message is prefixed by \code{converting
#'   \var{input} to \var{output}: } for the pair that failed.  Arguments of
#'   the wrong kind, files that do not exist, folders, pipes and devices raise
#'   an error that names the argument, such as \code{`input` names a file
#'   that does not exist: \var{input}}.
#'
#'   The native routine underneath has its own terser messages (for example
#'   \code{Corrupted file? Blast error code: 2}); `dbc2dbf` does not let
#'   them through.
#' @param input a character vector of DBC file names, with at least one
#'   element and no `NA` or empty string.  Each must be an existing
#'   regular file (not a folder, pipe or device).  A leading \code{~} is
#'   expanded.
#' @param output a character vector of DBF file names to write, of the same
#'   length as `input`, under the same rules, except that they need not
#'   exist: each must be in an existing folder, and must not be a folder, a
#'   pipe or a device.  An existing file is replaced; an output that is a
#'   symbolic link stays one, and the file it points to is replaced.  No two
#'   outputs may name the same file, and no output may name the input of
#'   another pair.
#' @param verify `TRUE` (the default) to refuse a file whose decoded
#'   table does not match the checksum stored in it; `FALSE` to
#'   convert it anyway.
#' @return
#'   `output`, invisibly.
#' @seealso
#'   [read_dbc()] to read DBC files straight into a data frame;
#'   \code{\link[foreign]{read.dbf}} to read the converted file.
#' @keywords file
#' @export
#' @examples
#' dbc <- system.file("extdata", "example.dbc", package = "veltrano.mirok")
#' dbf <- tempfile(fileext = ".dbf")
#' dbc2dbf(dbc, dbf)
#' head(foreign::read.dbf(dbf))
#' unlink(dbf)
dbc2dbf <- function(input, output, verify = TRUE) {
  mark_call()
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
          raise(reworded(e, sprintf("converting %s to %s: %s", input_paths[i],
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

