# What a round makes of each file: its lock, its check, its name, its error.
#
# Steps 1, 3 and 5 of dbc_download(), and what a round makes of each file:
# the file's lock, the copy already in the folder, the partial file that a
# transfer may resume, the check of a complete transfer, the final name,
# and the error of a file that fails.
#
# Each file is locked while this session works on it: the lock file
# ".NAME.download.lock" beside the partial, held with filelock, which the
# operating system releases when the process dies.  Its holder removes it
# before it lets go, so that a session that was waiting on it and finds it
# gone knows that it holds a lock on a dead file and takes the lock anew.

# The record `f` with its lock, or "waiting" when another session holds
# it.  Where the folder cannot hold a lock file, the file goes on unlocked.
claim_download <- function(f) {
  held <- lock_download(f, timeout = 0)
  if (identical(held, FALSE)) {
    f$state <- "waiting"
  } else {
    f$held <- held
  }
  f
}

# The lock of `f`: the lock, FALSE when another session holds it after
# `timeout` ms, or NULL when no lock file can be made.
lock_download <- function(f, timeout) {
  repeat {
    held <- tryCatch(filelock::lock(f$lock, exclusive = TRUE, timeout = timeout),
                     error = function(e) NA)
    if (identical(held, NA)) return(NULL)
    if (is.null(held)) return(FALSE)
    if (file.exists(f$lock)) return(held)
    filelock::unlock(held)
  }
}

# Waits until the session that holds the lock of `f` lets it go.
wait_download <- function(f) {
  repeat {
    held <- lock_download(f, timeout = 1000)
    if (!identical(held, FALSE)) break
  }
  f$held <- held
  f$state <- "todo"
  f
}

release_download <- function(f) release_lock(f$lock, f$held)

# A folder where the file would go fails the file before anything is made.
refuse_folder <- function(f) {
  if (f$state != "todo" || !dir.exists(f$target)) return(f)
  download_failed(f, "place", sprintf("%s is a folder, where the file would be saved: move it or choose another `dir`",
                                      f$target))
}

# Step 3: a file that the server holds empty fails; one already in the
# folder, as large as the server's, not older, and intact, is done.  One
# of another size or older is fetched again (revised()).
settle_known <- function(f) {
  if (f$state != "todo") return(f)
  if (identical(f$size, 0)) return(server_empty(f))
  here <- file.size(f$target)
  if (is.na(here)) return(f)
  if (revised(f, here)) {
    f$revised <- TRUE
    return(f)
  }
  if (isFALSE(f$check(f$target, f$options)$intact)) return(f)
  f$state <- "done"
  f
}

server_empty <- function(f) {
  download_failed(f, "empty", sprintf("the server's copy of %s is empty (0 bytes)", f$name))
}

# The bytes of the partial file of `f` that a transfer may resume from: 0
# once it is removed because the server cannot resume (it serves no
# ranges), or because it is larger than the server's file.  The one rule
# for a partial file, at the start of each round and when a file fails.
usable_partial <- function(f) {
  got <- file.size(f$partial)
  if (is.na(got)) return(0)
  if (got == 0 || isFALSE(f$ranges) || (!is.na(f$size) && got > f$size)) {
    unlink(f$partial)
    return(0)
  }
  got
}

# What the round's `result` for `f` (resumed from byte `from`, with
# `workers` connections) makes of it: done, "todo" again, or failed.
# `last` says that no round follows.
settle_file <- function(f, result, from, settings, workers, last) {
  if (isTRUE(result$ok)) {
    return(verify_download(answered_time(server_sized(f, result$size), result), settings$tries))
  }
  failure <- result$failure
  if (failure$fresh) {
    f$ranges <- FALSE
    unlink(f$partial)
    if (!last) return(f)
  }
  got <- file.size(f$partial)
  if (!is.na(got) && got > from) {
    f$idle <- 0L
  } else if (counts_as_try(failure$kind == "limit", workers)) {
    f$idle <- f$idle + 1L
  }
  if (failure$retry && f$idle < settings$tries && !last) return(f)
  download_failed(f, failure$kind, failure$reason)
}

