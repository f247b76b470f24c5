# dbc_list(): the listing of a remote folder, over FTP or HTTP(S), as a data
# frame.  Every request of a call goes through one curl handle, and so over
# one connection to the server.
#
# FTP: the machine-readable listing (MLSD) where the server offers it; a
# server that does not know the command (vsftpd answers 500) is asked for
# LIST, whose lines come in the Unix `ls -l` form or the DOS/IIS form.  A
# line of either that cannot be read is an error quoting it: no file is
# dropped unseen.
# HTTP(S): the links of the folder's index page (nginx, Apache, lighttpd
# autoindex).  A size the page gives in bytes is taken as it is; a rounded
# one ("111K", "1.1M") is asked for with a HEAD request per file, once the
# names are filtered, so that a folder of thousands of files costs few.

dbc_list <- function(url, pattern = NULL) {
  url <- folder_location(url, "url")
  if (!is.null(pattern) && (!is.character(pattern) || length(pattern) != 1L || is.na(pattern))) {
    abort_argument("pattern", "`pattern` must be NULL or a single regular expression")
  }
  keep <- NULL
  if (!is.null(pattern)) {
    valid <- tryCatch({
      grepl(pattern, "", ignore.case = TRUE, perl = TRUE)
      TRUE
    }, error = function(e) FALSE, warning = function(w) FALSE)
    if (!valid) abort_argument("pattern", sprintf("`pattern` is not a valid regular expression: %s", pattern))
    keep <- function(name) grepl(pattern, name, ignore.case = TRUE, perl = TRUE)
  }
  options <- call_options()
  session <- listing_session(options$download_pause, options$curl)
  list_folder(session, url, keep)
}

# The folder `x` (the argument `arg`, which names `what`) as the URL that
# the listings take, ending in "/": an ftp://, http:// or https:// URL as
# it is, a file:// URL or the path of an existing folder on this machine as
# a file:// URL of its absolute path.
folder_location <- function(x, arg, what = "a folder") {
  refuse <- function(why = "") {
    abort_argument(arg, sprintf("`%s` must be a single ftp://, http://, https:// or file:// URL of %s, or its path on this machine%s",
                                arg, what, why))
  }
  if (!is.character(x) || length(x) != 1L || is.na(x) || !nzchar(x)) refuse()
  if (grepl("^(ftp|https?)://[^/]", x, ignore.case = TRUE)) return(folder_url(x))
  if (grepl("^file://", x, ignore.case = TRUE)) {
    if (!grepl("^file://(localhost)?/", x, ignore.case = TRUE)) refuse(sprintf(", and %s names another machine", x))
    return(folder_url(sub("^file://(localhost)?", "file://", x, ignore.case = TRUE)))
  }
  if (grepl("^[A-Za-z][A-Za-z0-9+.-]*://", x)) refuse(sprintf(", not %s", hide_credentials(x)))
  if (!dir.exists(x)) refuse(sprintf(": there is no folder %s", x))
  local_folder_url(x)
}

# The file:// URL of the folder at the path `path`, ending in "/".
local_folder_url <- function(path) {
  path <- normalizePath(path, winslash = "/", mustWork = TRUE)
  parts <- strsplit(path, "/", fixed = TRUE)[[1L]]
  escaped <- vapply(parts, function(p) if (grepl("^[A-Za-z]:$", p)) p else curl::curl_escape(p), "")
  folder_url(paste0("file://", if (startsWith(path, "/")) "" else "/", paste(escaped, collapse = "/")))
}

# The listing of the folder `url` (ending in "/"): the rows whose names
# `keep` accepts (all when NULL), sorted by name.
list_folder <- function(session, url, keep = NULL) {
  rows <- if (grepl("^ftp://", url, ignore.case = TRUE)) {
    list_ftp(session, url, keep)
  } else if (grepl("^file://", url, ignore.case = TRUE)) {
    list_local(url)
  } else {
    list_http(session, url, keep)
  }
  if (!is.null(keep)) rows <- rows[keep(rows$name), , drop = FALSE]
  rows <- rows[order(rows$name, method = "radix"), , drop = FALSE]
  rownames(rows) <- NULL
  rows
}
