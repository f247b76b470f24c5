# The catalogue's dates: the date fields of each system, and their formats.
#
# The catalogue's dates: which fields of a system's files hold dates, and
# in which format the agency writes them, from the table shipped in
# inst/extdata/datasus-dates.csv, one row per system and field:
#
#   system   as datasus_systems() names it, e.g. "SIM-DO"
#   field    the field's name, matched whatever its case
#   format   the format of its text, e.g. "%d%m%Y" (SIM, SINASC),
#            "%Y%m%d" (SIH), "%Y%m" (a month, read as its first day: CNES)
#   na       a value that the agency writes for no date ("900001" for a
#            CNES team never deactivated), read as NA without a word;
#            empty when there is none
#
# The rows come from the fields seen in the agency's files; a field that a
# file lacks (an older layout) is left out for that file.

datasus_dates <- function() {
  if (is.null(catalogue$dates)) {
    path <- system.file("extdata", "datasus-dates.csv", package = "veltrano.mirok")
    catalogue$dates <- utils::read.csv(path, colClasses = "character", na.strings = character())
  }
  catalogue$dates
}

# The catalogue's choices for the file `file` (a date for each date field
# of its system, as col_date() makes them, named by the field), or an
# empty list when the catalogue does not read its name.
datasus_col_types <- function(file) {
  system <- datasus_name_parts(basename(file))$system
  if (is.na(system)) return(list())
  dates <- datasus_dates()
  dates <- dates[dates$system == system, , drop = FALSE]
  choices <- Map(function(format, na) {
    list(type = "Date", format = format, na = if (nzchar(na)) na else character())
  }, dates$format, dates$na)
  stats::setNames(choices, dates$field)
}
