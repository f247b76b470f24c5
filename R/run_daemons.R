# The mirai scheduler: files sent to the daemons, their results taken.
#
# The mirai scheduler of dbc_to_parquet() and dbc_check(): daemons probed
# before any file is sent (R/run_probe.R), files sent to those fit to work, their
# results collected as they finish, each output proven where the session
# will look for it, daemons that die watched for, and the files not done
# cancelled on the way out.  A job (R/run_files.R) holds the function that a
# daemon runs for each file (convert_file(), check_file()), sent with the
# task, the title of the bar across files, and the verb its messages use.

# Files on the mirai daemons the user has started, their paths absolute:
# every file is sent at once, the largest first so that no large file
# starts last while the other daemons sit idle, and the daemons take them
# in turn; each writes its own output and sends back its error and
# warnings.  A daemon unfit to work refuses a file, which is sent again.
# The session polls: it hands each result on as it comes, stops at the
# first failure known when `stop_early`, and watches the daemons, since a
# task sent to daemons that are all gone would wait for ever.  A daemon
# that dies takes its file with it; the session then removes what that
# file left behind.  Leaving, early or not, cancels the files not yet done
# and frees the daemons held out of the call (settle_tasks()).
on_daemons <- function(job, input, output, settings, stop_early, done = numeric()) {
  grace <- daemon_grace(settings$options$daemon_grace)
  await_daemons(job, grace)
  plan <- probe_daemons(job, input, output, grace)
  holds <- plan$holds
  sizes <- file.size(input)
  tasks <- vector("list", length(input))
  for (i in order(sizes, decreasing = TRUE)) {
    tasks[[i]] <- send_file(job, plan, input[i], output[i], sizes[i], settings)
  }
  on.exit(settle_tasks(tasks, output, holds))
  progress <- start_progress(job, sizes, done)
  results <- vector("list", length(input))
  waiting <- seq_along(tasks)
  # The daemons held out of the call: those known unfit, whose holds run.
  gone <- daemons_gone(grace, function() {
    min(length(plan$light$bad) + length(plan$refusers),
        sum(vapply(holds, mirai::unresolved, NA)))
  })
  repeat {
    for (i in waiting[!vapply(tasks[waiting], mirai::unresolved, NA)]) {
      value <- tasks[[i]]$data
      if (inherits(value, "veltrano.mirok_refusal")) {
        tasks[[i]] <- send_file(job, plan, input[i], output[i], sizes[i], settings)
        plan <- refused(plan, value)
        holds <- c(holds, plan$hold)
        next
      }
      results[[i]] <- task_result(job, value, input[i], output[i])
      waiting <- waiting[waiting != i]
      replay_warnings(results[[i]])
      if (stop_early && !is.null(results[[i]]$error)) return(results)
      if (progress) cli::cli_progress_update(inc = sizes[i])
    }
    if (length(waiting) == 0L) return(results)
    if (gone()) {
      # The files still waiting fail; settle_tasks() cancels them.  Those
      # that finished meanwhile are collected as usual.
      left <- waiting[vapply(tasks[waiting], mirai::unresolved, NA)]
      for (i in left) results[[i]] <- list(error = no_worker_left(job, input[i], grace))
      waiting <- setdiff(waiting, left)
      if (stop_early && length(left) > 0L) return(results)
      next
    }
    Sys.sleep(0.05)
  }
}

# A file sent to the daemons: the daemon first asks itself whether it is
# fit to work (daemon_verdict(), in base R, since the package itself may
# not load there), then runs the job's function through run_task().
send_file <- function(job, plan, input, output, size, settings) {
  task <- quote({
    verdict <- verdict_of(plan)
    if (is.null(verdict$problem)) {
      run(fun, input, output, size, settings)
    } else {
      unlink(verdict$marks)
      structure(verdict, class = "veltrano.mirok_refusal")
    }
  })
  mirai::mirai(task, .args = list(
    verdict_of = plan$verdict_of, plan = plan$light, run = run_task, fun = job$fun,
    input = input, output = output, size = size, settings = settings))
}

