# The runner: a job's function run for each file of a call, on the mirai
# daemons when the session has them (R/daemons.R), else here, one file
# after another.  dbc_to_parquet() and dbc_check() run their files with it.

# The job's function for each file, on the mirai daemons when the session
# has them (on_daemons()), else here.  Each result is a list: `error` (NULL
# or the condition), `warnings` (a list of conditions), and what the
# function gave.  A daemon resolves paths against its own working folder,
# so every path it gets is absolute.  `done` holds the sizes of the files
# of the call that need no work: the bar, which counts bytes, takes them at
# once.
run_files <- function(job, input, output, settings, stop_early, done = numeric()) {
  if (length(input) == 0L) return(list())
  if (requireNamespace("mirai", quietly = TRUE) && mirai::daemons_set()) {
    on_daemons(job, absolute_path(input), absolute_path(output), settings, stop_early, done)
  } else {
    run_here(job, input, output, settings, stop_early, done)
  }
}

# Files one after another in this session.  Each result is handed on as it
# comes, so its warnings show up beside the progress of the files.
run_here <- function(job, input, output, settings, stop_early, done = numeric()) {
  sizes <- file.size(input)
  progress <- start_progress(job, sizes, done)
  # A large file shows its own progress, slice by slice.
  settings$progress <- show_progress()
  fun <- get(job$fun)
  results <- vector("list", length(input))
  for (i in seq_along(input)) {
    results[[i]] <- do.call(fun, c(list(input[i], output[i]), settings))
    replay_warnings(results[[i]])
    if (stop_early && !is.null(results[[i]]$error)) break
    if (progress) cli::cli_progress_update(inc = sizes[i])
  }
  results
}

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
  for (w in result$warnings) warning(w)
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
  do.call(get(fun), c(list(input, output), settings))
}

# What `expr` did for the file `input`: list(error, warnings, value), the
# error and the warnings as the conditions themselves, which travel from a
# daemon with their classes and fields.  An error that does not name the
# file in its field `file` gets its name in front of its words.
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
      if (identical(e$file, input)) e else reworded(e, paste0(input, ": ", conditionMessage(e)))
    }
  )
  list(error = error, warnings = warnings, value = value)
}
