# dbc_download(): DBC files fetched from FTP or HTTP servers with libcurl
# (the CRAN package curl), verified before they take their names.
#
# Each file is one record, made by new_download() (the list of its fields
# is there), which the steps take and hand back:
#   1. Its lock is claimed (download_settle.R): a file that another session
#      is fetching waits until the others are done, then is looked at again.
#   2. A probe (FTP SIZE, HTTP HEAD; download_probe.R) asks the server for
#      the sizes that the caller did not give (a listing gives them), and
#      over HTTP whether it serves byte ranges.  At most `workers`
#      connections are open at a time, and each closes when its request
#      ends.
#   3. A file already in `dir`, as large as the server's, that decodes
#      whole and matches its stored CRC-32 is kept as it is.
#   4. Otherwise it is fetched (download_transfer.R) into the hidden file
#      ".NAME.download" beside it, resuming what an earlier transfer left
#      there (FTP REST, HTTP Range), in rounds: a cut or stalled transfer
#      resumes after a pause; a server that refuses connections beyond its
#      limit gets fewer at a time.
#   5. The complete file must be as large as the server's and pass
#      check_one(); then it is renamed to NAME (download_settle.R).  A
#      damaged copy is fetched again from its start, `tries` times in all.
# A partial file is removed only when the server's size or its content
# shows that it is stale, or when the server cannot resume it.

dbc_download <- function(url, dir = ".", workers = 2, tries = 3, stall = 120,
                         on_error = c("stop", "skip")) {
  given <- download_input(url)
  check_download_args(given$url, dir, workers, tries, stall)
  on_error <- check_on_error(on_error)
  shown <- hide_credentials(given$url)
  name <- vapply(seq_along(shown), function(i) local_name(given$url[i], shown[i]), "")
  twice <- unique(name[duplicated(name)])
  if (length(twice) > 0L) {
    abort_argument("url", sprintf("`url` holds more than one URL of the file %s: each file is saved under its own name",
                 twice[1L]))
  }
  options <- call_options()
  files <- lapply(seq_along(name), function(i) {
    new_download(given$url[i], shown[i], name[i], dir, given$size[i], options, given$modified[i])
  })
  settings <- list(workers = as.integer(workers), tries = as.integer(tries),
                   stall = stall, stop_early = on_error == "stop",
                   pause = options$download_pause, curl = check_curl_options(options$curl))
  files <- download_all(files, settings)
  tell_refetched(files)
  download_outcome(files, on_error)
}

# The URLs, sizes and modification times that the caller knows (NA where
# not): `url` is a character vector, or a data frame with a column `url`
# and, optionally, `size` in bytes and `modified` (POSIXct), as dbc_list()
# returns.
download_input <- function(url) {
  if (!is.data.frame(url)) {
    return(list(url = url, size = rep(NA_real_, length(url)), modified = rep(NA_real_, length(url))))
  }
  if (!"url" %in% names(url)) {
    abort_argument("url", "`url` must be a data frame with a column `url`, or a character vector of URLs")
  }
  size <- if ("size" %in% names(url)) url$size else NA_real_
  if (is.logical(size) && all(is.na(size))) size <- as.numeric(size)
  if (!is.numeric(size) || any(!is.na(size) & (size < 0 | size != floor(size)))) {
    abort_argument("url", "the column `size` of `url` must hold whole numbers of bytes, or NA")
  }
  modified <- if (inherits(url$modified, "POSIXt")) as.numeric(url$modified) else NA_real_
  list(url = url$url, size = rep_len(as.numeric(size), nrow(url)),
       modified = rep_len(modified, nrow(url)))
}

# The record of one file: what the call knows of it, and where it stands.
#   url, shown, name    the URL, the URL without credentials, the local name
#   target, partial     the final path, and the hidden file a transfer fills
#   lock, held          the lock file, and the lock once this session holds it
#   size, seen          the server's size (NA unknown); whether a probe of
#                       the server itself gave it
#   modified, timed     the server's time (seconds, NA unknown), which the
#                       file takes; whether the server's answer gave it
#                       (else a listing did)
#   revised             whether the copy in the folder is fetched again
#                       because the server's changed
#   ranges              TRUE, FALSE, or NA until the server has said
#   idle, damaged       rounds in a row without a new byte; damaged copies
#   state               "todo", "waiting" (locked by another session),
#                       "done" or "failed"
#   error, warning      the condition of a failure, or of a file kept unasked
#   options             the caller's options (call_options()), for the check
#   check               the check of a complete copy, check(path, options):
#                       check_one() for a DBC file, or a function like it
#                       for other kinds (zip_check())
new_download <- function(url, shown, name, dir, size, options, modified = NA_real_,
                         check = check_one) {
  partial <- file.path(dir, paste0(".", name, ".download"))
  list(url = url, shown = shown, name = name, target = file.path(dir, name),
       partial = partial, lock = paste0(partial, ".lock"), held = NULL,
       size = size, seen = FALSE, modified = modified, timed = FALSE, revised = FALSE,
       ranges = if (is_ftp(url)) TRUE else NA,
       idle = 0L, damaged = 0L, state = "todo", error = NULL, warning = NULL,
       options = options, check = check)
}

