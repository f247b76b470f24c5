# Step 4 of dbc_download(): the transfers of a round, each appended to its
# partial file with curl's file writer, `workers` at a time, with a bar
# across files and bytes in interactive sessions; and what a failed request
# means, from curl's class of the error and the server's status.

# Transfers of the files `files`, each from byte `from[k]`.  Each result is
# list(ok = TRUE) or list(failure = request_failure()).
transfer_files <- function(files, from, workers, stall) {
  pool <- download_pool(workers)
  results <- vector("list", length(files))
  writers <- vector("list", length(files))
  on.exit(for (w in writers) if (!is.null(w)) w(raw(), close = TRUE), add = TRUE)
  sizes <- vapply(files, `[[`, 0, "size")
  bar <- download_bar(length(files), sum(pmax(sizes, from), na.rm = TRUE))
  received <- sum(from)
  done_files <- 0L
  for (k in seq_along(files)) {
    local({
      k <- k
      f <- files[[k]]
      handle <- download_handle(f$url, stall, filetime = TRUE)
      if (from[k] > 0) curl::handle_setopt(handle, resume_from_large = from[k])
      writer <- curl::file_writer(f$partial, append = from[k] > 0)
      writers[[k]] <<- writer
      ended <- function(result) {
        writer(raw(), close = TRUE)
        done_files <<- done_files + 1L
        bar$tick(received, done_files)
        results[[k]] <<- result
      }
      curl::multi_add(handle, pool = pool, data = function(bytes, final) {
        writer(bytes, close = final)
        received <<- received + length(bytes)
        bar$tick(received, done_files)
      }, done = function(response) ended(list(ok = TRUE, modified = response_time(response))),
      fail = function(error) ended(list(failure = request_failure(f, error, handle))))
    })
  }
  curl::multi_run(pool = pool)
  bar$end()
  results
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

# A failed request of the file `f` in words: its `kind` (the class of the
# file's error), `reason`, whether another try may do better (`retry`) and
# whether the partial file must go first (`fresh`: the server cannot
# resume it).  `error` is curl's, classed by libcurl's error code.
request_failure <- function(f, error, handle) {
  data <- curl::handle_data(handle)
  connected <- data$times[["connect"]] > 0
  failure_of(f, class(error)[1L], data$status_code, connected, conditionless(error))
}

# curl's error as the text it holds, for the one case that it is shown.
conditionless <- function(error) paste(sub("\\s+$", "", unclass(error)), collapse = " ")

failure_of <- function(f, curl_class, status, connected, text) {
  out <- function(kind, reason, retry, fresh = FALSE) {
    list(kind = kind, reason = reason, retry = retry, fresh = fresh)
  }
  is <- function(...) curl_class %in% paste0("curl_error_", c(...))
  ftp <- is_ftp(f$url)
  if (ftp && status == 421 || !ftp && status == 429) {
    return(out("limit", sprintf("the server refused the connection: it limits how many one client may open (%s %d)",
                                if (ftp) "FTP" else "HTTP", status), retry = TRUE))
  }
  if (is("remote_file_not_found", "remote_access_denied") && ftp) {
    if (f$seen) {
      return(out("refused", "the server refused to send the file, which it has (FTP 550)", retry = FALSE))
    }
    return(out("missing", "the server has no such file, or does not let it be read (FTP 550)",
               retry = FALSE))
  }
  if (is("http_returned_error")) return(http_failure(out, status))
  if (is("couldnt_resolve_host")) {
    return(out("unreachable", "unknown host: the server's name could not be resolved", retry = FALSE))
  }
  if (is("couldnt_connect")) return(out("unreachable", "the server refused the connection", retry = TRUE))
  if (is("operation_timedout") && !connected) {
    return(out("unreachable", "the server did not answer: the connection timed out", retry = TRUE))
  }
  if (is("operation_timedout")) {
    return(out("stall", "the transfer stalled: no data came for too long (see `stall`)", retry = TRUE))
  }
  if (is("range_error", "bad_download_resume", "ftp_couldnt_use_rest")) {
    return(out("cut", "the server could not resume the transfer", retry = TRUE, fresh = TRUE))
  }
  if (is("login_denied")) {
    return(out("refused", "the server refused access to the file: the login was denied", retry = FALSE))
  }
  if (is("partial_file", "recv_error", "send_error", "got_nothing", "ftp_accept_failed",
         "ftp_accept_timeout", "ftp_cant_get_host")) {
    return(out("cut", "the transfer was cut before the end of the file", retry = TRUE))
  }
  out("failed", text, retry = TRUE)
}

# An HTTP error status in words.
http_failure <- function(out, status) {
  if (status %in% c(404, 410)) {
    return(out("missing", sprintf("there is no such file on the server (HTTP %d)", status), retry = FALSE))
  }
  if (status == 416) return(out("cut", "the server could not resume the transfer", retry = TRUE, fresh = TRUE))
  if (status %in% c(401, 403)) {
    return(out("refused", sprintf("the server refused access to the file (HTTP %d)", status), retry = FALSE))
  }
  if (status >= 500) {
    return(out("busy", sprintf("the server answered HTTP %d: it is busy or failing", status), retry = TRUE))
  }
  out("failed", sprintf("the server answered HTTP %d", status), retry = FALSE)
}

# Rounds of transfers of the files still to do: a file whose transfer was
# cut or stalled goes into the next round, after a pause, and resumes; one
# that arrives damaged starts again from its first byte.  A server that
# refuses connections over its limit gets half as many in the next round.
download_rounds <- function(files, settings) {
  workers <- settings$workers
  most <- 10L * settings$tries
  for (round in seq_len(most)) {
    todo <- which(vapply(files, function(f) f$state == "todo", NA))
    if (length(todo) == 0L) break
    if (round > 1L) Sys.sleep(download_pause() * min(round - 1L, 4L))
    from <- vapply(files[todo], usable_partial, 0)
    results <- round_results(files[todo], from, workers, settings$stall)
    for (k in seq_along(todo)) {
      files[[todo[k]]] <- settle_file(files[[todo[k]]], results[[k]], from[k], settings,
                                      workers, last = round == most)
    }
    if (any(vapply(results, function(r) identical(r$failure$kind, "limit"), NA))) {
      workers <- max(1L, workers %/% 2L)
    }
    if (settings$stop_early && any_failed(files)) return(files)
  }
  lapply(files, function(f) {
    if (f$state != "todo") return(f)
    download_failed(f, "cut", sprintf("the file did not arrive whole in %d rounds of transfers", most))
  })
}

# The results of a round: a partial file already as large as the server's
# is not transferred again, only checked.
round_results <- function(files, from, workers, stall) {
  sizes <- vapply(files, `[[`, 0, "size")
  complete <- !is.na(sizes) & from == sizes & from > 0
  results <- vector("list", length(files))
  results[complete] <- list(list(ok = TRUE))
  if (any(!complete)) {
    results[!complete] <- transfer_files(files[!complete], from[!complete], workers, stall)
  }
  results
}
