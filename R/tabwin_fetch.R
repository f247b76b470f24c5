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

#' Fetch the agency's tabulation package of a system
#'
#' @description
#' Downloads the ZIP file of the tabulation package that the agency
#' publishes beside a system's data (its definitions, conversion files and
#' lookup tables), keeps it in a cache folder, and reads it with
#' [read_tabwin()].
#' @details
#' The packages lie under `base` at
#' \tabular{ll}{
#'   SIH \tab \file{SIHSUS/200801_/Auxiliar/TAB_SIH.zip} \cr
#'   SIA \tab \file{SIASUS/200801_/Auxiliar/TAB_SIA.zip} \cr
#'   CNES \tab \file{CNES/200508_/Auxiliar/TAB_CNES.zip} \cr
#'   SIM \tab \file{SIM/CID10/TAB/OBITOS_CID10_TAB.zip} \cr
#'   SINASC \tab \file{SINASC/1996_/Auxiliar/Arq_Para_Tabulacao_A_Partir_1996.zip} \cr
#'   SINAN \tab \file{SINAN/AUXILIAR/TAB_SINANNET.zip}
#' }
#' The download has the guarantees of [dbc_download()]: the file
#' is locked while one session fetches it, a cut transfer resumes, and the
#' copy takes its name only once each member of the ZIP matches the CRC-32
#' the archive records for it; a damaged copy is fetched again, and fails
#' with `veltrano.mirok_error_download_damaged` when it stays damaged.
#' The copy takes the server's modification time as its own, as
#' [dbc_download()] stamps its files; a later call reads the cached
#' copy while the server gives the same size and no later time, and fetches
#' it again when the package is republished.  When the server cannot be
#' asked, an intact cached copy is read, with a warning.
#' @param system The system: `"SIH"`, `"SIA"`, `"CNES"`,
#'   `"SIM"`, `"SINASC"` or `"SINAN"`, or one of the
#'   catalogue's systems (`"SIH-RD"`, see [datasus_systems()]),
#'   whose package is that of its family.
#' @param base The folder that holds the systems' folders, any `base` that
#'   [datasus_files()] takes: the agency's FTP server, a mirror over FTP or
#'   HTTP(S), an S3-compatible bucket, or a folder on this machine (its
#'   path or its \code{file://} URL).  A web page or other text served in place of the ZIP
#'   file is refused as such after one transfer
#'   (`veltrano.mirok_error_download_not_dbc`), its first line quoted.
#' @param dir The cache folder, made if need be.
#' @param file `NULL` for the system's main package, or the name of
#'   another of its packages: for SIH `"TAB_SIH_199201-199712.zip"`,
#'   `"TAB_SIH_199801-200307.zip"` and `"TAB_SIH_200308-200712.zip"`,
#'   for SIM `"OBITOS_CID9_TAB.zip"`.
#' @return
#' A tabulation package, as [read_tabwin()] returns it.
#' @seealso
#' [read_tabwin()], [label_tabwin()].
#' @keywords file
#' @export
#' @examples
#' \dontrun{
#' tw <- datasus_tabwin("SIH")
#' tabwin_variables(tw, "RD2008.DEF")
#' }
datasus_tabwin <- function(system, base = "ftp://ftp.datasus.gov.br/dissemin/publicos/",
                           dir = tools::R_user_dir("veltrano.mirok", "cache"), file = NULL) {
  mark_call()
  path <- tabwin_package_path(system, file)
  # Every kind of base that datasus_files() takes: a server, a bucket, a
  # folder on this machine by its path or file:// URL.
  base <- folder_location(base, "base", "the folder that holds SIHSUS/, SIM/ and the rest")
  check_cache_dir(dir)
  url <- paste0(base, path)
  zip <- fetch_tabwin(url, dir, call_options())
  read_tabwin(zip)
}

# The path of the TabWin package of `system` (SIH, or a catalogue system
# such as SIH-RD), or of the one named `file` among its TabWin packages.
tabwin_package_path <- function(system, file) {
  check_string(system, "system", "`system` must be one system, such as \"SIH\" or \"SIM-DO\"",
               empty = TRUE)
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
  if (identical(f$state, "failed")) raise(f$error)
  if (!is.null(f$warning)) warning(called(f$warning))
  f$target
}

# The check of a downloaded ZIP, as check_one() gives it for a DBC file:
# every member unpacked and verified by its CRC-32.
zip_check <- function(path, options = NULL) {
  tryCatch({
    unlink(unpack_tabwin(path), recursive = TRUE)
    check_row(TRUE, NA_character_, NA_character_)
  }, veltrano.mirok_error_tabwin = function(e) {
    # A page in place of the package is told after one transfer, as a page
    # in place of a DBC file is; a damaged copy is fetched again.
    problem <- if (is_condition_of(e, "tabwin_not_zip")) "not_dbc" else "damaged"
    check_row(FALSE, check_problems[[problem]], conditionMessage(e))
  })
}

check_cache_dir <- function(dir) {
  check_string(dir, "dir", "`dir` must be the path of a folder")
  dir.create(dir, recursive = TRUE, showWarnings = FALSE)
}
