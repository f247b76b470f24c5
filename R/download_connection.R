# The connection of every request that the package makes to a server, for
# downloads, probes and listings alike: its curl handle with the package's
# options and the caller's (download_handle(), the caller's checked by
# check_curl_options()), the pool of a round's connections
# (download_pool()), and the chain that starts a round's requests in turn,
# each passing its connection to the next where one runs at a time
# (request_chain(), pass_connection()); and the URL's scheme and its shown
# form (is_ftp(), hide_credentials()).

# The options of every request: binary as curl always is, no limit on the
# whole transfer, `settings$stall` seconds without a byte end it, and the
# connection closes when the request ends, unless `reuse` (a listing keeps
# its one connection between requests, and closes it when it is done).
# Kept open, idle connections count against the few that busy servers
# allow one client.  The caller's curl options (`settings$curl`, from the
# option veltrano.mirok.curl) come over these; those of the request, in
# `...`, over both.
download_handle <- function(url, settings, reuse = FALSE, ...) {
  handle <- curl::new_handle(
    url = url, failonerror = TRUE, followlocation = TRUE, maxredirs = 10L,
    connecttimeout = 60L, low_speed_limit = 1L, low_speed_time = as.integer(settings$stall),
    server_response_timeout = as.integer(settings$stall), timeout = 0L,
    useragent = "veltrano.mirok (R package)"
  )
  if (length(settings$curl) > 0L) do.call(curl::handle_setopt, c(list(handle), settings$curl))
  curl::handle_setopt(handle, forbid_reuse = !reuse, ...)
  handle
}

# The options that a call makes for each request itself, which the
# option veltrano.mirok.curl may not set.
own_curl_options <- c("url", "nobody", "customrequest", "httpget", "resume_from", "resume_from_large",
                      "forbid_reuse", "failonerror", "writefunction", "headerfunction", "noprogress",
                      "xferinfofunction", "progressfunction", "range", "upload", "post")

# The value of the option veltrano.mirok.curl, checked: a named list of
# curl's options (see curl::curl_options()), each set on every request.
check_curl_options <- function(options) {
  where <- "the option veltrano.mirok.curl"
  if (is.null(options)) return(list())
  known <- names(curl::curl_options())
  if (!is.list(options) || (length(options) > 0L && (is.null(names(options)) ||
                                                     any(!nzchar(names(options)))))) {
    abort_argument("veltrano.mirok.curl", sprintf("%s must be a named list of curl options, such as list(proxy = \"http://proxy:3128\", cainfo = \"/path/ca.pem\")",
                                   where))
  }
  name <- tolower(sub("^curlopt_", "", names(options), ignore.case = TRUE))
  unknown <- setdiff(name, known)
  if (length(unknown) > 0L) {
    abort_argument("veltrano.mirok.curl", sprintf("%s holds %s, which is not an option of curl (see curl::curl_options())",
                                   where, unknown[1L]))
  }
  own <- intersect(name, own_curl_options)
  if (length(own) > 0L) {
    abort_argument("veltrano.mirok.curl", sprintf("%s holds %s, which the package sets for each request itself", where, own[1L]))
  }
  names(options) <- name
  refused <- tryCatch({
    do.call(curl::handle_setopt, c(list(curl::new_handle()), options))
    NULL
  }, error = conditionMessage)
  if (!is.null(refused)) abort_argument("veltrano.mirok.curl", sprintf("%s holds a value that curl refuses: %s", where, refused))
  sign_payload(options)
}

# A pool of at most `workers` connections.
download_pool <- function(workers) {
  curl::new_pool(total_con = workers, host_con = workers, multiplex = FALSE)
}

# The requests 1 to `n` of a round, `workers` at a time, in their order:
# `begin()` starts the first ones with `start(k)`, which adds request `k`
# to the pool, and each request calls `after()` as it ends, which starts
# the next.  With one connection, each request then goes over the
# connection that the one before it left open to the same server
# (pass_connection()): a server that allows one connection per client
# never sees a second while the first is closing.
request_chain <- function(n, workers, start) {
  started <- 0L
  after <- function() {
    if (started >= n) return(invisible())
    started <<- started + 1L
    start(started)
  }
  list(begin = function() for (i in seq_len(min(workers, n))) after(), after = after)
}

# Whether the request of `files[[k]]` leaves its connection open for the
# next: only when one runs at a time and the next is of the same server;
# the last closes it.
pass_connection <- function(files, k, workers) {
  host <- function(url) sub("^([A-Za-z]+://[^/]*).*$", "\\1", tolower(url))
  workers == 1L && k < length(files) && host(files[[k]]$url) == host(files[[k + 1L]]$url)
}

is_ftp <- function(url) grepl("^ftp://", url, ignore.case = TRUE)

# `url` without the user name and password it may carry, for messages.
hide_credentials <- function(url) {
  sub("^([A-Za-z][A-Za-z0-9+.-]*://)[^/?#]*@", "\\1", url)
}
