# dbc_to_parquet(): DBC files converted to Parquet files, in rounds.

#' Convert DBC files to Parquet files, in bounded memory and on worker processes
#'
#' @description
#' Converts each DBC file into a Parquet file that holds exactly the table
#' [read_dbc()] reads from it, without holding the whole table in
#' memory, and on the \pkg{mirai} daemons of the session when it has any.
#' Meant for whole archives: thousands of files, some of them decoding to
#' more than a gigabyte, to be queried afterwards with arrow or DuckDB.
#' @details
#' \subsection{Bounded memory}{
#' A file is decoded once into a temporary DBF file, and its records are
#' then parsed a slice at a time, each slice written to the Parquet file
#' before the next is read (a table that fits in one slice is read in one
#' go). Every slice gets the column types and text
#' conversions of the whole table, so the output equals
#' `read_dbc(input, col_select = col_select, encoding = encoding)`
#' (with `types = "file"`; text read with `encoding = NULL` as
#' its bytes; by default, its rows of
#' `read_dbc(files)`, the columns in the types of the archive):
#' the same columns, types and text; records marked deleted left out; an end
#' of file byte after the records allowed, more bytes left out with the same
#' warning; a table shorter than its header declares the same error. The
#' temporary DBF takes as much disk as the decoded table, and it lies in the
#' output's folder under a hidden name (\file{.NAME.parquet-XXXX.dbf.part}),
#' with the slice being parsed cut from it (all slices at once when
#' `col_select` leaves columns out, which makes them smaller): the room a conversion needs is taken on the
#' disk the data go to, not in `tempdir()`, which on many systems is
#' memory. Dates are stored
#' as Parquet dates, text as UTF-8 strings, and every column may hold
#' missing values.
#' }
#' \subsection{An archive that queries as one table}{
#' After conversion, a folder is queried as one table, with DuckDB or
#' arrow. The state, year and month of a DATASUS file often live only in
#' its name: with `partition`, they become folders, which both turn
#' into columns, and use to skip the files a query does not need. The values
#' come from the names by the rules of the catalogue (those of
#' [datasus_files()]): a file whose name they do not read, or
#' that gives no value for a key asked (a yearly file has no month), fails
#' with an error of class `veltrano.mirok_error_partition` naming the
#' file (fields `file` and `partition`), before anything is
#' converted with `on_error = "stop"`, or among the failures with
#' `"skip"`. National files have `uf=BR`.
#'
#' A column may have one type in one year and another in the next: a date
#' in one file, text in another. With `types = "archive"`, before
#' converting, the call reads the header of every input (nothing is
#' decoded) and the footer of every output already in the folder (all its
#' partition folders), and gives each column, matched by name whatever its
#' case, the one type that holds all their values: the type where all
#' agree, doubles where all are numbers, else text, as
#' `read_dbc(files)` binds them. So an output holds the rows
#' `read_dbc(files)` reads from its file, and the files of the folder
#' agree on every column's type. Where a field's type depends on its values
#' (foreign reads a number of ten digits or more without decimals as
#' integers unless a value does not fit), the conversion sees it, and the
#' outputs that the wider type changes are converted again in the same
#' call. An output of a file of the call that is up to date but whose types
#' are not the archive's is converted again, and the line that ends the
#' call says why: \samp{3 converted again: `CON_DT_ENC` is now text}.
#' Outputs in the folder that are not of the call cannot be converted
#' again; those whose types are not the archive's are named in a warning of
#' class `veltrano.mirok_warning_archive` (fields `outputs` and
#' `columns`): convert them again with their sources. Files of the
#' same archive may lack columns that others have.
#'
#' Types are decided within each system, never across systems: SIM's
#' `IDADE` is a coded age in text (`"432"`), SIH's `IDADE` a
#' number of years, and each keeps its own. The system of a file is the one
#' whose names the catalogue reads it by ([datasus_systems()]);
#' the system of an output already in the folder is that of the source its
#' footer names. Files whose names no system reads are a group of their own.
#' When a call holds several systems, its closing line says how many files
#' each has: \samp{11 files converted, 0 skipped as up to date, 0 failed;
#' types by system: SIH-RD 4 files, SIM-DO 3 files, 1 file of no system
#' (notes.dbc)}. A folder that ends up holding the outputs of several
#' systems (no `"system"` partition) is named in a warning of class
#' `veltrano.mirok_warning_systems` (fields `folders` and
#' `systems`): each file keeps its system's types, but one query over
#' the folder (DuckDB's `union_by_name`, arrow's schema unified) would
#' mix the systems' columns. Partition by system first,
#' `partition = c("system", "uf", "year")`, and query each system's
#' folder.
#' With `partition` naming the system, the dates of the files are
#' dates (the default `col_types = "datasus"`), so that a query filters
#' them by range, without parsing text in every row:
#'
#' \preformatted{dbc_to_parquet(files, "SIM-parquet", partition = c("system", "uf", "year"))
#' con <- DBI::dbConnect(duckdb::duckdb())
#' DBI::dbGetQuery(con, "
#'   SELECT uf, count(*) AS deaths
#'   FROM read_parquet('SIM-parquet/**/*.parquet',
#'                     hive_partitioning = true, union_by_name = true)
#'   WHERE DTOBITO BETWEEN DATE '2019-01-01' AND DATE '2019-06-30'
#'   GROUP BY uf")
#' DBI::dbDisconnect(con)}
#'
#' With DuckDB (`union_by_name` fills the columns a file lacks with
#' `NULL`):
#'
#' \preformatted{dbc_to_parquet(files, "SIM-parquet", partition = c("system", "uf", "year"))
#' con <- DBI::dbConnect(duckdb::duckdb())
#' DBI::dbGetQuery(con, "
#'   SELECT year, count(*) AS deaths
#'   FROM read_parquet('SIM-parquet/system=SIM-DO/**/*.parquet',
#'                     hive_partitioning = true, union_by_name = true)
#'   WHERE uf = 'SP'
#'   GROUP BY year ORDER BY year")
#' DBI::dbDisconnect(con)}
#'
#' With arrow (`unify_schemas = TRUE` takes the columns of every file,
#' not only those of the first):
#'
#' \preformatted{arrow::open_dataset("SIM-parquet/system=SIM-DO", unify_schemas = TRUE) |>
#'   dplyr::filter(uf == "SP") |>
#'   dplyr::count(year) |>
#'   dplyr::collect()}
#' }
#' \subsection{Worker processes}{
#' When \pkg{mirai} daemons are set for the session, the files are converted
#' on them, each daemon decoding and writing its own files; only the errors
#' and warnings travel back. Without daemons the files are converted one after
#' the other in the session. To use the cores of this machine, start the
#' daemons once, before converting (the session itself only waits for them):
#'
#' \preformatted{mirai::daemons(parallel::detectCores())
#' dbc_to_parquet(files, "parquet")
#' mirai::daemons(0)  # when done}
#'
#' Each daemon takes a file's memory on its own (see `slice_size`).
#' Daemons on other machines or on a cluster are started with \pkg{mirai}'s
#' launchers (see \code{\link[mirai]{daemons}},
#' \code{\link[mirai]{ssh_config}} and \code{\link[mirai]{cluster_config}});
#' they must have this package installed, at the session's version, and see
#' `input` and `output` under the same paths, as on a shared file
#' system. Paths are made absolute in the session before they go to a daemon,
#' whose working folder may be anywhere; messages about files run on daemons
#' name them so.
#'
#' Before any file is sent, each daemon connected is probed: it must load
#' this package at the session's version, see every input with the size the
#' session sees, and write into the output folders where the session sees
#' what it writes (a hidden mark file, removed at once). A daemon that
#' cannot is named, with what it lacks, in one warning of class
#' `veltrano.mirok_warning_daemons`, and gets no files: a task of the
#' call holds it until the call ends (with \pkg{mirai}'s dispatcher;
#' without it, the daemon refuses each file it is sent, which is sent again).
#' A daemon that connects during the call checks the package and its
#' version before each file, and refuses the files likewise. When no daemon
#' is fit, the call fails with an error of class
#' `veltrano.mirok_error_daemons` that names each daemon and what it
#' lacks. Each output a daemon reports written is then looked for by the
#' session, at its path and with its size; when it is not there, the file
#' fails with \samp{INPUT: a worker wrote OUTPUT where this session cannot
#' see it: daemons on other machines need the same paths (a shared file
#' system)}, of class `veltrano.mirok_error_unseen`.
#' }
#' \subsection{Progress}{
#' In interactive sessions, files converted in the session (without daemons)
#' show their progress within the file: a line while a large DBC file (more
#' than 16 MB of records) is decoded, then a bar over its slices with the
#' file name, the rate and the time left; with several files, another bar
#' counts the files. The bar across files counts their bytes (the sizes of
#' the inputs), so that its rate and time left hold whatever the order in
#' which the files are done. Bars are drawn by
#' \pkg{cli} only for work that lasts more than two seconds;
#' `options(cli.progress_show_after = Inf)` turns progress off, as it
#' hides every \pkg{cli} progress bar, and so does
#' `options(rlang_interactive = FALSE)`.
#' }
#' \subsection{Nothing half-written}{
#' Each output is written under a hidden temporary name
#' (\file{.NAME.parquet-XXXX.part}) in its own folder and renamed into place
#' when complete, so that a file under an output name is always whole: a
#' failing or interrupted conversion removes its temporary files and leaves
#' a file already under that name as it was. Every write is checked: a full
#' disk is an error naming the output (\code{"could not write O: the disk is
#' full"}), never a shorter file. Outputs completed before a
#' failure stay. An error names the file, as [read_dbc()] names
#' it, and its cause; the failure to write an output names the output too.
#' With `on_error = "stop"` and daemons, the call stops at the first
#' failure known, whichever file it is, and cancels the files not yet
#' converted, those queued and those under way; the outputs finished before
#' stay, and are up to date for a rerun.
#' An interrupt cancels them too: each daemon stops its file and removes its
#' temporary files, and the session removes whatever is left once they have
#' stopped. Cancelling needs \pkg{mirai}'s dispatcher (the default); without
#' it, the daemons finish the files they were given.
#' }
#' \subsection{Reruns}{
#' A conversion of an archive that ended early (a laptop that slept, a job
#' past its wall time, a process killed) is resumed by running the same call
#' again: only the files not yet converted, or changed since, are converted.
#' Every output records in its Parquet footer, as key-value metadata under
#' keys that start with `veltrano.mirok.`, where it came from:
#' `source.name` and `source.size`, the source file's name and
#' size in bytes; `source.checksum`, the checksum stored in the DBC file
#' (as [dbc_info()] gives it), or `source.mtime`, its
#' modification time in UTC, for a source without one (a plain DBF, or a DBC
#' file storing `00000000`); `decoded.size` and
#' `decoded.records`, the bytes and records of the table read;
#' `col_select` and `encoding` as asked, in JSON;
#' `encodings`, the encoding chosen for each text column, in JSON;
#' `verified`, whether the table was checked against the checksum;
#' `package` and `version`, the package that wrote it;
#' `types`, as asked; `partition.system`, `partition.uf`,
#' `partition.year` and `partition.month`, the values of the
#' partition folders asked; `column.types`, the type of each column
#' written, and `decoded.types`, the type of each column of the source
#' alone, both in JSON (`"character"`, `"integer"`,
#' `"numeric"`, `"Date"`, `"logical"`). DuckDB
#' shows them with `parquet_kv_metadata()`, \pkg{nanoparquet} with
#' \code{\link[nanoparquet]{read_parquet_metadata}}.
#'
#' An output is up to date, and is neither decoded nor written, when it is a
#' Parquet file made by this package at the same version, from a source of the
#' same name, size and checksum (or modification time), with the same
#' `col_select`, `encoding`, `types` and partition values,
#' with its columns in the archive's types (see above), and, unless
#' `verify = FALSE`, verified. Only the output's footer and the source's header are read to
#' tell. `slice_size`, `on_error` and the way the files are run do
#' not make an output out of date. Any other file under the output's name is
#' replaced, as before. `force = TRUE` converts every file.
#'
#' The call ends with one line, a message shown in batch jobs too, of how
#' many files were converted, skipped as up to date, and failed (and how
#' many of those converted were converted again for the archive's types);
#' `suppressMessages()` hides it. A progress bar counts the skipped files
#' at once.
#'
#' A run that is killed cannot remove its temporary files. The next
#' conversion into the same folder removes them: every conversion holds a
#' lock (\pkg{filelock}) on a hidden file \file{.NAME.parquet-XXXX.lock}
#' beside its temporary files while it writes, which the operating system
#' releases when the process dies, however it dies. The temporary files of a
#' conversion still going on, in another session or on a daemon on another
#' machine writing into the same folder, stay. On a file system without
#' locks, temporary files are not removed by later runs.
#'
#' Two sessions (or two machines' daemons) converting into one folder at
#' once share the work: each output is locked while it is written (the hidden
#' file \file{.NAME.parquet.lock} beside it), a session that finds an output
#' locked, or made since it looked, converts its other files meanwhile, then
#' waits for that one and skips it as up to date if the other session made
#' it as this call would (`force = TRUE` included).
#' }
#' \subsection{When a daemon dies}{
#' A daemon that stops in the middle of a file, killed when memory runs out
#' or by a job scheduler, fails that file with the error
#' \samp{FILE: the worker converting it stopped before it finished (it may
#' have run out of memory or been killed)}; the session removes the
#' temporary files the daemon left beside the output, and the other files go
#' on on the daemons that remain (without dispatcher, the files already
#' queued on that daemon fail the same way). Once every daemon is gone (or
#' only daemons unfit to work are left), the
#' session waits for one to connect for 60 seconds, or as many as
#' `options(veltrano.mirok.daemon_grace = seconds)` sets; past that,
#' the files still waiting fail with \samp{FILE: no worker is left to
#' convert it}, and the call stops or, with `on_error = "skip"`, warns,
#' as for any failure. Such failures of the worker, not of the file, are of
#' class `veltrano.mirok_error_worker`.
#'
#' Daemons set for the session but none connected (a launcher that failed,
#' a wrong address, cluster jobs still queued) are waited for as long: then
#' the call fails with an error of class `veltrano.mirok_error_daemons`
#' that says so, with the address the daemons must reach and what to check.
#' Set `daemon_grace` longer for daemons that start late.
#' }
#' @param input Character vector of paths to DBC files (or plain DBF
#'   files, which [read_dbc()] reads too).
#' @param output Where the Parquet files go: `NULL` for the path of
#'   each input with its extension replaced by `.parquet`
#'   (\file{DOAC2019.dbc} becomes \file{DOAC2019.parquet}); one existing
#'   folder, to put the files there under those names; or a character vector
#'   with one path for each input. Outputs must be distinct files, none of
#'   them an input, in folders that exist, their names ending in
#'   `.parquet` (or `.parq`, `.pq`): a path that is neither
#'   an existing folder nor so named is refused, so that a mistyped folder
#'   is never written as a file. With `partition`, one
#'   folder, made if missing, under which the partition folders go.
#' @param col_select,encoding As in [read_dbc()]: the columns to
#'   keep, and the encoding of the text. With `encoding = NULL` the
#'   text keeps the bytes the file holds, which need not be UTF-8, as
#'   Parquet's strings must: each text column is then written as binary (a
#'   `BYTE_ARRAY` without the string annotation; a `BLOB` in
#'   DuckDB, a list of raw vectors in \pkg{nanoparquet}), each value its
#'   bytes as they are.
#' @param slice_size How much of a table is parsed at a time, in bytes of
#'   decoded records: each slice holds
#'   `max(1, floor(slice_size / record_length))` records. The default,
#'   16 MB, keeps a conversion to about 150 to 250 MB of memory whatever
#'   the size of the file, less than `read_dbc` takes for a table of
#'   100 MB. Each slice becomes one or more row
#'   groups of the Parquet file.
#' @param on_error `"stop"` to stop at the first file that fails, with
#'   its error; `"skip"` to convert the other files and list the
#'   failures in one warning at the end, of class
#'   `veltrano.mirok_warning_failed`. The error of a file is raised
#'   again with its own class, also when a daemon converted it.
#' @param verify `TRUE` (the default): a file whose decoded table
#'   does not match the checksum stored in it fails, as any file that
#'   cannot be converted does (see [read_dbc()],
#'   \sQuote{Damaged files}); `FALSE` converts it anyway.
#' @param force `FALSE` (the default) to skip the outputs that are up
#'   to date (see \sQuote{Reruns}); `TRUE` to convert every file again.
#' @param partition `NULL` (the default) for all outputs in one
#'   folder; or any of `"system"`, `"uf"`, `"year"` and
#'   `"month"`, in the order of the folders, to put each output in
#'   Hive-style partition folders under `output`, with the values that
#'   the file's name gives, read by the rules of [datasus_systems()]:
#'   \file{output/uf=SP/year=2021/RDSP2101.parquet}. See \sQuote{An archive
#'   that queries as one table}.
#' @param types `"archive"` (the default): each column gets the one
#'   type that holds the values of every file of the same system (by the
#'   catalogue's reading of the names) among the files of the call and the
#'   outputs already in the folder, by the rule [read_dbc()]
#'   binds files with; `"file"`: each file's own types, those
#'   `read_dbc` gives it alone; `"text"`: every field as the text
#'   it stores (codes keep their leading zeros, numbers stay as written,
#'   dates as `YYYYMMDD`, logical values as their letter), trimmed of
#'   the blanks that pad it, blank fields missing.
#' @param col_types As in [read_dbc()] (see
#'   [`col_types`]): the types of the columns it names, in every
#'   output. By default, `"datasus"`, the agency's dates as dates,
#'   when `partition` names the system, and nothing otherwise; with
#'   `types = "text"`, the default gives no column a type, so that the
#'   text stays as the file writes it, and only the columns that
#'   `col_types` names take theirs. With `types = "archive"`, the
#'   types chosen are those unified across the files: a date column is a
#'   date in every output that has it, a Parquet `DATE`. Changing
#'   `col_types` makes the outputs out of date.
#' @param labels `NULL`, or variables of the agency's tabulation
#'   package, made by [tabwin_labels()], each written as a column
#'   of its categories after the file's own, as [read_dbc()]
#'   makes them (its section \sQuote{Labels}).  Parquet holds them as
#'   dictionary-encoded text, which DuckDB and arrow group by.  Their names
#'   may not be those of fields of the file in another case, which DuckDB
#'   would not tell apart.  The footer records the labels and the checksum
#'   of each conversion file: an output made with other labels, or from a
#'   conversion since changed, is not up to date.
#' @return
#' The output paths, invisibly, one for each input; with
#' `on_error = "skip"`, `NA` for the files that failed.
#' @seealso
#' [read_dbc()] to read files into memory;
#' \code{\link[nanoparquet]{read_parquet}} to read a Parquet file back.
#' @export
#' @examples
#' file <- system.file("extdata", "example.dbc", package = "veltrano.mirok")
#' folder <- tempfile()
#' dir.create(folder)
#' out <- dbc_to_parquet(file, folder)
#' basename(out)
#' deaths <- nanoparquet::read_parquet(out)
#' nrow(deaths)
#' unlink(folder, recursive = TRUE)
dbc_to_parquet <- function(input, output = NULL, col_select = NULL,
                           encoding = "auto", slice_size = 16e6,
                           on_error = c("stop", "skip"), verify = TRUE,
                           force = FALSE, partition = NULL,
                           types = c("archive", "file", "text"),
                           col_types = if ("system" %in% partition) "datasus", labels = NULL) {
  mark_call()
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
  options <- call_options()
  if (!is.null(labels)) {
    check_labels(labels)
    check_absent_labels(labels, input, options)
  }
  named <- !vapply(placed$errors, is.null, NA)
  if (stop_early && any(named)) raise(placed$errors[[which(named)[1L]]])
  if (!is.null(partition)) make_partitions(input[!named], output[!named])
  settings <- list(col_select = col_select, encoding = encoding, slice_size = slice_size,
                   verify = verify, options = options,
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
    raise(results[[failed[1L]]]$error)
  }
  if (length(failed) > 0L) {
    warn("failed", sprintf("%d of %d files were not converted:\n%s", length(failed),
                           length(input), paste0("* ", vapply(results[failed], function(r) {
                             conditionMessage(r$error)
                           }, ""), collapse = "\n")),
         errors = lapply(results[failed], function(r) called(r$error)))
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
