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
#      check_one(); then it is renamed to NAME (download_settle.R), as soon
#      as its transfer ends, while the others of its round go on.  A
#      damaged copy is fetched again from its start, `tries` times in all.
# A partial file is removed only when the server's size or its content
# shows that it is stale, or when the server cannot resume it.

#' Download DBC files, resuming cut transfers and verifying each file
#'
#' @description
#' Downloads DBC files from FTP or HTTP servers, such as the public FTP
#' server of DATASUS, into a folder. A file takes its name there only once it
#' is complete and verified: as large as the server's copy, and decoding whole
#' to a table that matches the CRC-32 checksum stored in the file. Transfers
#' that are cut or stall resume where they stopped, in the same call and in a
#' later one; files already in the folder and intact are not downloaded again,
#' unless the server's copy changed. Each file takes the server's
#' modification time as its own, as \command{curl -R} and \command{wget -N}
#' do.
#' @details
#' \subsection{Steps}{
#' For each file whose size is not given in `url`, the server is first
#' asked for its size (FTP `SIZE`, HTTP `HEAD`); each connection
#' closes as soon as its request ends. A file already in `dir` that is
#' as large as the server's (when the size is known) and passes the check
#' below is kept as it is, and nothing is transferred: a rerun over a
#' complete folder costs one short request per file (none when a listing
#' gives the sizes), and a rerun after an interruption fetches only what is
#' missing. A size given in `url` that the server's own contradicts (its
#' answer to the transfer: FTP `SIZE`, HTTP `Content-Length`) is
#' taken as out of date, as in a listing saved before the agency published
#' the file again: the file is fetched once, as the server has it, and
#' checked against the server's size. When the server cannot be asked (it is unreachable, or refuses
#' the connection), a file already in `dir` that passes the check is
#' kept too, with a warning that it was not compared with the server's copy.
#'
#' Any other file is transferred, in binary, into a hidden file beside its
#' final name, \file{.NAME.download}. Once the transfer ends, that file must
#' be as large as the server's copy and decode whole, with its stored CRC-32
#' matching the decoded table; a file that stores no checksum (four zero
#' bytes) is kept when it decodes whole. Only then is it renamed to
#' \file{NAME}, replacing an older file of that name, at once, while the
#' other files are still coming: a call interrupted in the middle of
#' thousands of files leaves every file verified before under its name. An
#' existing file is never replaced by a download that fails.
#' }
#' \subsection{Revisions}{
#' The agency republishes corrected files under the same names: sometimes
#' with another size, sometimes only with a later date. Each file downloaded
#' takes the server's modification time as its own: the one the server gives
#' with the transfer (FTP `MDTM`, HTTP `Last-Modified`), else the
#' listing's. A later call fetches again a file whose copy in `dir` has
#' another size than the server's, or an older time than the server's (by
#' the server's answer to the size probe, or by the `modified` column of
#' a listing): the new copy is verified as always, replaces the old one only
#' then, and the call says how many it fetched again in a message of class
#' `veltrano.mirok_message_refetched` (field `files`). A listing's
#' time alone is to the minute (or the day), and over FTP `LIST` in the
#' server's own time zone: where it is the only sign that a copy of the
#' right size is older, the server is asked its own time first, which
#' decides. A file in the folder that is newer than the server's is kept.
#' [dbc_to_parquet()] then converts the changed sources again:
#' their outputs record the checksum of the copy they were made from.
#' }
#' \subsection{Cut transfers and damaged copies}{
#' A transfer that is cut, stalls (`stall`), or is refused by a busy
#' server is tried again after a pause, resuming from the last byte received
#' (FTP `REST`, HTTP `Range`); a server that cannot resume sends the
#' file again from its start. A copy that arrives whole but does not match its
#' checksum is deleted and downloaded again from its start; when that happens
#' `tries` times, the server's copy itself is damaged, and the error says
#' so: \dQuote{the server's copy of DOAC2019.dbc is damaged: it does not match
#' its own checksum in 3 downloads}. A file that is not a DBC file at all (an
#' error page saved in its place, or a plain DBF file under a name ending in
#' \file{.dbc}) fails at once, and so does a file that the server holds empty.
#' }
#' \subsection{What a failure leaves}{
#' A file that fails leaves nothing new in `dir`, with one exception:
#' the bytes of a transfer that was cut, stalled or interrupted (including an
#' interrupt of R or a killed process), or that could not go on because the
#' server could not be reached, stay in \file{.NAME.download}, and the next
#' call for the same file in the same folder resumes from there. Its error
#' says so. They are removed only when the server's size shows that they
#' cannot belong to its file (there are more of them), when the complete file
#' does not match its checksum, or when the server cannot resume. A folder
#' that stands where a file would be saved fails that file at once.
#' }
#' \subsection{Two sessions}{
#' While a session fetches a file, it holds a lock on
#' \file{.NAME.download.lock} beside it (package \pkg{filelock}), which it
#' removes when done; the operating system releases the lock of a process that
#' dies. Another R session asked for the same file in the same folder leaves
#' it to the first and fetches its other files; then it waits for the first
#' to finish and takes the file as it left it, when it is complete and
#' intact, or goes on from what it left.
#' }
#' \subsection{Errors}{
#' Each error names the URL (without its password) and the cause in words: no
#' such file on the server (HTTP 404 or 410; an FTP 550 for a file whose size
#' the server would not give either, which may also be a refusal), access
#' refused (HTTP 401 or 403; an FTP 550 for a file that the server has),
#' unknown host, refused connection, a proxy that could not be reached or
#' would not connect to the server (named, with the option or the
#' environment variable that sets it), a server that goes on refusing
#' connections over its limit, a stalled transfer, an empty file, a damaged
#' copy, a server whose certificate cannot be verified. Errors are conditions of class
#' `veltrano.mirok_error_download`, and of a class for each cause,
#' `veltrano.mirok_error_download_` followed by `missing`,
#' `refused`, `unreachable`, `proxy`, `limit`, `stall`,
#' `cut`, `busy`, `damaged`, `empty`, `not_dbc`,
#' `place` (a folder in the file's place), `certificate` or `failed` (see
#' [veltrano.mirok-conditions]), with fields
#' `url`, `file`, `partial` and `bytes`. With
#' `on_error = "skip"`, the warning of class
#' `veltrano.mirok_warning_failed` holds them in its field
#' `errors`. A file kept unasked gives a warning of class
#' `veltrano.mirok_warning_download_unchecked`.
#' }
#' \subsection{Proxies, certificates and timeouts}{
#' Every request takes the curl options of the option
#' `veltrano.mirok.curl`, a named list (see
#' [veltrano.mirok-options]), and so do the listings of
#' [dbc_list()] and [datasus_files()]. A mirror whose
#' certificate a private authority signed needs that authority's certificate:
#' \preformatted{options(veltrano.mirok.curl = list(cainfo = "/path/to/ca.pem"))}
#' A proxy: `list(proxy = "http://proxy.example.org:3128")`.
#' }
#' \subsection{Progress}{
#' In interactive sessions a progress bar counts the files and bytes of the
#' transfers, with the rate and the time left.
#' `options(cli.progress_show_after = Inf)` turns it off.
#' }
#' @param url Character vector of \code{ftp://}, \code{http://} or
#'   \code{https://} URLs, one for each file (or \code{file://} URLs of
#'   files on this machine, as [dbc_list()] gives for a local
#'   folder, which are copied and verified alike); or a data frame with a column
#'   `url` and, optionally, a column `size` (bytes, `NA` where
#'   unknown), and a column `modified` (`POSIXct`), such as a
#'   listing of a server's folder gives (its other columns, such as
#'   `name`, are not used). Each
#'   file is saved under the last part of its URL's path
#'   (\file{DOAC2019.dbc} for
#'   \code{ftp://ftp.datasus.gov.br/dissemin/publicos/SIM/CID10/DORES/DOAC2019.dbc}),
#'   which must be a plain file name: a URL ending in \code{/}, `..`,
#'   or a name holding \code{/}, \code{\\}, a NUL byte or another character that
#'   file systems refuse, once decoded, is an error. Two URLs may not give
#'   the same name. A user name and password in a URL are used, and left
#'   out of every message.
#' @param dir An existing folder that the files go to.
#' @param workers How many connections to the servers are open at a time,
#'   from 1 to 16: the questions of the files' sizes and the transfers
#'   alike. Busy public servers refuse many connections from one client: the
#'   default is 2. A server that refuses a connection over its limit (FTP
#'   421, HTTP 429) gets half as many in the next round, after a pause.
#'   With `workers = 1` the requests follow each other over one
#'   connection, so that a server that allows one connection per client
#'   never sees a second.
#' @param tries How often a file is tried before it fails, from 1 to 10: the
#'   number of downloads of a copy that does not match its checksum, and of
#'   transfers in a row that bring no new byte. A transfer that brings new
#'   bytes before it is cut does not count.
#' @param stall Seconds without a byte after which a transfer is given up
#'   as stalled (and tried again, resuming), within about half a second.
#'   There is no limit on the time a whole transfer takes.
#' @param on_error `"stop"` to stop at the first file that fails, with
#'   its error; `"skip"` to download the other files and list the
#'   failures in one warning at the end.
#' @return
#' The paths of the files in `dir`, invisibly, in the order of
#' `url`; with `on_error = "skip"`, `NA` for each file that
#' failed.
#' @seealso
#' [read_dbc()] to read the files, [dbc_to_parquet()] to
#' convert them.
#' @export
#' @examples
#' # From the small mirror shipped with the package, listed on this machine
#' mirror <- system.file("extdata", "mirror", package = "veltrano.mirok")
#' files <- dbc_list(file.path(mirror, "SIM", "CID10", "DORES"))
#' dir <- file.path(tempdir(), "SIM")
#' dir.create(dir, showWarnings = FALSE)
#' paths <- dbc_download(files, dir)
#' dbc_download(files, dir)  # again: the intact files are kept, nothing copied
#' deaths <- read_dbc(paths)
#' \dontrun{
#' base <- "ftp://ftp.datasus.gov.br/dissemin/publicos/SIM/CID10/DORES/"
#' files <- dbc_download(paste0(base, c("DOAC2019.dbc", "DORR2019.dbc")),
#'                       dir = tempdir())
#' deaths <- read_dbc(files)
#' }
dbc_download <- function(url, dir = ".", workers = 2, tries = 3, stall = 120,
                         on_error = c("stop", "skip")) {
  mark_call()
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
#   etag                the server's ETag of its copy, as its last answer
#                       gave it (a bucket's, a web server's), NA if none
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
       size = size, seen = FALSE, modified = modified, timed = FALSE, etag = NA_character_, revised = FALSE,
       ranges = if (is_ftp(url)) TRUE else NA,
       idle = 0L, damaged = 0L, state = "todo", error = NULL, warning = NULL,
       options = options, check = check)
}

