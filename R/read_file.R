# One file read into a data frame: the read core's entry for a table.
#
# The table opened (open_table()), both passes run, the slices joined into
# columns (column_filler()), and the table closed.  read_dbc() reads each
# of its files with it, and so does the reader of a TabWin package's
# lookup tables (read_lookup()).

# The fields at positions `fields` of
# those named `names` (field_names(), every field of the file), up to
# `settings$n_max` records kept.  A large table is read in slices where a
# progress bar shows them; the slices cost a little time, so without a bar
# it is read in one, unless it is too large for foreign to parse in one
# file (open_table()).  The plans of the settings (labels, the types
# chosen) run with it.
read_file <- function(file, settings, header, fields, names) {
  tab <- open_table(file, settings, header, fields, read = TRUE, names = names)
  on.exit(table_close(tab))
  columns <- NULL
  run_passes(tab, function(part) {
    if (is.null(columns)) columns <<- column_filler(tab$rows)
    columns$add(part)
  })
  columns$result()
}
