# The lock of an output: one process at a time converts into it.
#
# One conversion at a time for each output: whichever process writes an
# output (the session, or a daemon) locks it first, so that two sessions
# converting one folder at once share the work rather than do it twice.
# The lock is the file ".NAME.lock" beside the output NAME, held with
# filelock, which the operating system releases when the process dies;
# its holder removes it before it lets go, so that a process that was
# waiting on it and finds it gone knows that it holds a lock on a dead
# file and takes the lock anew (as a download's lock, R/download_settle.R).
#
# A writer that finds the output locked, or changed since its session
# looked at it (`seen`, output_state()), writes nothing and says so
# (`busy`); its session converts its other files meanwhile, then waits for
# each such output (wait_output()) and looks at it again: an output that
# the other session made is up to date (convert_round(),
# R/dbc_to_parquet.R).

output_lock <- function(output) file.path(dirname(output), paste0(".", basename(output), ".lock"))

# What the session saw of each output before it chose the files to convert:
# its size and time of change, "" when there is none.
output_state <- function(output) {
  info <- file.info(output, extra_cols = FALSE)
  ifelse(is.na(info$size), "", sprintf("%.0f %.6f", info$size, as.numeric(info$mtime)))
}

# The lock of `output`, or `busy` when another process holds it or the
# output is no longer as the session saw it (`seen`, NULL: not compared).
# Where the folder cannot hold a lock file, the conversion goes on
# unlocked, and fails, if it must, where it writes.
claim_output <- function(output, seen = NULL) {
  lock <- output_lock(output)
  held <- NULL
  # Let go if interrupted before the caller holds the claim.
  given <- FALSE
  on.exit(if (!given && inherits(held, "filelock_lock")) {
    release_output(list(lock = lock, held = held))
  })
  repeat {
    held <- tryCatch(filelock::lock(lock, exclusive = TRUE, timeout = 0), error = function(e) NA)
    if (!inherits(held, "filelock_lock")) {
      given <- TRUE
      return(list(lock = lock, held = NULL, busy = is.null(held)))
    }
    if (file.exists(lock)) break
    filelock::unlock(held)
    held <- NULL
  }
  busy <- !is.null(seen) && !identical(output_state(output), seen)
  if (busy) {
    release_output(list(lock = lock, held = held))
    held <- NULL
  }
  given <- TRUE
  list(lock = lock, held = held, busy = busy)
}

release_output <- function(claim) release_lock(claim$lock, claim$held)

# Waits until no process holds the lock of `output`; the lock file of a
# process that died holding it is removed.
wait_output <- function(output) {
  lock <- output_lock(output)
  repeat {
    if (!file.exists(lock)) return(invisible())
    held <- tryCatch(filelock::lock(lock, exclusive = TRUE, timeout = 1000),
                     error = function(e) NA)
    if (identical(held, NA)) return(invisible())
    if (!is.null(held)) {
      release_output(list(lock = lock, held = held))
      return(invisible())
    }
  }
}

# The lock files that writers of `outputs` left when they died or were
# stopped: removed, those of writers still at work left alone.  A writer
# that was stopped may still be on its way out: each lock is waited for a
# second.
remove_output_locks <- function(outputs) {
  for (lock in output_lock(outputs[file.exists(output_lock(outputs))])) {
    held <- tryCatch(filelock::lock(lock, exclusive = TRUE, timeout = 1000),
                     error = function(e) NULL)
    if (!is.null(held)) release_output(list(lock = lock, held = held))
  }
  invisible()
}

# The leftovers of dead conversions into `outputs`, removed; those of
# conversions still going on, held by their locks, stay.
remove_output_leftovers <- function(outputs) {
  by_folder <- split(basename(outputs), dirname(outputs))
  remove_leftovers(names(by_folder), by_folder)
  remove_output_locks(outputs)
}