# A file's result as its task resolved: what the job's function sent back,
# its output proven where this session will look for it, or the failure of
# the worker.  A daemon that dies, killed or out of memory, drops its
# connection; mirai gives its tasks the error value 19 (Connection reset),
# and the files it was converting leave their temporary files behind.
task_result <- function(job, value, input, output) {
  if (!mirai::is_error_value(value)) return(proven(value, input, output))
  if (is.integer(value) && identical(as.integer(value), 19L)) {
    remove_output_leftovers(output[!is.na(output)])
    cause <- "stopped"
    words <- paste("the worker", job$doing, "it stopped before it finished",
                   "(it may have run out of memory or been killed)")
  } else {
    cause <- "failed"
    words <- if (mirai::is_mirai_error(value)) {
      paste("the worker failed:", trimws(as.character(value)))
    } else if (mirai::is_mirai_interrupt(value)) {
      "the worker failed: it was interrupted"
    } else {
      # Another error value, shown as mirai prints it: code | meaning.
      paste("the worker failed: mirai error",
            sub("^.*int ", "", utils::capture.output(print(value))))
    }
  }
  list(error = worker_error(input, cause, words), warnings = list())
}

# A worker's result, with the output it reports written checked here: the
# file must be at that path, with the size the worker gave, or it went
# where this session cannot see it (a daemon on another machine whose
# folder of that name is not this one).
proven <- function(result, input, output) {
  if (!is.null(result$error) || isTRUE(result$busy) || is.na(output)) return(result)
  seen <- file.size(output)
  if (is.na(seen) || !identical(as.numeric(seen), as.numeric(result$value))) {
    result$error <- unseen_error(input, output, sprintf(
      "a worker wrote %s where this session cannot see it", output))
  }
  result
}

no_worker_left <- function(job, input, grace) {
  worker_error(input, "gone", sprintf(
    "no worker is left to %s it: every daemon stopped and none connected within %s second%s",
    job$verb, format(grace), if (grace == 1) "" else "s"))
}

# How long the session waits for a daemon when none is connected, in
# seconds: the caller's option daemon_grace (call_options()), checked.
daemon_grace <- function(grace) {
  check_number(grace, "veltrano.mirok.daemon_grace", sprintf(
    "`options(veltrano.mirok.daemon_grace)` must be a number of seconds, at least 0, not %s",
    if (is.numeric(grace) && length(grace) == 1L) format(grace) else describe_type(grace)),
    min = 0, infinite = TRUE)
  grace
}

# Waits up to `grace` seconds for a first daemon to connect; the call
# fails in words when none does (a launcher that failed, a wrong address).
await_daemons <- function(job, grace) {
  if (in_process()) return(invisible())
  deadline <- Sys.time() + grace
  repeat {
    now <- mirai::info()
    if (is.null(now) || now[["connections"]] > 0L) return(invisible())
    if (Sys.time() >= deadline) break
    Sys.sleep(0.05)
  }
  abort("daemons", sprintf(paste(
    "mirai daemons are set, but none connected within %s second%s, so no file was %s:",
    "check that the daemons were launched and that they reach %s (mirai::status() shows",
    "the connections); options(veltrano.mirok.daemon_grace) sets a longer wait for daemons",
    "that start late, and mirai::daemons(0) runs the files in this session"),
    format(grace), if (grace == 1) "" else "s", paste0(job$verb, "ed"),
    paste(mirai::status()$daemons, collapse = ", ")), daemons = character())
}

# TRUE for daemons(sync = TRUE): the tasks run in this session, through an
# in-process transport, and no daemon ever connects.
in_process <- function() {
  isTRUE(startsWith(as.character(mirai::status()$daemons)[1L], "inproc://"))
}

# A watch on the daemons: TRUE once no daemon fit to work has been
# connected for `grace` seconds: every daemon is gone, or those left are
# held out of the call, `held()` of them.  With dispatcher, mirai counts
# every daemon that ever connected; without, the watch counts those it
# sees.
daemons_gone <- function(grace, held = function() 0L) {
  since <- NULL
  function() {
    now <- mirai::info()
    if (is.null(now) || in_process()) return(FALSE)
    if (now[["connections"]] > held()) {
      since <<- NULL
      return(FALSE)
    }
    if (is.null(since)) since <<- Sys.time()
    difftime(Sys.time(), since, units = "secs") >= grace
  }
}

# On the way out: cancels the tasks not yet done, and the holds on the
# daemons unfit to work, and removes what the files that did not finish
# left behind.  A cancelled task stops when the interrupt reaches its
# daemon, which then removes the file's temporary files itself
# (convert_one()) and answers; the dispatcher counts it as executing
# until then.  Those files, and those of daemons that died, are removed
# here once the tasks have stopped, or after ten seconds; the files of a
# daemon still busy then in the native decoder stay locked, and it removes
# them on its own.
# Without dispatcher, tasks cannot be cancelled: the daemons finish those
# files, which leave no temporary file behind.
settle_tasks <- function(tasks, output, holds = list()) {
  if (length(tasks) + length(holds) == 0L) return(invisible())
  if (any(mirai::stop_mirai(c(tasks, holds)))) {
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
