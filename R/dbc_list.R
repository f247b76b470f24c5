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
  if (!is.character(url) || length(url) != 1L || is.na(url) ||
      !grepl("^(ftp|https?)://[^/]", url, ignore.case = TRUE)) {
    abort_argument("url", "`url` must be a single ftp://, http:// or https:// URL of a folder")
  }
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
  list_folder(listing_session(), folder_url(url), keep)
}

# `url` ending in "/", as a folder's URL must for curl to list it.
folder_url <- function(url) if (grepl("/$", url)) url else paste0(url, "/")

# The state of one call's listings: its curl handle and the pool that
# keeps its connection open between requests, and whether the FTP server
# has shown that it knows MLSD (NA until asked).
listing_session <- function() {
  session <- new.env(parent = emptyenv())
  session$handle <- download_handle("", stall = 120, reuse = TRUE)
  session$pool <- curl::new_pool(total_con = 1L, host_con = 1L, multiplex = FALSE)
  session$mlsd <- NA
  session
}

# The listing of the folder `url` (ending in "/"): the rows whose names
# `keep` accepts (all when NULL), sorted by name.
list_folder <- function(session, url, keep = NULL) {
  rows <- if (grepl("^ftp://", url, ignore.case = TRUE)) {
    list_ftp(session, url)
  } else {
    list_http(session, url, keep)
  }
  if (!is.null(keep)) rows <- rows[keep(rows$name), , drop = FALSE]
  rows <- rows[order(rows$name, method = "radix"), , drop = FALSE]
  rownames(rows) <- NULL
  rows
}

# The rows of a listing: `name`, `url`, `size` (bytes, NA unknown),
# `modified` (POSIXct UTC, NA unknown), `type` ("file", "folder", "link").
listing_rows <- function(folder, name = character(), size = numeric(),
                         modified = numeric(), type = character()) {
  tail <- ifelse(type == "folder", "/", "")
  data.frame(
    name = name,
    url = if (length(name)) paste0(folder, curl::curl_escape(name), tail) else character(),
    size = as.numeric(size),
    modified = as.POSIXct(as.numeric(modified), origin = "1970-01-01", tz = "UTC"),
    type = type,
    stringsAsFactors = FALSE
  )
}

# One request of `url` with the session's handle and the options in `...`,
# in the session's pool, whose connection serves the next request too: the
# response, NULL when the server answers with a code in `declined`, or else
# the error of the listing in words.  A request that fails is made once more
# on its own, which also gives curl's reason as the class of its error.
listing_fetch <- function(session, url, ..., declined = integer()) {
  handle <- session$handle
  curl::handle_setopt(handle, url = url, ...)
  response <- NULL
  curl::multi_add(handle, pool = session$pool, done = function(r) response <<- r,
                  fail = function(message) NULL)
  curl::multi_run(pool = session$pool)
  if (!is.null(response)) return(response)
  status <- curl::handle_data(handle)$status_code
  if (status %in% declined) return(NULL)
  # A server's plain answer (no such folder, no access) needs no second try.
  if (status %in% c(401L, 403L, 404L, 410L, 550L)) return(listing_failure(url, NULL, status, handle))
  response <- tryCatch(curl::curl_fetch_memory(url, handle = handle), error = function(e) e)
  if (!inherits(response, "error")) return(response)
  status <- curl::handle_data(handle)$status_code
  if (status %in% declined) return(NULL)
  listing_failure(url, response, status, handle)
}

# The text of a response: UTF-8, or Latin-1 where it is not valid UTF-8.
response_text <- function(response) {
  text <- rawToChar(response$content[response$content != as.raw(0L)])
  if (!validUTF8(text)) text <- iconv(text, "latin1", "UTF-8")
  Encoding(text) <- "UTF-8"
  text
}

# The lines of `text`, without their ends and without empty lines.
text_lines <- function(text) {
  lines <- strsplit(text, "\r?\n")[[1L]]
  lines[nzchar(trimws(lines))]
}

# The failed request of `url` as a condition of kind "listing", with the
# words of dbc_download(): `error` is curl's condition (NULL after a plain
# answer of the server), `status` the server's last code.
listing_failure <- function(url, error, status, handle) {
  shown <- hide_credentials(url)
  ftp <- grepl("^ftp", url, ignore.case = TRUE)
  fail_listing <- function(reason, kinds = "listing") {
    abort(kinds, sprintf("could not list %s: %s", shown, reason), url = shown,
          reason = reason, status = status)
  }
  if ((ftp && status == 550) || (!ftp && status %in% c(404, 410))) {
    parent <- sub("[^/]+/$", "", shown)
    fail_listing(sprintf("there is no such folder on the server (%s %d); dbc_list(\"%s\") shows what its parent holds",
                         if (ftp) "FTP" else "HTTP", status, parent), c("no_folder", "listing"))
  }
  if (inherits(error, "curl_error_couldnt_resolve_host")) {
    fail_listing("unknown host: the server's name could not be resolved")
  }
  if (inherits(error, "curl_error_couldnt_connect")) fail_listing("the server refused the connection")
  if (inherits(error, "curl_error_operation_timedout")) {
    connected <- curl::handle_data(handle)$times[["connect"]] > 0
    fail_listing(if (connected) "the transfer stalled: no data came for too long"
                 else "the server did not answer: the connection timed out")
  }
  if (status %in% c(401, 403) || inherits(error, c("curl_error_login_denied", "curl_error_remote_access_denied"))) {
    fail_listing(sprintf("the server refused access to the folder (%s %d)", if (ftp) "FTP" else "HTTP", status))
  }
  if (!ftp && status >= 500) {
    fail_listing(sprintf("the server answered HTTP %d: it is busy or failing", status))
  }
  if (inherits(error, c("curl_error_partial_file", "curl_error_recv_error", "curl_error_got_nothing",
                        "curl_error_send_error"))) {
    fail_listing("the transfer was cut before the end of the listing")
  }
  fail_listing(sub("\\s+$", "", conditionMessage(error)))
}
