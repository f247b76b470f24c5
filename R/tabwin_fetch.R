# datasus_tabwin(): the TabWin package of a system, the agency's tabulation
# files, fetched by dbc_download()'s machinery (locked, resumed, verified
# before it takes its name: a ZIP by the CRC-32 of every member) into a
# cache folder, and kept there while the server's copy keeps its size and
# no later date; fetched again when they change.

# Where each system's TabWin packages lie under the agency's base folder;
# the first is the one a call gets unless it names another.
tabwin_packages <- list(
  SIH = c("SIHSUS/200801_/Auxiliar/TAB_SIH.zip",
          "SIHSUS/200801_/Auxiliar/TAB_SIH_199201-199712.zip",
          "SIHSUS/200801_/Auxiliar/TAB_SIH_199801-200307.zip",
          "SIHSUS/200801_/Auxiliar/TAB_SIH_200308-200712.zip"),
  SIA = "SIASUS/200801_/Auxiliar/TAB_SIA.zip",
  CNES = "CNES/200508_/Auxiliar/TAB_CNES.zip",
  SIM = c("SIM/CID10/TAB/OBITOS_CID10_TAB.zip", "SIM/CID9/TAB/OBITOS_CID9_TAB.zip"),
  SINASC = "SINASC/1996_/Auxiliar/Arq_Para_Tabulacao_A_Partir_1996.zip",
  SINAN = "SINAN/AUXILIAR/TAB_SINANNET.zip"
)

datasus_tabwin <- function(system, base = "ftp://ftp.datasus.gov.br/dissemin/publicos/",
                           dir = tools::R_user_dir("veltrano.mirok", "cache"), file = NULL) {
  path <- tabwin_package_path(system, file)
  if (!is.character(base) || length(base) != 1L || is.na(base) ||
      !grepl("^(ftp|https?)://[^/]", base, ignore.case = TRUE)) {
    abort_argument("base", "`base` must be a single ftp://, http:// or https:// URL of the folder that holds SIHSUS/, SIM/ and the rest")
  }
  if (!is.character(dir) || length(dir) != 1L || is.na(dir) || !nzchar(dir)) {
    abort_argument("dir", "`dir` must be the path of a folder")
  }
  dir.create(dir, recursive = TRUE, showWarnings = FALSE)
  url <- paste0(sub("/*$", "/", base), path)
  zip <- fetch_tabwin(url, dir, call_options())
  read_tabwin(zip)
}

# The path of the TabWin package of `system` (SIH, or a catalogue system
# such as SIH-RD), or of the one named `file` among its TabWin packages.
tabwin_package_path <- function(system, file) {
  if (!is.character(system) || length(system) != 1L || is.na(system)) {
    abort_argument("system", "`system` must be one system, such as \"SIH\" or \"SIM-DO\"")
  }
  key <- toupper(sub("-.*$", "", system))
  paths <- tabwin_packages[[key]]
  if (is.null(paths)) {
    abort_argument("system", sprintf("no tabulation package is known for %s; the systems are %s",
                                     system, paste(names(tabwin_packages), collapse = ", ")))
  }
  if (is.null(file)) return(paths[1L])
  at <- match(tolower(file), tolower(basename(paths)))
  if (is.na(at)) {
    abort_argument("file", sprintf("%s has no package %s; it has %s", key, file,
                                   paste(basename(paths), collapse = ", ")))
  }
  paths[at]
}

# The TabWin package at `url` in the cache folder `dir`: the copy there
# while the server's has its size and no later date (dbc_download()'s
# revisions: each copy takes the server's time), else a new one.  `options` are the
# caller's (call_options()): the pause between rounds and curl's options.
fetch_tabwin <- function(url, dir, options) {
  name <- basename(url)
  f <- new_download(url, hide_credentials(url), name, dir, NA_real_, options, check = zip_check)
  settings <- list(workers = 1L, tries = 3L, stall = 120, stop_early = TRUE,
                   pause = options$download_pause, curl = check_curl_options(options$curl))
  f <- download_all(list(f), settings)[[1L]]
  if (identical(f$state, "failed")) stop(f$error)
  if (!is.null(f$warning)) warning(f$warning)
  f$target
}

# The check of a downloaded ZIP, as check_one() gives it for a DBC file:
# every member unpacked and verified by its CRC-32.
zip_check <- function(path, options = NULL) {
  tryCatch({
    unlink(unpack_tabwin(path), recursive = TRUE)
    check_row(TRUE, NA_character_, NA_character_)
  }, veltrano.mirok_error_tabwin = function(e) {
    check_row(FALSE, check_problems[["damaged"]], conditionMessage(e))
  })
}
