# Step 4 of dbc_download(): the transfers of a round, each appended to its
# partial file with curl's file writer, `workers` at a time, with a bar
# across files and bytes in interactive sessions.  What a failed request
# means is told in R/download_failure.R.

# Transfers of the files `files`, each from byte `from[k]`.  Each result is
# list(ok = TRUE, size = the server's size of the file as its answer gave
# it, NA where it did not) or list(failure = request_failure()).  A
# transfer that receives no byte for `settings$stall` seconds is ended here
# (curl's own check of a low speed waits seconds longer).  Each transfer
# that ends well is handed to `arrived(k, result)` as soon as it has ended,
# while the others go on, so that its file can take its name at once.
transfer_files <- function(files, from, workers, settings, arrived = function(k, result) NULL) {
  pool <- download_pool(workers)
  results <- vector("list", length(files))
  writers <- vector("list", length(files))
  handles <- vector("list", length(files))
  watch <- stall_watch(length(files), settings$stall)
  on.exit(for (w in writers) if (!is.null(w)) w(raw(), close = TRUE), add = TRUE)
  sizes <- vapply(files, `[[`, 0, "size")
  bar <- download_bar(length(files), sum(pmax(sizes, from), na.rm = TRUE))
  received <- sum(from)
  done_files <- 0L
  # The transfers that ended well and are not yet handed to `arrived()`.
  arrivals <- integer()
  start <- function(k) {
    f <- files[[k]]
    handle <- download_handle(f$url, settings, reuse = pass_connection(files, k, workers),
                              noprogress = FALSE, filetime = TRUE, xferinfofunction = function(down, up) watch$seen(k, down[2L]))
    if (from[k] > 0) curl::handle_setopt(handle, resume_from_large = from[k])
    handles[[k]] <<- handle
    writer <- curl::file_writer(f$partial, append = from[k] > 0)
    writers[[k]] <<- writer
    ended <- function(result) {
      writer(raw(), close = TRUE)
      done_files <<- done_files + 1L
      watch$end(k)
      bar$tick(received, done_files)
      results[[k]] <<- result
      if (isTRUE(result$ok)) arrivals <<- c(arrivals, k)
      chain$after()
    }
    curl::multi_add(handle, pool = pool, data = function(bytes, final) {
      writer(bytes, close = final)
      received <<- received + length(bytes)
      bar$tick(received, done_files)
    }, done = function(response) ended(list(ok = TRUE, size = served_size(f, response),
                                                  modified = response_time(response),
                                                  etag = response_etag(response))),
    fail = function(error) ended(list(failure = request_failure(f, error, handle))))
    results[[k]] <<- list(pending = ended)
  }
  chain <- request_chain(length(files), workers, start)
  chain$begin()
  repeat {
    run <- curl::multi_run(timeout = 0.5, poll = TRUE, pool = pool)
    while (length(arrivals) > 0L) {
      k <- arrivals[1L]
      arrivals <- arrivals[-1L]
      began <- proc.time()[["elapsed"]]
      arrived(k, results[[k]])
      # The others were not read while the file was checked: no stall of theirs.
      watch$excuse(proc.time()[["elapsed"]] - began)
    }
    # (Each ended request has started the next, if any.)
    if (run$pending == 0L && done_files >= length(files)) break
    for (k in watch$stalled()) {
      curl::multi_cancel(handles[[k]])
      results[[k]]$pending(list(failure = stalled_failure(files[[k]], handles[[k]])))
    }
  }
  bar$end()
  results
}

# The watch over the bytes of `n` transfers: each reports the bytes it has
# received (`seen()`, from curl's progress callback, which keeps the
# transfer going) until it ends (`end()`); `stalled()` tells the transfers
# that received none for `stall` seconds since their last byte, or since
# their start, less the seconds that `excuse()` was told of (while no
# transfer was read).
stall_watch <- function(n, stall) {
  now <- function() proc.time()[["elapsed"]]
  bytes <- rep(NA_real_, n)
  since <- rep(NA_real_, n)
  list(seen = function(k, got) {
    if (!identical(bytes[k], got)) {
      bytes[k] <<- got
      since[k] <<- now()
    }
    TRUE
  }, end = function(k) since[k] <<- NA_real_,
  excuse = function(seconds) since <<- since + seconds,
  stalled = function() which(!is.na(since) & now() - since >= stall))
}

# The failure of the transfer of `f` that the watch ended: a stall, or a
# server that never answered.
stalled_failure <- function(f, handle) {
  connected <- curl::handle_data(handle)$times[["connect"]] > 0
  failure_of(f, "curl_error_operation_timedout", curl::handle_data(handle)$status_code, connected, "")
}

