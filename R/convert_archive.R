# A folder of Parquet files that queries as one table: dbc_to_parquet()'s
# partition folders, named from the files' names, and its one type per
# column across the folder (types = "archive").

partition_keys <- c("system", "uf", "year", "month")

check_partition <- function(partition) {
  check_words(partition, "partition", partition_keys,
              paste("`partition` must be NULL or some of \"system\", \"uf\",",
                    "\"year\" and \"month\", each once"), null = TRUE)
}

check_types <- function(types) {
  check_word(types, "types", c("archive", "file", "text"))
}

# The outputs of `input` in the partition folders under the folder
# `output`, e.g. output/uf=SP/year=2021/RDSP2101.parquet; and the error of
# each file whose name gives no value for a key (NULL for the others).
# The folders are made by make_partitions(), once the call goes ahead.
partition_outputs <- function(input, output, partition) {
  one_folder <- "`output` must be one folder when `partition` is given"
  check_string(output, "output", one_folder)
  if (file.exists(output) && !dir.exists(output)) abort_argument("output", one_folder)
  values <- partition_values(input, partition)
  unknown <- rowSums(is.na(values)) > 0L
  folders <- file.path(path.expand(output), apply(values, 1L, function(v) {
    paste(paste0(partition, "=", v), collapse = "/")
  }))
  paths <- unname(file.path(folders, parquet_name(basename(input))))
  errors <- lapply(seq_along(input), function(i) {
    if (!unknown[i]) return(NULL)
    missing <- partition[is.na(values[i, ])]
    errorCondition(sprintf(paste("%s: its name gives no %s to partition by: the rules of",
                                 "DATASUS names (datasus_systems()) do not read it so"),
                           input[i], paste(missing, collapse = " or ")),
                   file = input[i], partition = missing,
                   class = condition_class("partition", "error"), call = NULL)
  })
  list(output = paths, errors = errors)
}

# The partition folders of the outputs `output` made, and no two inputs
# sent to one output.
make_partitions <- function(input, output) {
  if (length(output) == 0L) return(invisible())
  for (folder in unique(dirname(output))) dir.create(folder, recursive = TRUE, showWarnings = FALSE)
  check_pairs(input, output)
}

# The types of the archive for a call: each column's one type over the
# inputs (their headers, or the footers of their outputs that are up to
# date, `current`) and the outputs already in the folders `roots` (their
# footers), among the files of one system (name_system(), by the source's
# name): never across systems.  Returns `columns` (for each system, the
# types named by column in lower case), `again` (for each output that is
# up to date but whose types are not the archive's, the columns whose type
# changed, named by the new type), `others` (the same for the outputs in
# the folders that are not of this call, which only their sources could
# mend), `systems` (the system of each input) and `mixed` (the folders
# that hold the outputs of several systems, with those systems).  The
# inputs' headers (`headers`, NULL where one failed) and the footers of
# their outputs (`have`) are read by the caller, once for the round.
archive_plan <- function(input, output, current, settings, roots, recursive, headers, have) {
  own <- lapply(seq_along(input), function(i) {
    if (current[i]) recorded_types(have[[i]], "decoded.types")
    else if (!is.null(headers[[i]])) {
      tryCatch(header_types(input[i], settings$col_select, settings$encoding, headers[[i]],
                            settings$shape$col_types),
               error = function(e) NULL)
    }
  })
  found <- list.files(roots, pattern = "\\.parquet$", full.names = TRUE, recursive = recursive)
  found <- found[!real_path(found) %in% real_path(output)]
  theirs <- lapply(found, output_provenance)
  systems <- name_system(basename(input))
  their_systems <- name_system(vapply(seq_along(found), function(k) source_name(theirs[[k]], found[k]), ""))
  keys <- c(systems, their_systems)
  sets <- c(own, lapply(theirs, recorded_types, "decoded.types"))
  columns <- lapply(split(sets, factor(keys, unique(keys))), unify_types)
  changed <- function(provenance, system) {
    changed_types(recorded_types(provenance, "column.types"), columns[[system]])
  }
  again <- lapply(seq_along(input), function(i) if (current[i]) changed(have[[i]], systems[i]) else character())
  others <- stats::setNames(Map(changed, theirs, their_systems), found)
  list(columns = columns, again = again, others = others[lengths(others) > 0L], systems = systems,
       mixed = mixed_folders(c(output, found), keys))
}

