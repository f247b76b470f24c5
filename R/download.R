# dbc_download(): DBC files fetched from FTP or HTTP servers with libcurl
# (the CRAN package curl), verified before they take their names.
#
# Each URL goes through these steps:
#   1. A probe (FTP SIZE, HTTP HEAD) asks the server for the file's size
#      and, over HTTP, whether it serves byte ranges.  A missing file, an
#      unknown host or a refused connection shows here.
#   2. A file already in `dir` as large as the server's, which decodes
#      whole and matches its stored CRC-32, is kept as it is: no transfer.
#   3. Otherwise the file is fetched into the hidden file ".NAME.download"
#      beside it, resuming from what an earlier transfer left there (FTP
#      REST, HTTP Range).  A cut or stalled transfer is resumed after a
#      pause, within the same call.
#   4. The complete file must be as large as the server's and pass
#      check_one(); then it is renamed to NAME, replacing any older file.
#      A damaged copy is deleted and fetched again from the start, `tries`
#      times in all.
# A failure removes ".NAME.download", except after a transfer that was cut,
# stalled or interrupted: its bytes stay for the next call to resume.
# Nothing but a verified file ever takes the name NAME.

dbc_download <- function(url, dir = ".", workers = 2, tries = 3, stall = 120,
                         on_error = c("stop", "skip")) {
  check_download_args(url, dir, workers, tries, stall)
  on_error <- check_on_error(on_error)
  shown <- hide_credentials(url)
  name <- vapply(seq_along(url), function(i) local_name(url[i], shown[i]), "")
  twice <- unique(name[duplicated(name)])
  if (length(twice) > 0L) {
    abort_argument("url", sprintf("`url` holds more than one URL of the file %s: each file is saved under its own name",
                 twice[1L]))
  }
  files <- list(
    url = url, shown = shown, name = name,
    target = file.path(dir, name),
    partial = file.path(dir, paste0(".", name, ".download")),
    error = rep(NA_character_, length(url))
  )
  files <- download_files(files, as.integer(workers), as.integer(tries), stall,
                          stop_early = on_error == "stop")

  failed <- which(!is.na(files$error))
  if (length(failed) > 0L && on_error == "stop") {
    stop(files$error[failed[1L]], call. = FALSE)
  }
  out <- files$target
  if (length(failed) > 0L) {
    warning(sprintf("%d of %d files were not downloaded:\n%s", length(failed),
                    length(url), paste0("* ", files$error[failed], collapse = "\n")),
            call. = FALSE)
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
                 !scheme %in% c("ftp", "http", "https"))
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

# `url` without the user name and password it may carry, for messages.
hide_credentials <- function(url) {
  sub("^([A-Za-z][A-Za-z0-9+.-]*://)[^/?#]*@", "\\1", url)
}

# The name of the file that `url` is saved under: the last segment of its
# path, decoded.  A name that would not be a plain file in `dir` is refused.
local_name <- function(url, shown) {
  parsed <- tryCatch(curl::curl_parse_url(url, decode = FALSE), error = function(e) NULL)
  if (is.null(parsed) || is.null(parsed$host) || !nzchar(parsed$host)) {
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

# The options of every request: binary as curl always is, no limit on the
# whole transfer, and `stall` seconds without a byte end it.
download_handle <- function(url, stall, ...) {
  curl::new_handle(
    url = url, failonerror = TRUE, followlocation = TRUE, maxredirs = 10L,
    connecttimeout = 60L, low_speed_limit = 1L, low_speed_time = as.integer(stall),
    server_response_timeout = as.integer(stall), timeout = 0L,
    useragent = "veltrano.mirok (R package)", ...
  )
}

# Steps 1 to 4 for each file; `files$error` holds the message of each file
# that failed.  With `stop_early`, a failure stops the work left.
download_files <- function(files, workers, tries, stall, stop_early) {
  files <- probe_all(files, workers, tries, stall)
  if (stop_early && !all(is.na(files$error))) return(files)
  # Files present and intact are done.
  todo <- which(is.na(files$error))
  done <- vapply(todo, function(i) already_here(files$target[i], files$size[i]), NA)
  todo <- todo[!done]
  # What a server without ranges sent before cannot be resumed, nor what
  # has grown past the server's size.
  for (i in todo) {
    partial_size <- file.size(files$partial[i])
    if (!is.na(partial_size) && (!files$ranges[i] ||
                                 (!is.na(files$size[i]) && partial_size > files$size[i]))) {
      unlink(files$partial[i])
    }
  }
  download_rounds(files, todo, workers, tries, stall, stop_early)
}

# Step 1 for every file: `files` gains the size and whether the server
# serves ranges, or the error of each file.  A busy server may refuse a
# probe: those are asked again after a pause.
probe_all <- function(files, workers, tries, stall) {
  n <- length(files$url)
  probes <- probe_files(files, seq_len(n), workers, stall)
  for (attempt in seq_len(tries - 1L)) {
    again <- which(vapply(probes, function(p) isTRUE(p$retry), NA))
    if (length(again) == 0L) break
    Sys.sleep(download_pause() * attempt)
    probes[again] <- probe_files(files, again, workers, stall)
  }
  files$size <- vapply(probes, function(p) if (is.null(p$size)) NA_real_ else p$size, 0)
  files$ranges <- vapply(probes, function(p) isTRUE(p$ranges), NA)
  for (i in seq_len(n)) {
    if (!is.null(probes[[i]]$error)) {
      files$error[i] <- probes[[i]]$error
      unlink(files$partial[i])
    }
  }
  files
}

# Seconds between rounds, growing with each; tests shorten it.
download_pause <- function() package_option("download_pause")

# Rounds of transfers: a file whose transfer was cut or stalled goes into
# the next round, after a pause, and resumes; one that arrives damaged
# starts again from its first byte.  A file fails after `tries` rounds in
# a row that brought it no new byte, or `tries` damaged copies.
download_rounds <- function(files, todo, workers, tries, stall, stop_early) {
  n <- length(files$url)
  count <- list(idle = integer(n), damaged = integer(n), tries = tries, round = 0L)
  while (length(todo) > 0L) {
    count$round <- count$round + 1L
    if (count$round > 1L) Sys.sleep(download_pause() * min(count$round - 1L, 4L))
    # Resume only what a server with ranges sent before.
    unlink(files$partial[todo[!files$ranges[todo]]])
    from <- vapply(todo, function(i) {
      s <- file.size(files$partial[i])
      if (is.na(s)) 0 else s
    }, 0)
    complete <- !is.na(files$size[todo]) & from == files$size[todo] & from > 0
    outcome <- vector("list", length(todo))
    outcome[complete] <- list(list(ok = TRUE))
    if (any(!complete)) {
      outcome[!complete] <- transfer_files(files, todo[!complete], from[!complete],
                                           workers, stall)
    }
    again <- integer()
    for (k in seq_along(todo)) {
      step <- settle_file(files, todo[k], outcome[[k]], from[k], count)
      files <- step$files
      count <- step$count
      if (step$again) again <- c(again, todo[k])
    }
    if (stop_early && !all(is.na(files$error))) return(files)
    todo <- again
  }
  files
}

# What a round's `result` for file `i` (from byte `from`) makes of it:
# done, to be tried again (`again`), or failed, its error in `files`.
settle_file <- function(files, i, result, from, count) {
  step <- function(again) list(files = files, count = count, again = again)
  if (isTRUE(result$ok)) {
    verdict <- verify_download(files, i)
    if (is.null(verdict)) return(step(FALSE))
    if (identical(verdict, "damaged")) {
      count$damaged[i] <- count$damaged[i] + 1L
      unlink(files$partial[i])
      if (count$damaged[i] < count$tries) return(step(TRUE))
      verdict <- sprintf(paste("could not download %s: the server's copy of %s is damaged:",
                               "it does not match its own checksum in %d downloads"),
                         files$shown[i], files$name[i], count$damaged[i])
    }
    files$error[i] <- verdict
    return(step(FALSE))
  }
  got <- file.size(files$partial[i])
  count$idle[i] <- if (!is.na(got) && got > from) 0L else count$idle[i] + 1L
  if (result$fresh) {
    files$ranges[i] <- FALSE
    unlink(files$partial[i])
  }
  if (result$retry && count$idle[i] < count$tries && count$round < 10L * count$tries) {
    return(step(TRUE))
  }
  files$error[i] <- kept_part(files, i, result$error, result$retry)
  step(FALSE)
}

# `message`, once the partial file of file `i` is removed or, after a
# transfer that was cut and may resume, kept and named.
kept_part <- function(files, i, message, resumable) {
  partial <- files$partial[i]
  got <- file.size(partial)
  if (!resumable || !files$ranges[i] || is.na(got) || got == 0) {
    unlink(partial)
    return(message)
  }
  sprintf("%s; the %.0f bytes received are kept in %s, and the next call resumes from there",
          message, got, partial)
}

# TRUE when `target` is there, as large as the server's file (when the
# server said), and decodes whole with a matching or no checksum.
already_here <- function(target, size) {
  here <- file.size(target)
  if (is.na(here) || dir.exists(target) || (!is.na(size) && here != size)) return(FALSE)
  !isFALSE(check_one(target)$intact)
}

# Step 4 for file `i`, whose transfer ended well: NULL once it has taken
# its name, "damaged" for a copy to fetch again, or the message of an error.
verify_download <- function(files, i) {
  partial <- files$partial[i]
  size <- file.size(partial)
  if (is.na(size)) size <- 0
  if (!is.na(files$size[i]) && size != files$size[i]) return("damaged")
  verdict <- check_one(partial)
  if (isFALSE(verdict$intact)) {
    if (identical(verdict$problem, "not a DBC file")) {
      unlink(partial)
      return(sprintf("could not download %s: %s", files$shown[i],
                     gsub(partial, files$name[i], verdict$message, fixed = TRUE)))
    }
    return("damaged")
  }
  take_place(partial, files$target[i])
  NULL
}

# Step 1: a request of the size of each of the files `which`, `workers`
# at a time.  Each result holds the size (NULL when the server did not
# say) and whether the server serves ranges, or the error and whether it
# may pass (`retry`).
probe_files <- function(files, which, workers, stall) {
  pool <- curl::new_pool(total_con = workers, host_con = workers, multiplex = FALSE)
  results <- vector("list", length(which))
  lapply(seq_along(which), function(k) {
    i <- which[k]
    handle <- download_handle(files$url[i], stall, nobody = TRUE)
    ftp <- grepl("^ftp", files$url[i], ignore.case = TRUE)
    curl::multi_add(handle, pool = pool, done = function(response) {
      headers <- curl::parse_headers_list(response$headers)
      size <- suppressWarnings(as.numeric(headers[["content-length"]]))
      results[[k]] <<- list(
        size = if (length(size) == 1L && !is.na(size)) size,
        ranges = ftp || identical(tolower(headers[["accept-ranges"]]), "bytes")
      )
    }, fail = function(message) {
      status <- curl::handle_data(handle)$status_code
      # A server that does not answer HEAD may still serve the file.
      if (!ftp && status %in% c(405, 501)) {
        results[[k]] <<- list(ranges = TRUE)
        return()
      }
      failure <- request_error(files$shown[i], message, status)
      results[[k]] <<- list(error = failure$error, retry = failure$retry)
    })
  })
  curl::multi_run(pool = pool)
  results
}

# Step 3: transfers of the files `which`, each appended to its partial file
# from byte `from`, `workers` at a time, with a bar across files and bytes
# in interactive sessions.  Each result is list(ok = TRUE) or what
# request_error() makes of the failure.
transfer_files <- function(files, which, from, workers, stall) {
  pool <- curl::new_pool(total_con = workers, host_con = workers, multiplex = FALSE)
  results <- vector("list", length(which))
  writers <- vector("list", length(which))
  on.exit(for (w in writers) if (!is.null(w)) w(raw(), close = TRUE), add = TRUE)
  total <- sum(pmax(files$size[which], from), na.rm = TRUE)
  received <- sum(from)
  bar <- NULL
  if (show_progress()) {
    bar <- cli::cli_progress_bar(
      total = if (total > 0) total else NA,
      format = paste("Downloading {done_files}/{length(which)} file{?s}",
                     "{cli::pb_bar} {cli::pb_current_bytes}/{cli::pb_total_bytes}",
                     "| {cli::pb_rate_bytes} | ETA: {cli::pb_eta}"),
      format_done = "Downloaded {length(which)} file{?s} in {cli::pb_elapsed}",
      # Ended here, not when the bytes reach the total.
      clear = FALSE, auto_terminate = FALSE
    )
  }
  done_files <- 0L
  for (k in seq_along(which)) {
    local({
      k <- k
      i <- which[k]
      handle <- download_handle(files$url[i], stall)
      if (from[k] > 0) curl::handle_setopt(handle, resume_from_large = from[k])
      writer <- curl::file_writer(files$partial[i], append = from[k] > 0)
      writers[[k]] <<- writer
      curl::multi_add(handle, pool = pool, data = function(bytes, final) {
        writer(bytes, close = final)
        received <<- received + length(bytes)
        if (!is.null(bar)) cli::cli_progress_update(id = bar, set = received)
      }, done = function(response) {
        writer(raw(), close = TRUE)
        done_files <<- done_files + 1L
        if (!is.null(bar)) cli::cli_progress_update(id = bar, set = received)
        results[[k]] <<- list(ok = TRUE)
      }, fail = function(message) {
        writer(raw(), close = TRUE)
        done_files <<- done_files + 1L
        status <- curl::handle_data(handle)$status_code
        results[[k]] <<- request_error(files$shown[i], message, status)
      })
    })
  }
  curl::multi_run(pool = pool)
  if (!is.null(bar)) cli::cli_progress_done(id = bar)
  results
}

# A failed request in words: list(ok = FALSE, error, retry, fresh).  `retry`
# says whether another try may do better, `fresh` whether the partial file
# must go first (the server cannot resume it).
request_error <- function(url, message, status) {
  message <- sub("\\s+$", "", message)
  says <- function(pattern) grepl(pattern, message, ignore.case = TRUE)
  outcome <- function(reason, retry, fresh = FALSE) {
    list(ok = FALSE, error = sprintf("could not download %s: %s", url, reason),
         retry = retry, fresh = fresh)
  }
  ftp <- grepl("^ftp", url, ignore.case = TRUE)
  if ((!ftp && status %in% c(404, 410)) || (ftp && status == 550) ||
      says("file does not exist|remote file not found")) {
    return(outcome(if (ftp) "there is no such file on the server (FTP 550)"
                   else sprintf("there is no such file on the server (HTTP %d)", status),
                   retry = FALSE))
  }
  if (says("resolve host")) {
    return(outcome("unknown host: the server's name could not be resolved", retry = FALSE))
  }
  if (says("refused|couldn't connect|could not connect|failed to connect")) {
    return(outcome("the server refused the connection", retry = TRUE))
  }
  if (says("too slow|operation timed out|timeout was reached|timed out")) {
    if (says("connect")) {
      return(outcome("the server did not answer: the connection timed out", retry = TRUE))
    }
    return(outcome("the transfer stalled: no data came for too long (see `stall`)",
                   retry = TRUE))
  }
  if (says("byte ranges|cannot resume|couldn't use rest|beyond the end of the file") ||
      (!ftp && status == 416)) {
    return(outcome("the server could not resume the transfer", retry = TRUE, fresh = TRUE))
  }
  if (!ftp && status %in% c(401, 403)) {
    return(outcome(sprintf("the server refused access to the file (HTTP %d)", status),
                   retry = FALSE))
  }
  if (!ftp && status >= 500) {
    return(outcome(sprintf("the server answered HTTP %d: it is busy or failing", status),
                   retry = TRUE))
  }
  if (says("access denied|login denied")) {
    return(outcome(sprintf("the server refused access to the file (%s)", message),
                   retry = FALSE))
  }
  if (says("partial file|transfer closed|recv failure|connection reset|connection died|send failure")) {
    return(outcome("the transfer was cut before the end of the file", retry = TRUE))
  }
  outcome(message, retry = TRUE)
}