# The files that failed stop the call (the first, under "stop") or are
# listed in one warning; files kept unasked each give their warning.
download_outcome <- function(files, on_error) {
  for (f in files) if (!is.null(f$warning)) warning(called(f$warning))
  failed <- which(vapply(files, function(f) identical(f$state, "failed"), NA))
  if (length(failed) > 0L && on_error == "stop") raise(files[[failed[1L]]]$error)
  out <- vapply(files, `[[`, "", "target")
  if (length(failed) > 0L) {
    errors <- lapply(files[failed], function(f) called(f$error))
    warn("failed", sprintf("%d of %d files were not downloaded:\n%s", length(failed),
                           length(files), paste0("* ", vapply(errors, conditionMessage, ""),
                                                 collapse = "\n")),
         errors = errors)
    out[failed] <- NA_character_
  }
  invisible(out)
}

check_download_args <- function(url, dir, workers, tries, stall) {
  check_strings(url, "url", "`url` must be a character vector of ftp://, http:// or https:// URLs")
  scheme <- tolower(sub("^([A-Za-z][A-Za-z0-9+.-]*)://.*$", "\\1", url))
  bad <- which(!grepl("^[A-Za-z][A-Za-z0-9+.-]*://", url) |
                 !scheme %in% c("ftp", "http", "https", "file"))
  if (length(bad) > 0L) {
    abort_argument("url", sprintf("`url` must hold ftp://, http:// or https:// URLs, not %s",
                 hide_credentials(url[bad[1L]])))
  }
  an_existing_folder <- "`dir` must be the path of an existing folder"
  check_string(dir, "dir", an_existing_folder)
  if (!dir.exists(dir)) abort_argument("dir", an_existing_folder)
  check_count(workers, "workers", min = 1, max = 16)
  check_count(tries, "tries", min = 1, max = 10)
  check_number(stall, "stall", "`stall` must be a single number of seconds, at least 1", min = 1)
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
