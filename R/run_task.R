# What runs for each file of a call, in the session (run_here(),
# R/run_files.R) or on a daemon (on_daemons(), R/run_daemons.R): the task, the
# outcome it sends back as conditions, and the bar across the files.

# A bar across the files of a call that counts their bytes, so that its
# rate and time left hold whatever order the files are done in; the files
# that need no work (their sizes in `done`) are counted at once.
start_progress <- function(job, sizes, done = numeric()) {
  progress <- show_progress() && length(sizes) + length(done) > 1L
  if (progress) {
    cli::cli_progress_bar(
      total = sum(sizes, done, na.rm = TRUE),
      format = paste(job$title, "{cli::pb_bar} {cli::pb_percent} |",
                     "{cli::pb_rate_bytes} | ETA: {cli::pb_eta}"),
      .envir = parent.frame())
    if (length(done) > 0L) cli::cli_progress_update(set = sum(done), .envir = parent.frame())
  }
  progress
}

# The warnings of a file, given again in the session with their classes.
replay_warnings <- function(result) {
  for (w in result$warnings) warning(called(w))
}

# What the job's function `fun` does for `input` in whichever process runs
# it, once that process sees the input as the session does: at the same
# path, with the same size (`size`).
run_task <- function(fun, input, output, size, settings) {
  seen <- file.size(input)
  if (is.na(seen) || seen != size) {
    there <- if (is.na(seen)) "no such file there" else sprintf("%s bytes there, not %s",
                                                                 format_count(seen),
                                                                 format_count(size))
    return(list(error = unseen_error(input, input, sprintf(
      "the worker cannot see it as this session does (%s)", there)), warnings = list()))
  }
  do.call(fun, c(list(input, output), settings))
}

# What `expr` did for the file `input`: list(error, warnings, value), the
# error and the warnings as the conditions themselves, which travel from a
# daemon with their classes and fields, without a call or a backtrace of
# the process that ran them: the session gives them its caller's call.
# An error that does not name the file in its field `file` gets its name
# in front of its words.
outcome_of <- function(input, expr) {
  warnings <- list()
  value <- NULL
  error <- tryCatch(
    withCallingHandlers(
      {
        value <- expr
        NULL
      },
      warning = function(w) {
        w$call <- NULL
        warnings[[length(warnings) + 1L]] <<- w
        invokeRestart("muffleWarning")
      }
    ),
    error = function(e) {
      e$call <- NULL
      e$trace <- NULL
      if (identical(e$file, input)) e else reworded(e, paste0(input, ": ", conditionMessage(e)))
    }
  )
  list(error = error, warnings = warnings, value = value)
}
