# The runner: a job's function run for each file of a call, on the mirai
# daemons when the session has them (R/run_daemons.R), else here, one file
# after another.  dbc_to_parquet() and dbc_check() run their files with it.
# A job is a list: `fun`, the function run for each file (convert_file(),
# check_file()), itself, not its name; `title`, the bar across files; and
# `verb` and `doing`, the words of its messages.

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
  results <- vector("list", length(input))
  for (i in seq_along(input)) {
    results[[i]] <- do.call(job$fun, c(list(input[i], output[i]), settings))
    replay_warnings(results[[i]])
    if (stop_early && !is.null(results[[i]]$error)) break
    if (progress) cli::cli_progress_update(inc = sizes[i])
  }
  results
}

