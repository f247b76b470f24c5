dbc_to_parquet <- function(input, output = NULL, col_select = NULL,
                           encoding = "auto", slice_size = 16e6,
                           on_error = c("stop", "skip"), verify = TRUE,
                           force = FALSE) {
  input <- check_input_paths(input, "input")
  output <- parquet_outputs(input, output)
  # Checked here once rather than for each file; the names are matched
  # against each file's columns when it is converted.
  check_col_select(col_select)
  check_encoding(encoding)
  check_slice_size(slice_size)
  stop_early <- check_on_error(on_error) == "stop"
  check_flag(verify, "verify")
  check_flag(force, "force")
  settings <- list(col_select = col_select, encoding = encoding,
                   slice_size = slice_size, verify = verify)

  remove_leftovers(unique(dirname(output)))
  current <- if (force) rep(FALSE, length(input)) else vapply(seq_along(input), function(i) {
    up_to_date(input[i], output[i], col_select, encoding, verify)
  }, NA)
  results <- vector("list", length(input))
  results[!current] <- run_files(convert_job, input[!current], output[!current], settings,
                                 stop_early, done = sum(current))

  failed <- which(!vapply(results, function(r) is.null(r$error), NA))
  tell_outcome(results, current)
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

# One line for the call: the files converted, those up to date (`current`),
# and those that failed; files left when an error stopped the call are in
# none.  Shown in batch jobs too, whose logs are where a rerun is checked.
tell_outcome <- function(results, current) {
  ran <- !vapply(results, is.null, NA)
  failed <- ran & !vapply(results, function(r) is.null(r$error), NA)
  converted <- sum(ran & !failed & !current)
  skipped <- sum(current)
  failed <- sum(failed)
  cli::cli_alert_info(paste("{converted} file{?s} converted, {skipped} skipped as up to date,",
                            "{failed} failed"))
}

convert_job <- list(fun = "convert_file", title = "Converting DBC files",
                    verb = "convert", doing = "converting")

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
# data go to, all of them under a stem locked while they are written
# (claim_temps()).  With `progress`, a table in several slices shows their
# bar.  The footer records where the output came from (R/provenance.R).
write_parquet <- function(input, output, col_select, encoding, slice_size, verify = TRUE,
                          progress = FALSE) {
  claim <- claim_temps(output)
  on.exit(release_temps(claim))
  write_claimed(claim, input, output, col_select, encoding, slice_size, verify, progress)
}

write_claimed <- function(claim, input, output, col_select, encoding, slice_size, verify,
                          progress) {
  part <- paste0(claim$stem, ".part")
  out <- parquet_begin(part, output)
  on.exit(parquet_abandon(out))
  header <- read_input_header(input)
  identity <- identity_keys(input, header$checksum, header$kind$size, col_select, encoding)
  names <- field_names(input, header, encoding)
  fields <- select_fields(col_select, list(names), input)[[1L]]
  step <- slice_step(header, Inf, slice_size)
  sliced <- progress && step < header$records
  if (sliced) decode_step(input, header)
  tab <- table_open(input, header, fields, names[fields], encoding,
                    output_temp(output, claim), verify = verify)
  on.exit(table_close(tab), add = TRUE)
  read_slices(tab, step, Inf, function(slice) parquet_add(out, slice),
              if (sliced) "Converting")
  keys <- provenance_keys(identity, tab, verify)
  parquet_end(out, stats::setNames(keys, paste0(provenance_prefix, names(keys))))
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