# The files that failed stop the call (the first, under "stop") or are
# listed in one warning; files kept unasked each give their warning.
download_outcome <- function(files, on_error) {
  for (f in files) if (!is.null(f$warning)) warning(f$warning)
  failed <- which(vapply(files, function(f) identical(f$state, "failed"), NA))
  if (length(failed) > 0L && on_error == "stop") stop(files[[failed[1L]]]$error)
  out <- vapply(files, `[[`, "", "target")
  if (length(failed) > 0L) {
    errors <- lapply(files[failed], `[[`, "error")
    warn("failed", sprintf("%d of %d files were not downloaded:\n%s", length(failed),
                           length(files), paste0("* ", vapply(errors, conditionMessage, ""),
                                                 collapse = "\n")),
         errors = errors)
    out[failed] <- NA_character_
  }
  invisible(out)
}

check_download_args <- function(url, dir, workers, tries, stall) {
  if (!is.character(url) || length(url) == 0L || anyNA(url)) {
    abort_argument("url", "`url` must be a character vector of ftp://, http:// or https:// URLs")
  }
  scheme <- tolower(sub("^([A-Za-z][A-Za-z0-9+.-]*)://.*$", "\\1", url))
  bad <- which(!grepl("^[A-Za-z][A-Za-z0-9+.-]*://", url) |
                 !scheme %in% c("ftp", "http", "https", "file"))
  if (length(bad) > 0L) {
    abort_argument("url", sprintf("`url` must hold ftp://, http:// or https:// URLs, not %s",
                 hide_credentials(url[bad[1L]])))
  }
  if (!is.character(dir) || length(dir) != 1L || is.na(dir) || !nzchar(dir) ||
      !dir.exists(dir)) {
    abort_argument("dir", "`dir` must be the path of an existing folder")
  }
  whole <- function(x, low, high) {
    is.numeric(x) && length(x) == 1L && !is.na(x) && x == floor(x) && x >= low && x <= high
  }
  if (!whole(workers, 1, 16)) {
    abort_argument("workers", "`workers` must be a single whole number from 1 to 16")
  }
  if (!whole(tries, 1, 10)) {
    abort_argument("tries", "`tries` must be a single whole number from 1 to 10")
  }
  if (!is.numeric(stall) || length(stall) != 1L || is.na(stall) || stall < 1 ||
      !is.finite(stall)) {
    abort_argument("stall", "`stall` must be a single number of seconds, at least 1")
  }
}

# The name of the file that `url` is saved under: the last segment of its
# path, decoded.  A name that would not be a plain file in `dir` is refused.
local_name <- function(url, shown) {
  parsed <- tryCatch(curl::curl_parse_url(url, decode = FALSE), error = function(e) NULL)
  local <- grepl("^file://", url, ignore.case = TRUE)
  if (is.null(parsed) || (!local && (is.null(parsed$host) || !nzchar(parsed$host)))) {
    abort_argument("url", sprintf("`url` holds a URL that could not be parsed: %s", shown))
  }
  path <- if (is.null(parsed$path)) "" else parsed$path
  last <- sub("^.*/", "", path)
  # A NUL byte would end the decoded name early: the name is what the URL
  # says, undecoded, in the message.
  name <- if (grepl("%00", last, fixed = TRUE)) last else curl::curl_unescape(last)
  if (!nzchar(name) || name %in% c(".", "..") || grepl("%00", last, fixed = TRUE) ||
      grepl("[/\\\\:*?\"<>|[:cntrl:]]", name) || !validUTF8(name)) {
    abort_argument("url", sprintf(paste("`url` must end in a file name that can be saved in `dir`,",
                       "and %s does not: its last part is %s"),
                 shown, if (nzchar(name)) encodeString(name, quote = "\"") else "empty"))
  }
  name
}

# Steps 1 to 5 for every file: those that another session holds come last,
# each once that session lets it go.  With `stop_early`, a failure stops
# the work left.  Every lock taken is released, however the call ends.
download_all <- function(files, settings) {
  files <- lapply(files, claim_download)
  mine <- which(vapply(files, function(f) f$state == "todo", NA))
  on.exit(for (f in files) release_download(f), add = TRUE)
  files[mine] <- download_some(files[mine], settings)
  for (i in which(vapply(files, function(f) f$state == "waiting", NA))) {
    if (settings$stop_early && any_failed(files)) break
    files[[i]] <- wait_download(files[[i]])
    files[i] <- download_some(files[i], settings)
  }
  files
}

# Steps 2 to 5 for the locked files `files`.
download_some <- function(files, settings) {
  files <- lapply(files, refuse_folder)
  probed <- probe_sizes(files, settings)
  files <- probed$files
  if (settings$stop_early && any_failed(files)) return(files)
  settings$workers <- probed$workers
  files <- lapply(confirm_revisions(files, settings), settle_known)
  download_rounds(files, settings)
}
