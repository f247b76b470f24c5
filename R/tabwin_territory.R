# datasus_territory(): the agency's territorial conversions (municipality
# codes to their names, health regions, macro-regions and the rest), the
# nation's in br_cnv.zip and each state's in ac_cnv.zip ... to_cnv.zip,
# fetched and kept as datasus_tabwin() keeps a system's package
# (fetch_package()), and read as a package that holds conversions alone.

datasus_territory <- function(uf = NULL, base = "ftp://ftp.datasus.gov.br/territorio/conversoes/",
                              dir = tools::R_user_dir("veltrano.mirok", "cache")) {
  uf <- check_states(uf %||% "BR")
  if (length(uf) != 1L) {
    abort_argument("uf", "`uf` must be one state's code, or \"BR\" (or NULL) for the nation's conversions")
  }
  base <- folder_location(base, "base", "the folder that holds br_cnv.zip and the states' ac_cnv.zip ... to_cnv.zip")
  check_cache_dir(dir)
  zip <- fetch_package(paste0(base, tolower(uf), "_cnv.zip"), dir, call_options())
  read_tabwin(zip)
}

check_cache_dir <- function(dir) {
  if (!is.character(dir) || length(dir) != 1L || is.na(dir) || !nzchar(dir)) {
    abort_argument("dir", "`dir` must be the path of a folder")
  }
  dir.create(dir, recursive = TRUE, showWarnings = FALSE)
}
