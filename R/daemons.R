# The mirai scheduler of dbc_to_parquet() and dbc_check(): files sent to
# the daemons the user has started, their results collected as they
# finish, daemons that die watched for, and the files not done cancelled on
# the way out.  A job names the function that a daemon runs for each file
# (convert_file(), check_file()), the title of the bar across files, and
# the verb its messages use:
#   list(fun = "convert_file", title = "Converting DBC files",
#        verb = "convert", doing = "converting")

# Files on the mirai daemons the user has started: every file is sent at
# once, the largest first so that no large file starts last while the
# other daemons sit idle, and the daemons take them in turn; each writes
# its own output and sends back only its error and warnings.  The session
# polls: it collects the files as they finish, hands their results on in
# the order of the files, and watches the daemons, since a task sent to
# daemons that are all gone would wait for ever.  A daemon that dies takes
# its file with it; the session then removes what that file left behind.
# Leaving early, on an error or an interrupt, cancels the files not yet
# done (settle_tasks()).
on_daemons <- function(job, input, output, settings, stop_early, done = 0L) {
  grace <- daemon_grace()
  # The daemon finds the job's function in the package as installed in its
  # own library; if the package is not there, that is the error of each file.
  task <- quote(do.call(get(fun, envir = asNamespace("veltrano.mirok")),
                        c(list(input, output), settings)))
  tasks <- vector("list", length(input))
  for (i in order(file.size(input), decreasing = TRUE)) {
    tasks[[i]] <- mirai::mirai(
      task,
      .args = list(fun = job$fun, input = input[i], output = output[i], settings = settings)
    )
  }
  on.exit(settle_tasks(tasks, output))
  progress <- start_progress(job, length(input), done)
  results <- vector("list", length(input))
  waiting <- seq_along(tasks)
  next_file <- 1L
  gone <- daemons_gone(grace)
  repeat {
    done <- !vapply(tasks[waiting], mirai::unresolved, NA)
    for (i in waiting[done]) {
      results[[i]] <- task_result(job, tasks[[i]]$data, input[i], output[i])
    }
    waiting <- waiting[!done]
    while (next_file <= length(results) && !is.null(results[[next_file]])) {
      result <- results[[next_file]]
      replay_warnings(result)
      if (stop_early && !is.null(result$error)) return(results)
      if (progress) cli::cli_progress_update()
      next_file <- next_file + 1L
    }
    if (next_file > length(results)) return(results)
    if (gone()) {
      # The files still waiting fail; settle_tasks() cancels them.  Any that
      # finished meanwhile are collected as usual.
      left <- vapply(tasks[waiting], mirai::unresolved, NA)
      for (i in waiting[left]) {
        results[[i]] <- list(
          error = sprintf(paste("%s: no worker is left to %s it: every daemon",
                                "stopped and none connected within %s second%s"),
                          input[i], job$verb, format(grace), if (grace == 1) "" else "s"),
          warnings = character())
      }
      waiting <- waiting[!left]
      next
    }
    Sys.sleep(0.1)
  }
}

# A file's result as its task resolved: what the job's function sent back, or
# the failure of the worker.  A daemon that dies, killed or out of memory,
# drops its connection; mirai gives its tasks the error value 19
# (Connection reset), and the files it was converting leave their
# temporary files behind.
task_result <- function(job, value, input, output) {
  if (!mirai::is_error_value(value)) return(value)
  if (is.integer(value) && identical(as.integer(value), 19L)) {
    remove_output_leftovers(output[!is.na(output)])
    cause <- paste("the worker", job$doing, "it stopped before it finished",
                   "(it may have run out of memory or been killed)")
  } else if (mirai::is_mirai_error(value)) {
    cause <- paste("the worker failed:", trimws(as.character(value)))
  } else if (mirai::is_mirai_interrupt(value)) {
    cause <- "the worker failed: it was interrupted"
  } else {
    # Another error value, shown as mirai prints it: code | meaning.
    cause <- paste("the worker failed: mirai error",
                   sub("^.*int ", "", utils::capture.output(print(value))))
  }
  list(error = paste0(input, ": ", cause), warnings = character())
}

# The leftovers of dead conversions into `outputs`, removed; those of
# conversions still going on, held by their locks, stay.
remove_output_leftovers <- function(outputs) {
  by_folder <- split(basename(outputs), dirname(outputs))
  remove_leftovers(names(by_folder), by_folder)
}

# How long the session waits for a daemon once every daemon that had
# connected is gone, in seconds.
daemon_grace <- function() {
  grace <- package_option("daemon_grace")
  if (!is.numeric(grace) || length(grace) != 1L || is.na(grace) || grace < 0) {
    abort_argument("veltrano.mirok.daemon_grace", sprintf("`options(veltrano.mirok.daemon_grace)` must be a number of seconds, at least 0, not %s",
                 if (is.numeric(grace) && length(grace) == 1L) format(grace) else describe_type(grace)))
  }
  grace
}

# A watch on the daemons: TRUE once every daemon that had connected has
# been gone for `grace` seconds.  Daemons that have not connected yet, as
# cluster jobs still queued, are waited for as long as it takes.  With
# dispatcher, mirai counts every daemon that ever connected; without, the
# watch counts those it sees.
daemons_gone <- function(grace) {
  seen <- FALSE
  since <- NULL
  function() {
    now <- mirai::info()
    if (is.null(now)) return(FALSE)
    connected <- now[["connections"]]
    seen <<- seen || connected > 0L || isTRUE(now[["cumulative"]] > 0L)
    if (!seen || connected > 0L) {
      since <<- NULL
      return(FALSE)
    }
    if (is.null(since)) since <<- Sys.time()
    difftime(Sys.time(), since, units = "secs") >= grace
  }
}

# On the way out: cancels the tasks not yet done and removes what the
# files that did not finish left behind.  A cancelled task stops when the
# interrupt reaches its daemon, which then removes the file's temporary
# files itself (write_parquet()) and answers; the dispatcher counts it as
# executing until then.  Those files, and those of daemons that died, are
# removed here once the tasks have stopped, or after ten seconds; the files
# of a daemon still busy then in the native decoder stay locked, and it
# removes them on its own.
# Without dispatcher, tasks cannot be cancelled: the daemons finish those
# files, which leave no temporary file behind.
settle_tasks <- function(tasks, output) {
  if (length(tasks) == 0L) return(invisible())
  if (any(mirai::stop_mirai(tasks))) {
    deadline <- Sys.time() + 10
    repeat {
      now <- mirai::info()
      if (is.null(now) || is.na(now[["executing"]]) || now[["executing"]] == 0L ||
          now[["connections"]] == 0L || Sys.time() > deadline) break
      Sys.sleep(0.05)
    }
  }
  failed <- vapply(tasks, function(task) mirai::is_error_value(task$data), NA)
  remove_output_leftovers(output[failed & !is.na(output)])
  invisible()
}

