# The runner: a job's function run for each file of a call, on the mirai
# daemons when the session has them (R/daemons.R), else here, one file
# after another.  dbc_to_parquet() and dbc_check() run their files with it.

# The job's function for each file, on the mirai daemons when the session
# has them (on_daemons()), else here.  Each result is a list: `error`
# (NULL or its text), `warnings` (text), and what the function gave.
# `done` files of the call need no work: the bar counts them at once.
run_files <- function(job, input, output, settings, stop_early, done = 0L) {
  if (length(input) == 0L) return(list())
  if (requireNamespace("mirai", quietly = TRUE) && mirai::daemons_set()) {
    on_daemons(job, input, output, settings, stop_early, done)
  } else {
    run_here(job, input, output, settings, stop_early, done)
  }
}

# Files one after another in this session.  Each result is handed on as it
# comes, so its warnings show up beside the progress of the files.
run_here <- function(job, input, output, settings, stop_early, done = 0L) {
  progress <- start_progress(job, length(input), done)
  # A large file shows its own progress, slice by slice.
  settings$progress <- show_progress()
  fun <- get(job$fun)
  results <- vector("list", length(input))
  for (i in seq_along(input)) {
    results[[i]] <- do.call(fun, c(list(input[i], output[i]), settings))
    replay_warnings(results[[i]])
    if (stop_early && !is.null(results[[i]]$error)) break
    if (progress) cli::cli_progress_update()
  }
  results
}

start_progress <- function(job, files, done = 0L) {
  progress <- show_progress() && files + done > 1L
  if (progress) {
    cli::cli_progress_bar(job$title, total = files + done, .envir = parent.frame())
    if (done > 0L) cli::cli_progress_update(set = done, .envir = parent.frame())
  }
  progress
}

replay_warnings <- function(result) {
  for (message in result$warnings) warning(message, call. = FALSE)
}

# What `expr` did for the file `input`: list(error, warnings, value).
# Errors and warnings come back as text, since a daemon does not pass on
# the conditions themselves.
outcome_of <- function(input, expr) {
  warnings <- character()
  value <- NULL
  error <- tryCatch(
    withCallingHandlers(
      {
        value <- expr
        NULL
      },
      warning = function(w) {
        warnings <<- c(warnings, conditionMessage(w))
        invokeRestart("muffleWarning")
      }
    ),
    error = function(e) {
      message <- conditionMessage(e)
      if (startsWith(message, input)) message else paste0(input, ": ", message)
    }
  )
  list(error = error, warnings = warnings, value = value)
}
