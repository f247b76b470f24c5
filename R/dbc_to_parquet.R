dbc_to_parquet <- function(input, output = NULL, col_select = NULL,
                           encoding = "auto", slice_size = 16e6,
                           on_error = c("stop", "skip"), verify = TRUE) {
  input <- check_input_paths(input, "input")
  output <- parquet_outputs(input, output)
  # Checked here once rather than for each file; the names are matched
  # against each file's columns when it is converted.
  check_col_select(col_select)
  check_encoding(encoding)
  check_slice_size(slice_size)
  stop_early <- check_on_error(on_error) == "stop"
  check_flag(verify, "verify")
  settings <- list(col_select = col_select, encoding = encoding,
                   slice_size = slice_size, verify = verify)

  results <- run_files(convert_job, input, output, settings, stop_early)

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

convert_job <- list(fun = "convert_file", title = "Converting DBC files",
                    verb = "convert", doing = "converting")

# The job's function for each file, on the mirai daemons when the session
# has them (on_daemons()), else here.  Each result is a list: `error`
# (NULL or its text), `warnings` (text), and what the function gave.
run_files <- function(job, input, output, settings, stop_early) {
  if (requireNamespace("mirai", quietly = TRUE) && mirai::daemons_set()) {
    on_daemons(job, input, output, settings, stop_early)
  } else {
    run_here(job, input, output, settings, stop_early)
  }
}

# Files one after another in this session.  Each result is handed on as it
# comes, so its warnings show up beside the progress of the files.
run_here <- function(job, input, output, settings, stop_early) {
  progress <- start_progress(job, length(input))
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

start_progress <- function(job, files) {
  progress <- show_progress() && files > 1L
  if (progress) {
    cli::cli_progress_bar(job$title, total = files, .envir = parent.frame())
  }
  progress
}

replay_warnings <- function(result) {
  for (message in result$warnings) warning(message, call. = FALSE)
}

# One file, in whichever process runs it.
convert_file <- function(input, output, col_select, encoding, slice_size, verify = TRUE,
                         progress = FALSE) {
  outcome_of(input, write_parquet(input, output, col_select, encoding, slice_size, verify,
                                  progress))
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

# Decodes the file once, then parses it a slice of records at a time, each
# slice added to the Parquet file as row groups of its own: memory holds
# one slice, whatever the size of the file.  The Parquet file grows under a
# hidden temporary name in the output's folder and takes the output's name
# only when complete, so an output is either whole or not there, and a
# failure leaves a file of that name as it was.  The decoded table and its
# slices are hidden temporary files in the same folder, on the disk the
# data go to.  With `progress`, a table in several slices shows their bar.
write_parquet <- function(input, output, col_select, encoding, slice_size, verify = TRUE,
                          progress = FALSE) {
  part <- temp_beside(output)
  on.exit(unlink(part))
  out <- parquet_begin(part, output)
  on.exit(parquet_abandon(out), add = TRUE)
  header <- read_input_header(input)
  names <- field_names(input, header, encoding)
  fields <- select_fields(col_select, list(names), input)[[1L]]
  step <- slice_step(header, Inf, slice_size)
  sliced <- progress && step < header$records
  if (sliced) decode_step(input, header)
  tab <- table_open(input, header, fields, names[fields], encoding, output_temp(output),
                    verify = verify)
  on.exit(table_close(tab), add = TRUE)
  read_slices(tab, step, Inf, function(slice) parquet_add(out, slice),
              if (sliced) "Converting")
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
  own <- vapply(seq_along(input), function(i) is_same_file(input[i], output[i]), NA)
  if (any(own)) {
    stop(sprintf("`output` names its own input: %s", paste(output[own], collapse = ", ")),
         call. = FALSE)
  }
  output
}
