# Revisions of dbc_download(): the agency republishes corrected files under
# the same names, with another size or only a later date.  Each file
# downloaded takes the server's modification time as its own (as curl -R
# and wget -N do): the one the server gives with the transfer (FTP MDTM,
# HTTP Last-Modified, asked with curl's filetime option), else the one of
# the listing or of the probe.  A later call fetches again a file whose
# server copy, by the listing or the server's answer, has another size or
# a later time than the copy in the folder, and says how many.  A listing's
# time (to the minute, and over LIST in the server's own time zone) that
# alone says a copy of the same size is older is checked with the server
# first, by a probe of its time (confirm_revisions(), R/download_probe.R).

# TRUE when the copy of `f` in the folder, of `here` bytes, is not the
# server's: the server's size differs, or its time is later than the
# copy's.  A time unknown on either side shows nothing.
revised <- function(f, here) {
  if (!is.na(f$size) && here != f$size) return(TRUE)
  server <- as.numeric(f$modified)
  local <- as.numeric(file.mtime(f$target))
  !is.na(server) && !is.na(local) && server > local
}

# The record `f` with the server's time that the server's answer
# `result` (a probe's or a transfer's) gives, where it gives one, and its
# ETag.
answered_time <- function(f, result) {
  if (length(result$etag) == 1L && !is.na(result$etag)) f$etag <- result$etag
  modified <- as.numeric(result$modified)
  if (length(modified) == 1L && !is.na(modified)) {
    f$modified <- modified
    f$timed <- TRUE
  }
  f
}

# The file of `f`, just named, takes the server's time, where known.
stamp_download <- function(f) {
  if (!is.na(f$modified)) {
    Sys.setFileTime(f$target, as.POSIXct(as.numeric(f$modified), origin = "1970-01-01", tz = "UTC"))
  }
  invisible(f)
}

# The server's time that a response of curl gives (its filetime), or NA.
response_time <- function(response) {
  modified <- suppressWarnings(as.numeric(response$modified))
  if (length(modified) == 1L && !is.na(modified) && modified > 0) modified else NA_real_
}

# The ETag of the server's answer `response`, or NA.
response_etag <- function(response) {
  etag <- curl::parse_headers_list(response$headers)[["etag"]]
  if (length(etag) == 1L && nzchar(etag)) etag else NA_character_
}

# Says how many of the files `files` were fetched again because the
# server's copy changed; nothing when none was.
tell_refetched <- function(files) {
  again <- vapply(files, function(f) isTRUE(f$revised) && identical(f$state, "done"), NA)
  if (!any(again)) return(invisible())
  names <- vapply(files[again], `[[`, "", "name")
  cli::cli_inform(cli_escape(sprintf(paste("%d file%s fetched again: the server's copy changed",
                                           "(another size or a later date): %s"),
                                     sum(again), if (sum(again) == 1L) "" else "s",
                                     paste(names, collapse = ", "))),
                  class = condition_class("refetched", "message"), files = names)
}
