# The session of a call's listings: one curl handle and one connection
# for every request of the call (listing_session(), closed by
# listing_close()), each request asked again after pauses when a server
# refuses it over its limit (listing_fetch()), its failure in words
# (listing_failure()); a folder's URL as curl lists it (folder_url()),
# the rows that every listing returns (listing_rows()) and the text of a
# response (response_text(), text_lines()).  The FTP, HTTP and local listings (R/listing_*.R) are
# made of these.

# `url` ending in "/", as a folder's URL must for curl to list it.
folder_url <- function(url) if (grepl("/$", url)) url else paste0(url, "/")

# The state of one call's listings: its curl handle and the pool that
# keeps its connection open between requests, whether the FTP server has
# shown that it knows MLSD (NA until asked), and the settings of its
# requests: `pause` between the rounds of a request that a server refused
# over its limit (R/retry.R), and the caller's `curl` options.  The
# connection is closed when the frame `envir` (the caller's) ends, so that
# it counts against no later request of the same client.
listing_session <- function(pause, curl, envir = parent.frame()) {
  session <- new.env(parent = emptyenv())
  session$settings <- list(stall = 120, tries = 3L, pause = pause, curl = check_curl_options(curl))
  session$handle <- download_handle("", session$settings, reuse = TRUE)
  session$pool <- curl::new_pool(total_con = 1L, host_con = 1L, multiplex = FALSE)
  session$mlsd <- NA
  session$last <- NULL
  do.call(base::on.exit, list(substitute(close(s), list(close = listing_close, s = session)), TRUE, FALSE),
          envir = envir)
  session
}

# Closes the FTP connection that the listings of `session` kept open: one
# last request over it, for nothing (no body), after which curl closes it.
# A failure is of no matter: a connection that fails is closed too.  FTP
# servers count a client's idle sessions against its limit; an idle HTTP
# connection is left to curl (nginx's limit_conn, for one, counts only the
# connections with a request under way).
listing_close <- function(session) {
  if (is.null(session$last) || !is_ftp(session$last)) return(invisible())
  handle <- session$handle
  root <- sub("^([A-Za-z]+://[^/]*/).*$", "\\1", session$last)
  curl::handle_setopt(handle, url = root, nobody = TRUE, customrequest = NULL,
                      forbid_reuse = TRUE, timeout = 10L)
  curl::multi_add(handle, pool = session$pool, done = function(r) NULL, fail = function(e) NULL)
  curl::multi_run(pool = session$pool)
  session$last <- NULL
  invisible()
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
# over the session's connection, which serves the next request too: the
# response, NULL when the server answers with a code in `declined`, or else
# the error of the listing in words.  A server that refuses the connection
# over its limit of connections per client (FTP 421, HTTP 429) is asked
# again after pauses, as dbc_download() does (R/retry.R).
listing_fetch <- function(session, url, ..., declined = integer()) {
  settings <- session$settings
  for (round in seq_len(settings$tries)) {
    round_pause(round, settings$pause)
    answer <- listing_request(session, url, ..., declined = declined)
    if (!isTRUE(answer$limited)) return(answer$response)
  }
  listing_failure(url, NULL, answer$status, session$handle, limited = TRUE)
}

# One try of listing_fetch(): list(response = the response, or NULL when
# declined), or list(limited = TRUE, status) for a refusal over the
# server's limit.  A request that fails otherwise is made once more on its
# own, which also gives curl's reason as the class of its error; it closes
# its connection when it ends, since it has none of the session's pool.
listing_request <- function(session, url, ..., declined) {
  handle <- session$handle
  settings <- session$settings
  curl::handle_setopt(handle, url = url, ...)
  session$last <- url
  response <- NULL
  curl::multi_add(handle, pool = session$pool, done = function(r) response <<- r,
                  fail = function(message) NULL)
  curl::multi_run(pool = session$pool)
  if (!is.null(response)) return(list(response = response))
  status <- curl::handle_data(handle)$status_code
  if (status %in% declined) return(list(response = NULL))
  if (over_limit(url, status)) return(refused_over_limit(session, status))
  # A server's plain answer (no such folder, no access) needs no second try.
  if (status %in% c(401L, 403L, 404L, 410L, 550L)) return(listing_failure(url, NULL, status, handle))
  curl::handle_setopt(handle, forbid_reuse = TRUE)
  response <- tryCatch(curl::curl_fetch_memory(url, handle = handle), error = function(e) e)
  curl::handle_setopt(handle, forbid_reuse = FALSE)
  if (!inherits(response, "error")) return(list(response = response))
  status <- curl::handle_data(handle)$status_code
  if (status %in% declined) return(list(response = NULL))
  if (over_limit(url, status)) return(refused_over_limit(session, status))
  listing_failure(url, response, status, handle, settings$curl)
}

# The answer of a request refused over the server's limit: no connection
# is left open to close.
refused_over_limit <- function(session, status) {
  session$last <- NULL
  list(limited = TRUE, status = status)
}

# Whether the status `status` of a request of `url` refuses a connection
# over the server's limit of connections per client.
over_limit <- function(url, status) {
  if (is_ftp(url)) status == 421L else status == 429L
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
listing_failure <- function(url, error, status, handle, curl = NULL, limited = FALSE) {
  shown <- hide_credentials(url)
  ftp <- grepl("^ftp", url, ignore.case = TRUE)
  fail_listing <- function(reason, kinds = "listing") {
    abort(kinds, sprintf("could not list %s: %s", shown, reason), url = shown,
          reason = reason, status = status)
  }
  if (limited) {
    fail_listing(paste0(limit_reason(ftp, status), ", and went on refusing after pauses: other sessions ",
                        "or programs on this machine may hold connections to it"), c("listing_limit", "listing"))
  }
  if (inherits(error, certificate_errors)) fail_listing(certificate_reason(class(error)[1L]))
  if (!is.null(error)) {
    connected <- curl::handle_data(handle)$times[["connect"]] > 0
    proxy <- proxy_reason(request_proxy(url, curl), class(error)[1L], status, connected)
    if (!is.null(proxy)) fail_listing(proxy, c("listing_proxy", "listing"))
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
