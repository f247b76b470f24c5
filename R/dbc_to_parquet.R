dbc_to_parquet <- function(input, output = NULL, col_select = NULL,
                           encoding = "auto", slice_size = 16e6,
                           on_error = c("stop", "skip"), verify = TRUE,
                           force = FALSE, partition = NULL,
                           types = c("archive", "file", "text"),
                           col_types = if ("system" %in% partition) "datasus", labels = NULL) {
  input <- check_input_paths(input, "input")
  partition <- check_partition(partition)
  types <- check_types(types)
  # Text stays the text the files write, unless the caller names columns.
  if (missing(col_types) && types == "text") col_types <- NULL
  col_types <- check_col_types(col_types)
  folder <- output
  placed <- if (is.null(partition)) {
    list(output = parquet_outputs(input, output), errors = vector("list", length(input)))
  } else {
    partition_outputs(input, output, partition)
  }
  output <- placed$output
  # Checked here once rather than for each file; the names are matched
  # against each file's columns when it is converted.
  check_col_select(col_select)
  check_encoding(encoding)
  check_slice_size(slice_size)
  stop_early <- check_on_error(on_error) == "stop"
  check_flag(verify, "verify")
  check_flag(force, "force")
  check_col_names(col_types, input, encoding)
  check_labels(labels)
  named <- !vapply(placed$errors, is.null, NA)
  if (stop_early && any(named)) stop(placed$errors[[which(named)[1L]]])
  if (!is.null(partition)) make_partitions(input[!named], output[!named])
  settings <- list(col_select = col_select, encoding = encoding, slice_size = slice_size,
                   verify = verify, options = call_options(),
                   shape = list(types = types, partition = partition, col_types = col_types,
                                labels = labels))

  remove_leftovers(unique(dirname(output[!named])))
  call <- convert_rounds(input, output, !named, settings, force, stop_early,
                         archive_roots(output[!named], partition, folder))
  results <- call$results
  results[named] <- lapply(placed$errors[named], function(e) list(error = e, warnings = list()))

  failed <- which(!vapply(results, function(r) is.null(r$error), NA))
  tell_outcome(results, call$current, call$again, call$systems, input)
  warn_mixed(call$mixed, partition)
  warn_others(call$others)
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

# The files `todo` converted, unless up to date.  For an archive, a second
# round converts again the outputs of the first whose types turn out not
# to be the archive's: a number of ten digits or more is read as integers
# or doubles by its values, which only the conversion sees.
convert_rounds <- function(input, output, todo, settings, force, stop_early, archive) {
  call <- convert_round(input, output, todo, settings, force, stop_early, archive)
  ran <- !vapply(call$results, is.null, NA)
  ok <- ran & !vapply(call$results, function(r) is.null(r) || !is.null(r$error), NA)
  if (settings$shape$types != "archive" || !any(ok) || (stop_early && any(ran & !ok))) {
    return(call)
  }
  redo <- convert_round(input, output, todo & (ok | call$current), settings, FALSE, stop_early,
                        archive)
  again <- !vapply(redo$results, is.null, NA)
  call$results[again] <- redo$results[again]
  call$again[again & call$current] <- redo$again[again & call$current]
  call$current[again] <- FALSE
  call[c("others", "mixed")] <- redo[c("others", "mixed")]
  call
}

# One round: the files `todo` whose outputs are not up to date (all with
# `force`), or whose types are not the archive's, converted.  Returns the
# results, `current` (up to date), `again` (for each output converted again
# for its types, the columns that changed), and `others`, `mixed` and
# `systems` (archive_plan(); `systems` NA for the files not in `todo`).
convert_round <- function(input, output, todo, settings, force, stop_early, roots) {
  current <- rep(FALSE, length(input))
  # The partition values read once for all; not sent to the daemons.
  shape <- c(settings$shape, list(values = partition_values(input, settings$shape$partition)))
  # Each input's header and its output's footer, read once for the round.
  archive <- settings$shape$types == "archive"
  headers <- have <- vector("list", length(input))
  for (i in which(todo & (archive | (!force & file.exists(output))))) {
    headers[i] <- list(tryCatch(read_input_header(input[i]), error = function(e) NULL))
    if (file.exists(output[i])) have[i] <- list(output_provenance(output[i]))
  }
  if (!force) current[todo] <- vapply(which(todo), function(i) {
    up_to_date(input[i], headers[[i]], have[[i]], settings$col_select, settings$encoding,
               settings$verify, shape)
  }, NA)
  again <- vector("list", length(input))
  others <- mixed <- list()
  systems <- NULL
  if (archive) {
    plan <- archive_plan(input[todo], output[todo], current[todo], settings, roots$roots,
                         roots$recursive, headers[todo], have[todo])
    settings$shape$columns <- plan$columns
    again[todo] <- plan$again
    current[lengths(again) > 0L] <- FALSE
    others <- plan$others
    mixed <- plan$mixed
    systems <- rep(NA_character_, length(input))
    systems[todo] <- plan$systems
  }
  run <- todo & !current
  results <- vector("list", length(input))
  settings$seen <- stats::setNames(output_state(output[run]), absolute_path(output[run]))
  results[run] <- run_files(convert_job, input[run], output[run], settings, stop_early,
                            done = file.size(input[current]))
  # Outputs that another session was writing, or wrote since this one
  # looked: once it lets each go, they are looked at again, and those it
  # made as this call would are up to date.
  busy <- run & vapply(results, function(r) isTRUE(r$busy), NA)
  failed <- run & !busy & vapply(results, function(r) !is.null(r) && !is.null(r$error), NA)
  if (any(busy) && !(stop_early && any(failed))) {
    for (i in which(busy)) wait_output(output[i])
    settings$seen <- NULL
    later <- convert_round(input, output, busy, settings, FALSE, stop_early, roots)
    results[busy] <- later$results[busy]
    current[busy] <- later$current[busy]
    again[busy] <- later$again[busy]
  } else if (any(busy)) {
    results[busy] <- list(NULL)
  }
  list(results = results, current = current, again = again, others = others, mixed = mixed,
       systems = systems)
}

# One line for the call: the files converted, those up to date (`current`),
# and those that failed; files left when an error stopped the call are in
# none.  Outputs converted again because the archive's types changed are
# counted, with the columns (`again`).  An archive of several systems
# (`systems`, of each of the files `input`) says how many files each
# typed on its own.
# Shown in batch jobs too, whose logs are where a rerun is checked.
tell_outcome <- function(results, current, again = list(), systems = NULL, input = NULL) {
  ran <- !vapply(results, is.null, NA)
  failed <- ran & !vapply(results, function(r) is.null(r$error), NA)
  converted <- sum(ran & !failed & !current)
  skipped <- sum(current)
  redone <- ran & !failed & lengths(again) > 0L
  why <- unique(unlist(lapply(again[redone], type_change_words)))
  failed <- sum(failed)
  cli::cli_alert_info(paste0("{converted} file{?s} converted, {skipped} skipped as up to date, ",
                             "{failed} failed",
                             if (any(redone)) cli_escape(sprintf("; %d converted again: %s",
                                                                 sum(redone),
                                                                 paste(why, collapse = ", "))),
                             cli_escape(system_words(systems, input))))
}

# "; types by system: SIH-RD 1 file, SIM-DO 2 files, 1 file of no system
# (notes.dbc)", for the systems of the files of a call (NA those not
# asked); "" for files of one system, or all of none.
system_words <- function(systems, files) {
  asked <- !is.na(systems)
  if (length(unique(systems[asked])) <= 1L) return("")
  count <- table(factor(systems[asked], unique(sort(systems[asked]))))
  known <- names(count) != unread_system
  words <- sprintf("%s %d file%s", names(count)[known], count[known], ifelse(count[known] == 1L, "", "s"))
  if (any(!known)) {
    unread <- basename(files[asked & systems == unread_system])
    words <- c(words, sprintf("%d file%s of no system (%s)", length(unread),
                              if (length(unread) == 1L) "" else "s", paste(unread, collapse = ", ")))
  }
  paste0("; types by system: ", paste(words, collapse = ", "))
}

convert_job <- list(fun = convert_file, title = "Converting DBC files",
                    verb = "convert", doing = "converting")

# The columns that `col_types` (check_col_types()) names, each a column of
# some input, by their headers, before anything is converted; an input
# whose header cannot be read fails on its own.
check_col_names <- function(col_types, input, encoding) {
  if (length(col_types$columns) == 0L) return(invisible())
  names <- lapply(input, function(file) {
    tryCatch(field_names(file, read_input_header(file), encoding), error = function(e) character())
  })
  invisible(match_col_types(col_types, names, input))
}
