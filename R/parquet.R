dbc_to_parquet <- function(input, output = NULL, col_select = NULL,
                           encoding = "auto", slice_size = 16e6,
                           on_error = c("stop", "skip")) {
  input <- check_input_paths(input, "input")
  output <- parquet_outputs(input, output)
  # Checked here once rather than for each file; the names are matched
  # against each file's columns when it is converted.
  if (!is.null(col_select) && (length(col_select) == 0L || anyNA(col_select) ||
                               !(is.character(col_select) || is.numeric(col_select)))) {
    stop("`col_select` must be NULL, column names or column positions", call. = FALSE)
  }
  check_encoding(encoding)
  if (!is.numeric(slice_size) || length(slice_size) != 1L ||
      !is.finite(slice_size) || slice_size < 1) {
    stop("`slice_size` must be a single number of bytes, at least 1", call. = FALSE)
  }
  if (identical(on_error, c("stop", "skip"))) on_error <- "stop"
  if (!is.character(on_error) || length(on_error) != 1L || is.na(on_error) ||
      !on_error %in% c("stop", "skip")) {
    stop("`on_error` must be \"stop\" or \"skip\"", call. = FALSE)
  }
  stop_early <- on_error == "stop"
  settings <- list(col_select = col_select, encoding = encoding,
                   slice_size = slice_size)

  results <- if (requireNamespace("mirai", quietly = TRUE) && mirai::daemons_set()) {
    convert_on_daemons(input, output, settings, stop_early)
  } else {
    convert_here(input, output, settings, stop_early)
  }

  failed <- which(!vapply(results, function(r) is.null(r$error), NA))
  if (stop_early && length(failed) > 0L) {
    stop(results[[failed[1L]]]$error, call. = FALSE)
  }
  if (length(failed) > 0L) {
    warning(sprintf("%d of %d files were not converted:\n%s", length(failed),
                    length(input), paste0("* ", vapply(results[failed], `[[`, "", "error"),
                                          collapse = "\n")),
            call. = FALSE)
    output[failed] <- NA_character_
  }
  invisible(output)
}

# Files one after another in this session.  Each result is handed on as it
# comes, so its warnings show up beside the progress of the files.
convert_here <- function(input, output, settings, stop_early) {
  progress <- start_progress(length(input))
  # A large file shows its own progress, slice by slice.
  settings$progress <- show_progress()
  results <- vector("list", length(input))
  for (i in seq_along(input)) {
    results[[i]] <- do.call(convert_file, c(list(input[i], output[i]), settings))
    replay_warnings(results[[i]])
    if (stop_early && !is.null(results[[i]]$error)) break
    if (progress) cli::cli_progress_update()
  }
  results
}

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
convert_on_daemons <- function(input, output, settings, stop_early) {
  grace <- daemon_grace()
  # The daemon finds convert_file() in the package as installed in its own
  # library; if the package is not there, that is the error of each file.
  task <- quote(do.call(get("convert_file", envir = asNamespace("veltrano.mirok")),
                        c(list(input, output), settings)))
  tasks <- vector("list", length(input))
  for (i in order(file.size(input), decreasing = TRUE)) {
    tasks[[i]] <- mirai::mirai(
      task,
      .args = list(input = input[i], output = output[i], settings = settings)
    )
  }
  on.exit(settle_tasks(tasks, output))
  progress <- start_progress(length(input))
  results <- vector("list", length(input))
  waiting <- seq_along(tasks)
  next_file <- 1L
  gone <- daemons_gone(grace)
  repeat {
    done <- !vapply(tasks[waiting], mirai::unresolved, NA)
    for (i in waiting[done]) {
      results[[i]] <- task_result(tasks[[i]]$data, input[i], output[i])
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
          error = sprintf(paste("%s: no worker is left to convert it: every daemon",
                                "stopped and none connected within %s second%s"),
                          input[i], format(grace), if (grace == 1) "" else "s"),
          warnings = character())
      }
      waiting <- waiting[!left]
      next
    }
    Sys.sleep(0.1)
  }
}