# The size of the file `f` that the server's answer `response` to a
# transfer gives: over FTP the answer to SIZE, which curl
# asks before it fetches; over HTTP the total of Content-Range, or
# Content-Length of a whole answer.  NA where it gives none.
served_size <- function(f, response) {
  lines <- strsplit(rawToChar(response$headers), "\r?\n")[[1L]]
  if (is_ftp(f$url)) {
    # The 213 answers before the transfer starts (1xx): SIZE's, and MDTM's,
    # which is a time of 14 digits.
    before <- lines[seq_len(min(c(grep("^1\\d\\d[ -]", lines), length(lines) + 1L)) - 1L)]
    sizes <- sub("^213 ", "", grep("^213 \\d+\\s*$", before, value = TRUE))
    sizes <- sizes[!grepl("^\\d{14}", sizes)]
    return(if (length(sizes)) as.numeric(sizes[length(sizes)]) else NA_real_)
  }
  headers <- curl::parse_headers_list(response$headers)
  range <- headers[["content-range"]]
  if (!is.null(range) && grepl("/\\d+\\s*$", range)) return(as.numeric(sub("^.*/", "", range)))
  whole <- suppressWarnings(as.numeric(headers[["content-length"]]))
  if (length(whole) == 1L && !is.na(whole) && response$status_code == 200L) return(whole)
  NA_real_
}

# A bar of `n` files and `total` bytes, which ends when the frame `envir`
# does, or one that draws nothing outside interactive sessions.
download_bar <- function(n, total, envir = parent.frame()) {
  if (!show_progress()) return(list(tick = function(...) NULL, end = function() NULL))
  bar <- cli::cli_progress_bar(
    total = if (total > 0) total else NA,
    format = paste("Downloading {cli::pb_extra$files}/{cli::pb_extra$n} file{?s}",
                   "{cli::pb_bar} {cli::pb_current_bytes}/{cli::pb_total_bytes}",
                   "| {cli::pb_rate_bytes} | ETA: {cli::pb_eta}"),
    format_done = "Downloaded {cli::pb_extra$n} file{?s} in {cli::pb_elapsed}",
    extra = list(files = 0L, n = n),
    # Ended here, not when the bytes reach the total.
    clear = FALSE, auto_terminate = FALSE, .envir = envir
  )
  list(tick = function(received, files) {
    cli::cli_progress_update(id = bar, set = received, extra = list(files = files, n = n))
  }, end = function() cli::cli_progress_done(id = bar))
}

# Rounds of transfers of the files still to do: a file whose transfer was
# cut or stalled goes into the next round, after a pause, and resumes; one
# that arrives damaged starts again from its first byte.  A server that
# refuses connections over its limit gets half as many in the next round
# (R/retry.R).
download_rounds <- function(files, settings) {
  workers <- settings$workers
  most <- 10L * settings$tries
  for (round in seq_len(most)) {
    todo <- which(vapply(files, function(f) f$state == "todo", NA))
    if (length(todo) == 0L) break
    round_pause(round, settings$pause)
    from <- vapply(files[todo], usable_partial, 0)
    # A file whose transfer ends well is checked and named there and then:
    # an interrupted call leaves every file verified before it under its name.
    settled <- rep(FALSE, length(todo))
    settle <- function(k, result) {
      files[[todo[k]]] <<- settle_file(files[[todo[k]]], result, from[k], settings,
                                       workers, last = round == most)
      settled[k] <<- TRUE
    }
    results <- round_results(files[todo], from, workers, settings, settle)
    for (k in which(!settled)) settle(k, results[[k]])
    workers <- round_workers(workers, any(vapply(results, function(r) identical(r$failure$kind, "limit"), NA)))
    if (settings$stop_early && any_failed(files)) return(files)
  }
  lapply(files, function(f) {
    if (f$state != "todo") return(f)
    download_failed(f, "cut", sprintf("the file did not arrive whole in %d rounds of transfers", most))
  })
}

# The results of a round: a partial file already as large as the server's
# is not transferred again, only checked.  `arrived(k, result)` is told of
# each file `k` whose transfer ended well, as it ends.
round_results <- function(files, from, workers, settings, arrived) {
  sizes <- vapply(files, `[[`, 0, "size")
  complete <- !is.na(sizes) & from == sizes & from > 0
  results <- vector("list", length(files))
  results[complete] <- list(list(ok = TRUE, size = NA_real_))
  if (any(!complete)) {
    sent <- which(!complete)
    results[sent] <- transfer_files(files[sent], from[sent], workers, settings,
                                    function(k, result) arrived(sent[k], result))
  }
  results
}
