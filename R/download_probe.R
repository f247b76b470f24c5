# Step 2 of dbc_download(): the server is asked the size of each file whose
# size the caller did not give (FTP SIZE, HTTP HEAD), and over HTTP whether
# it serves byte ranges.  A file whose size is known is not asked: whether
# its server resumes is learnt when a transfer asks for a range, since a
# server that cannot answers with the whole file, which curl refuses.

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

# Probes of the files that wait for one, in rounds: those that a busy
# server refused are asked again after a pause, with fewer connections
# when it limits them (R/retry.R).  A file that cannot be asked fails, unless an
# intact copy is already in the folder: that one is kept, with a warning.
# Returns the files, and the connections that the server allows as far as
# the probes learnt (`workers`).
probe_sizes <- function(files, settings) {
  ask <- which(vapply(files, function(f) f$state == "todo" && is.na(f$size), NA))
  workers <- settings$workers
  attempt <- 0L
  round <- 0L
  while (length(ask) > 0L) {
    round <- round + 1L
    round_pause(round, settings$pause)
    answers <- probe_files(files[ask], workers, settings)
    limited <- any(vapply(answers, function(a) isTRUE(a$failure$kind == "limit"), NA))
    if (counts_as_try(limited, workers)) attempt <- attempt + 1L
    last <- attempt >= settings$tries
    again <- integer()
    for (k in seq_along(ask)) {
      answer <- answers[[k]]
      if (is.null(answer$failure)) {
        files[[ask[k]]] <- probed(files[[ask[k]]], answer)
      } else if (answer$failure$retry && !last) {
        again <- c(again, ask[k])
      } else {
        files[[ask[k]]] <- unasked(files[[ask[k]]], answer$failure)
      }
    }
    workers <- round_workers(workers, limited)
    ask <- again
  }
  list(files = files, workers = workers)
}

# The record `f` once the server has given its size (or not) and ranges.
probed <- function(f, answer) {
  f$size <- answer$size
  f$seen <- !is.na(answer$size)
  if (!is.na(answer$ranges)) f$ranges <- answer$ranges
  answered_time(f, answer)
}

# The record `f` whose probe failed with `failure`.  A copy already in the
# folder and intact is kept when the server could not be asked at all; an
# answer about the file itself (there is none, access refused) fails it.
unasked <- function(f, failure) {
  about_file <- failure$kind %in% c("missing", "refused")
  if (!about_file && file.exists(f$target) && !dir.exists(f$target) &&
      !isFALSE(f$check(f$target, f$options)$intact)) {
    f$state <- "done"
    f$warning <- warningCondition(
      sprintf("the server of %s could not be asked (%s): %s is kept as it is, intact but not compared with the server's copy",
              f$shown, failure$reason, f$target),
      url = f$shown, file = f$target, reason = failure$reason,
      class = condition_class(c("download_unchecked", "download"), "warning"), call = NULL)
    return(f)
  }
  download_failed(f, failure$kind, failure$reason)
}

# Probes of the files `files`, `workers` at a time.  Each answer holds the
# size (NA when the server did not say) and whether the server serves
# ranges (NA when unknown), or a failure (see request_failure()).
probe_files <- function(files, workers, settings) {
  pool <- download_pool(workers)
  answers <- vector("list", length(files))
  ask <- function(k) {
    f <- files[[k]]
    handle <- download_handle(f$url, settings, reuse = pass_connection(files, k, workers), nobody = TRUE,
                             filetime = TRUE)
    curl::multi_add(handle, pool = pool, done = function(response) {
      answers[[k]] <<- probe_answer(f, response)
      chain$after()
    }, fail = function(error) {
      status <- curl::handle_data(handle)$status_code
      # A server that does not answer HEAD may still serve the file.
      if (!is_ftp(f$url) && status %in% c(405, 501)) {
        answers[[k]] <<- list(size = NA_real_, ranges = NA)
      } else {
        answers[[k]] <<- list(failure = request_failure(f, error, handle))
      }
      chain$after()
    })
  }
  chain <- request_chain(length(files), workers, ask)
  chain$begin()
  # (Again while a request that the last one's end started waits.)
  while (any(vapply(answers, is.null, NA))) curl::multi_run(pool = pool)
  answers
}

# What a probe's `response` says of the file `f`.
probe_answer <- function(f, response) {
  headers <- curl::parse_headers_list(response$headers)
  size <- suppressWarnings(as.numeric(headers[["content-length"]]))
  ranges <- if (is_ftp(f$url)) TRUE else identical(tolower(headers[["accept-ranges"]]), "bytes")
  list(size = if (length(size) == 1L) size else NA_real_, ranges = ranges,
       modified = response_time(response), etag = response_etag(response))
}