# A file's result as its task resolved: what convert_file() sent back, or
# the failure of the worker.  A daemon that dies, killed or out of memory,
# drops its connection; mirai gives its tasks the error value 19
# (Connection reset), and the files it was converting leave their
# temporary files behind.
task_result <- function(value, input, output) {
  if (!mirai::is_error_value(value)) return(value)
  if (is.integer(value) && identical(as.integer(value), 19L)) {
    unlink(temp_leftovers(output))
    cause <- paste("the worker converting it stopped before it finished",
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

# How long the session waits for a daemon once every daemon that had
# connected is gone, in seconds.
daemon_grace <- function() {
  grace <- getOption("veltrano.mirok.daemon_grace", 60)
  if (!is.numeric(grace) || length(grace) != 1L || is.na(grace) || grace < 0) {
    stop(sprintf("`options(veltrano.mirok.daemon_grace)` must be a number of seconds, at least 0, not %s",
                 if (is.numeric(grace) && length(grace) == 1L) format(grace) else describe_type(grace)),
         call. = FALSE)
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
# files itself (write_slices()) and answers; the dispatcher counts it as
# executing until then.  Those files, and those of daemons that died, are
# removed here once the tasks have stopped, or after ten seconds, past
# which a daemon still busy in the native decoder cleans up on its own.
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
  unlink(temp_leftovers(output[failed]))
  invisible()
}

start_progress <- function(files) {
  progress <- show_progress() && files > 1L
  if (progress) {
    cli::cli_progress_bar("Converting DBC files", total = files,
                          .envir = parent.frame())
  }
  progress
}

replay_warnings <- function(result) {
  for (message in result$warnings) warning(message, call. = FALSE)
}

# One file, in whichever process runs it.  Errors and warnings come back as
# text, since a daemon does not pass on the conditions themselves.
convert_file <- function(input, output, col_select, encoding, slice_size, progress = FALSE) {
  warnings <- character()
  error <- tryCatch(
    withCallingHandlers(
      {
        write_slices(input, output, col_select, encoding, slice_size, progress)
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
  list(error = error, warnings = warnings)
}

# Decodes the file once, then parses it a slice of records at a time, each
# slice added to the Parquet file as row groups of its own: memory holds
# one slice, whatever the size of the file.  The Parquet file grows under a
# hidden temporary name in the output's folder and takes the output's name
# only when complete, so an output is either whole or not there, and a
# failure leaves a file of that name as it was.  The decoded table and its
# slices are hidden temporary files in the same folder, on the disk the
# data go to.  With `progress`, a bar counts the records of the slices.
write_slices <- function(input, output, col_select, encoding, slice_size, progress = FALSE) {
  part <- temp_beside(output)
  on.exit(unlink(part))
  out <- parquet_begin(part, output)
  on.exit(parquet_abandon(out), add = TRUE)
  temp <- output_temp(output)
  header <- read_input_header(input)
  if (header$records * header$record_length <= slice_size && !too_large_to_parse(header)) {
    # One slice holds it all: it is read in one pass, where the slices
    # take two, one to learn the encodings and one to parse.
    table <- read_files(input, col_select, Inf, encoding, NULL, input, temp)
    parquet_add(out, table)
    return(finish_parquet(out, part, output))
  }
  if (progress) decode_step(input, header)
  table <- table_open(input, col_select, encoding, temp)
  on.exit(table_close(table), add = TRUE)
  step <- slice_records(header, slice_size)
  if (progress) slice_bar("Converting", input, header, table$records)
  from <- 1
  repeat {
    # A table of no records still makes one empty slice, for its columns.
    to <- min(from + step - 1, table$records)
    slice <- table_slice(table, from, to)
    parquet_add(out, slice)
    if (progress) slice_done(header, to)
    from <- to + 1
    if (from > table$records) break
    # Left to itself, R lets the garbage of a few slices pile up before it
    # collects: that would make the peak a multiple of a slice.
    rm(slice)
    invisible(gc())
  }
  finish_parquet(out, part, output)
}

finish_parquet <- function(out, part, output) {
  parquet_end(out)
  take_place(part, output)
}

# The output paths: given one for each input, or made from the inputs'
# names with the extension .parquet, beside them or in one folder.
parquet_outputs <- function(input, output) {
  parquet_name <- function(x) paste0(sub("\\.[[:alnum:]]+$", "", x), ".parquet")
  if (is.null(output)) {
    output <- parquet_name(input)
  } else if (is.character(output) && length(output) == 1L && !is.na(output) &&
             dir.exists(output)) {
    output <- file.path(path.expand(output), parquet_name(basename(input)))
  } else if (is.character(output) && length(output) != length(input)) {
    stop(sprintf(paste("`output` must be NULL, one existing folder, or one path",
                       "for each input: %d paths for %d inputs"),
                 length(output), length(input)), call. = FALSE)
  }
  output <- check_output_paths(output, "output")
  check_pairs(input, output)
  own <- normalizePath(output, mustWork = FALSE) == normalizePath(input)
  if (any(own)) {
    stop(sprintf("`output` names its own input: %s", paste(output[own], collapse = ", ")),
         call. = FALSE)
  }
  output
}
