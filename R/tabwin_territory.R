# datasus_territory(): the agency's territorial conversions (municipality
# codes to their names, health regions, macro-regions and the rest), the
# nation's in br_cnv.zip and each state's in ac_cnv.zip ... to_cnv.zip,
# fetched and kept as datasus_tabwin() keeps a system's package
# (fetch_tabwin()), and read as a package that holds conversions alone.

#' Fetch the agency's territorial conversions
#'
#' @description
#' Downloads the ZIP file of the conversions that the agency publishes for
#' the country's places, outside its data folders: municipality codes to
#' their names, health regions, macro-regions and the rest, the nation's
#' in \file{br_cnv.zip} and each state's in \file{ac_cnv.zip} ...
#' \file{to_cnv.zip}.  It keeps the file in a cache folder and reads it
#' with [read_tabwin()]: a package of conversions alone, which
#' [tabwin_variables()] lists and [tabwin_variable()] applies to any
#' field of any system's files.
#' @details
#' The download has the guarantees of [datasus_tabwin()]: locked, resumed,
#' verified member by member by the CRC-32 that the ZIP records, kept while
#' the server's copy keeps its size and no later time, fetched again when
#' it is republished; a web page or other text served in its place is
#' said to be one after one transfer.  What the ZIP holds is read as it
#' is, whatever the names of its files.
#' @param uf `NULL` or `"BR"` for the nation's conversions, or the code of
#'   one state (`"AC"`, any case) for that state's.
#' @param base The folder that holds the ZIP files: the agency's
#'   \file{territorio/conversoes/} folder, a mirror of it, or a folder of
#'   this machine, as [datasus_files()] takes its `base`.
#' @param dir The cache folder, made if need be.
#' @return A tabulation package, as [read_tabwin()] returns it.
#' @seealso [tabwin_variable()], [datasus_tabwin()].
#' @examples
#' # a copy of the agency's folder shipped with the package
#' mirror <- system.file("extdata", "mirror", "territorio", "conversoes",
#'                       package = "veltrano.mirok")
#' places <- datasus_territory(base = mirror, dir = tempfile())
#' tabwin_variables(places)
#' \dontrun{
#' br <- datasus_territory()        # the nation's, from the agency
#' deaths <- read_dbc("DOAC2019.dbc", labels = tabwin_labels(br,
#'   list(regiao = tabwin_variable("CODMUNRES", "br_regsaud.cnv"))))
#' }
#' @export
datasus_territory <- function(uf = NULL, base = "ftp://ftp.datasus.gov.br/territorio/conversoes/",
                              dir = tools::R_user_dir("veltrano.mirok", "cache")) {
  mark_call()
  uf <- check_states(uf %||% "BR")
  if (length(uf) != 1L) {
    abort_argument("uf", "`uf` must be one state's code, or \"BR\" (or NULL) for the nation's conversions")
  }
  base <- folder_location(base, "base", "the folder that holds br_cnv.zip and the states' ac_cnv.zip ... to_cnv.zip")
  check_cache_dir(dir)
  zip <- fetch_tabwin(paste0(base, tolower(uf), "_cnv.zip"), dir, call_options())
  read_tabwin(zip)
}