# The name of the source of an output `path` whose footer is `provenance`:
# the one it records, else the output's own name as a DBC file's.
source_name <- function(provenance, path) {
  name <- if (!is.null(provenance)) provenance[["source.name"]]
  if (is.null(name) || is.na(name)) sub("\\.parquet$", ".dbc", basename(path), ignore.case = TRUE)
  else name
}

# The folders of the Parquet files `paths` that hold files of several of
# `systems` (one for each path): a list of the systems, named by folder.
mixed_folders <- function(paths, systems) {
  by <- lapply(split(systems, dirname(paths)), function(s) sort(unique(s)))
  by[lengths(by) > 1L]
}

# The types that an output's footer records under `key`, named by column;
# NULL when it records none.
recorded_types <- function(provenance, key) {
  if (is.null(provenance) || !key %in% names(provenance)) return(NULL)
  json_object_read(provenance[[key]])
}

# The types of the columns that a conversion of `input` writes, from its
# header: the fields that `col_select` picks, as foreign reads them, or
# as `col_types` (check_col_types()) chooses.
header_types <- function(input, col_select, encoding, header = read_input_header(input),
                         col_types = NULL) {
  names <- field_names(input, header, encoding)
  fields <- select_fields(col_select, list(names), input)[[1L]]
  types <- field_types(header$fields[fields, , drop = FALSE])
  if (!is.null(col_types)) {
    choices <- match_col_types(col_types, list(names), input, strict = FALSE)[[1L]]
    types <- chosen_types(types, choices[fields])
  }
  stats::setNames(types, names[fields])
}

# The folders whose outputs make the archive: the one given with
# `partition`, all its partition folders; else the folders of the outputs.
archive_roots <- function(output, partition, folder) {
  if (!is.null(partition)) return(list(roots = path.expand(folder), recursive = TRUE))
  list(roots = unique(dirname(output[!is.na(output)])), recursive = FALSE)
}

# Folders that hold the outputs of several systems, `mixed`
# (mixed_folders()), without a partition by system: each system keeps its
# types, but one query over the folder would mix them.  Said once.
warn_mixed <- function(mixed, partition) {
  if (length(mixed) == 0L || "system" %in% partition) return(invisible())
  lines <- sprintf("* %s: %s", names(mixed), vapply(mixed, paste, "", collapse = ", "))
  warn("systems", paste0("Folders hold the Parquet files of several systems, each typed on its ",
                         "own: a query over such a folder (DuckDB's union_by_name, arrow's ",
                         "open_dataset()) mixes their columns, such as SIM's coded IDADE and ",
                         "SIH's years; partition by system first (partition = c(\"system\", ...)):\n",
                         paste(lines, collapse = "\n")),
       folders = names(mixed), systems = unname(mixed))
}

# Outputs in the folders that the call did not convert and whose types are
# not the archive's: said once, with what changed in each.
warn_others <- function(others) {
  if (length(others) == 0L) return(invisible())
  lines <- vapply(seq_along(others), function(i) {
    sprintf("* %s: %s", names(others)[i], paste(type_change_words(others[[i]]), collapse = ", "))
  }, "")
  warn("archive", paste0("Parquet files in the folder that this call did not convert hold ",
                         "other types than the archive's; convert them again with their ",
                         "sources:\n", paste(lines, collapse = "\n")),
       outputs = names(others), columns = unname(others))
}
