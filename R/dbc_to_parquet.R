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
                                 stop_early, done = file.size(input[current]))

  failed <- which(!vapply(results, function(r) is.null(r$error), NA))
  tell_outcome(results, current)
  if (stop_early && length(failed) > 0L) {
    stop(results[[failed[1L]]]$error)
  }
  if (length(failed) > 0L) {
    warn("failed", sprintf("%d of %d files were not converted:\n%s", length(failed),
                           length(input), paste0("* ", vapply(results[failed], function(r) {
                             conditionMessage(r$error)
                           }, ""), collapse = "\n")),
         errors = lapply(results[failed], `[[`, "error"))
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
