# Step 2 of dbc_download(): the server is asked the size of each file whose
# size the caller did not give (FTP SIZE, HTTP HEAD), and over HTTP whether
# it serves byte ranges.  A file whose size is known is not asked: whether
# its server resumes is learnt when a transfer asks for a range, since a
# server that cannot answers with the whole file, which curl refuses.  A
# copy whose listing alone says it is older has the server asked its time
# (confirm_revisions()).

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

# The files `files` whose copy in the folder has the server's size but is
# older than the time of the listing alone: the server is asked its own
# time (FTP MDTM, HTTP Last-Modified), which decides.  Where it cannot
# say, the listing's time stands.
confirm_revisions <- function(files, settings) {
  ask <- which(vapply(files, function(f) {
    here <- file.size(f$target)
    f$state == "todo" && !isTRUE(f$timed) && !is.na(here) && !is.na(f$size) && here == f$size &&
      revised(f, here)
  }, NA))
  if (length(ask) == 0L) return(files)
  answers <- probe_files(files[ask], settings$workers, settings)
  for (k in seq_along(ask)) {
    if (is.null(answers[[k]]$failure)) files[[ask[k]]] <- answered_time(files[[ask[k]]], answers[[k]])
  }
  files
}
