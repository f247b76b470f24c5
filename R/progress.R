# Progress of long reads, conversions and downloads, drawn by cli.
#
# Progress of long reads and conversions, drawn by cli, in interactive
# sessions only: rlang's option rlang_interactive says otherwise when set
# (tests set it to TRUE), and options(cli.progress_show_after = Inf), which
# hides every cli bar, turns it off.  cli draws a bar only once the work
# has lasted that many seconds (2 by default).
show_progress <- function() {
  if (identical(getOption("cli.progress_show_after"), Inf)) return(FALSE)
  forced <- getOption("rlang_interactive")
  if (!is.null(forced)) return(isTRUE(forced))
  if (isTRUE(getOption("knitr.in.progress")) || identical(Sys.getenv("TESTTHAT"), "true")) {
    return(FALSE)
  }
  interactive()
}

# One line while a large DBC file is decoded, which is one call of the
# native routine and cannot report inside: "Decoding RDPR2109.dbc (37 MB)",
# then its time once the caller moves on to a bar or returns.  A plain DBF
# is not decoded.
decode_step <- function(file, header, .envir = parent.frame()) {
  if (header$kind$type != "dbc") return(invisible())
  size <- header$header_length + header$records * header$record_length
  # The step belongs to the caller's frame, and ends there.
  cli::cli_progress_step(sprintf("Decoding %s (%s)", cli_escape(basename(file)),
                                 format_bytes(size)), .envir = .envir)
  invisible()
}

format_bytes <- function(bytes) {
  format(structure(bytes, class = "object_size"), units = "auto", standard = "SI", digits = 1L)
}

# A bar for the records 1..`last` of a file read in slices, in the caller's
# frame, counting their bytes: "Reading RDPR2109.dbc ====>--- 40% | 13 MB/s
# | ETA: 9s".  The caller updates it with slice_done().
slice_bar <- function(verb, file, header, last, .envir = parent.frame()) {
  cli::cli_progress_bar(
    total = last * header$record_length,
    format = paste(verb, "{cli::pb_extra$file} {cli::pb_bar} {cli::pb_percent} |",
                   "{cli::pb_rate_bytes} | ETA: {cli::pb_eta}"),
    extra = list(file = basename(file)),
    .envir = .envir
  )
}

slice_done <- function(header, to, .envir = parent.frame()) {
  cli::cli_progress_update(set = to * header$record_length, .envir = .envir)
}