# The record `f` once its server, in its answer to the transfer, gave the
# size `size` of its file (NA where it did not): a size given with the URL
# (a listing's) that the server's own contradicts is out of date (the file
# was published again since it was listed), and the server's counts.
server_sized <- function(f, size) {
  if (is.na(size) || identical(f$size, size)) return(f)
  f$size <- size
  f$seen <- TRUE
  f
}

# Step 5 for `f`, whose transfer ended well: it takes its name, or is to
# be fetched again from its start ("todo"), or fails.  What to do is told
# from the kind of problem that the check finds, which its class gives.
verify_download <- function(f, tries) {
  size <- file.size(f$partial)
  if (is.na(size) || size == 0) {
    if (is.na(f$size) || f$size == 0) return(server_empty(f))
    return(damaged_copy(f, tries))
  }
  if (!is.na(f$size) && size != f$size) return(damaged_copy(f, tries))
  verdict <- f$check(f$partial, f$options)
  problem <- verdict$problem
  if (identical(problem, check_problems[["not_dbc"]]) || plain_dbf_named_dbc(f, problem)) {
    unlink(f$partial)
    said <- if (identical(problem, check_problems[["not_dbc"]])) verdict$message
            else paste(f$partial, "is a plain DBF file, not a DBC file")
    return(download_failed(f, "not_dbc", gsub(f$partial, f$name, said, fixed = TRUE)))
  }
  if (problem %in% check_problems[c("incomplete", "damaged")]) {
    return(damaged_copy(f, tries))
  }
  if (isFALSE(verdict$intact)) return(download_failed(f, "failed", verdict$message))
  take_download_place(f)
}

# TRUE when the check of `f` found a plain DBF, under a name that says DBC.
plain_dbf_named_dbc <- function(f, problem) {
  identical(problem, check_problems[["no_checksum"]]) && grepl("\\.dbc$", f$name, ignore.case = TRUE) &&
    identical(read_input_kind(f$partial)$kind$type, "dbf")
}

# A copy of `f` that does not match the server's size or its checksum: it
# is removed and fetched again, `tries` times in all.
damaged_copy <- function(f, tries) {
  unlink(f$partial)
  f$damaged <- f$damaged + 1L
  if (f$damaged < tries) return(f)
  download_failed(f, "damaged", sprintf(paste("the server's copy of %s is damaged: it does not",
                                              "match its own checksum in %d download%s"),
                                        f$name, f$damaged, if (f$damaged == 1L) "" else "s"))
}

# The verified partial file of `f` takes its name, replacing an older file.
take_download_place <- function(f) {
  moved <- tryCatch(file.rename(f$partial, f$target), warning = conditionMessage)
  if (isTRUE(moved)) {
    f$state <- "done"
    return(stamp_download(f))
  }
  download_failed(f, "place", sprintf("the verified file could not take the name %s (%s)", f$target,
                                      if (is.character(moved)) moved else "the rename failed"))
}

# The record `f` failed of kind `kind`, for `reason`.  Its error names the
# URL and, where the partial file stays for the next call, its bytes.
download_failed <- function(f, kind, reason) {
  kept <- usable_partial(f)
  if (kind == "limit") {
    reason <- paste0(reason, ", and went on refusing after fewer connections and pauses: ",
                     "other sessions or programs on this machine may hold connections to it")
  }
  message <- sprintf("could not download %s: %s", f$shown, reason)
  if (kept > 0) {
    message <- sprintf("%s; the %.0f bytes received are kept in %s, and the next call resumes from there",
                       message, kept, f$partial)
  }
  f$error <- errorCondition(message, url = f$shown, file = f$target,
                            partial = if (kept > 0) f$partial else NA_character_, bytes = kept,
                            class = condition_class(c(paste0("download_", kind), "download"), "error"),
                            call = NULL)
  f$state <- "failed"
  f
}

any_failed <- function(files) any(vapply(files, function(f) f$state == "failed", NA))
