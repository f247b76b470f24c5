#' Check DBC files against their checksums
#'
#' @description
#' Tells which files of an archive are intact and which must be downloaded
#' again, without reading them into R: each file is decoded whole into a
#' temporary file, its table compared with the CRC-32 stored in the DBC
#' file, and the temporary file removed.
#' @details
#' A file that fails is no error: its row says why; so is a path with no
#' file to read (none there, or a folder), which gets its row too. When the session has
#' \pkg{mirai} daemons (`mirai::daemons()`), the files are checked on
#' them, as [dbc_to_parquet()] converts (see its section
#' \sQuote{Worker processes}): each daemon is probed first, and one that
#' cannot load this package at the session's version or does not see the
#' files as the session does gets none; when no daemon can, the call fails
#' with an error of class `veltrano.mirok_error_daemons`. The daemons
#' are given absolute paths, and the messages of their rows name the files
#' so. An interactive session shows a progress bar across the files,
#' counting their bytes. Nothing is left behind.
#' @param file Character vector of paths to DBC (or DBF) files.
#' @return
#' A data frame with one row per file:
#' \item{file}{the path as given, with a leading \code{~} expanded.}
#' \item{intact}{`TRUE` when the file decodes whole and its table
#'   matches its checksum; `NA` when it decodes whole but has no
#'   checksum to match (four zero bytes stored, or a plain DBF file);
#'   `FALSE` otherwise (`NA` too for a file its worker does not
#'   see).}
#' \item{problem}{`NA` for an intact file, else `"cut download"`
#'   (its data stop short: download it again), `"not a DBC file"` (a
#'   web page, an archive not yet unpacked, or another kind of file),
#'   `"damaged"` (its table does not match its checksum, or its data are
#'   corrupt: download it again), `"no checksum stored"`,
#'   `"unreadable"` (the file or the temporary folder could not be read
#'   or written), `"no such file"` (nothing at that path),
#'   `"not a file"` (a folder, a pipe, a socket or a device), `"not checked"` (the worker checking it stopped) or
#'   `"not seen by the worker"` (the daemon checking it does not see
#'   the file at that path with the size this session sees: `intact` is
#'   `NA`, since nothing is known of the file).}
#' \item{message}{`NA`, or the error that [read_dbc()] would
#'   give for the file, naming it.}
#' @seealso
#' [read_dbc()], section \sQuote{Damaged files}.
#' @export
#' @examples
#' file <- system.file("extdata", "example.dbc", package = "veltrano.mirok")
#' dbc_check(file)
dbc_check <- function(file) {
  mark_call()
  file <- unname(check_paths(file, "file", single = FALSE))
  # A path with no file to read gets its row here; the others are checked.
  trouble <- input_troubles(file)
  ok <- is.na(trouble)
  rows <- vector("list", length(file))
  rows[!ok] <- Map(trouble_row, file[!ok], trouble[!ok])
  results <- run_files(check_job, file[ok], rep(NA_character_, sum(ok)),
                       list(options = call_options()), FALSE)
  rows[ok] <- lapply(results, function(r) if (is.null(r$error)) r$value else worker_row(r$error))
  data.frame(file = file,
             intact = vapply(rows, `[[`, NA, "intact"),
             problem = vapply(rows, `[[`, "", "problem"),
             message = vapply(rows, `[[`, "", "message"),
             stringsAsFactors = FALSE)
}

# The problems that dbc_check() reports, each as its column `problem`
# spells it: code that acts on a check's verdict (verify_download())
# compares these, named by the class of the error that they tell.
check_problems <- c(incomplete = "cut download", not_dbc = "not a DBC file",
                    damaged = "damaged", no_checksum = "no checksum stored",
                    unreadable = "unreadable", unseen = "not seen by the worker",
                    unchecked = "not checked", missing = "no such file",
                    not_file = "not a file")

# The row of a path that holds no file to read: `trouble` is what
# input_troubles() found there.
trouble_row <- function(file, trouble) {
  switch(trouble,
    missing = check_row(FALSE, check_problems[["missing"]], paste(file, "does not exist")),
    folder = check_row(FALSE, check_problems[["not_file"]], paste(file, "is a folder, not a file")),
    other = check_row(FALSE, check_problems[["not_file"]],
                      paste(file, "is not a regular file (a pipe, socket or device)")),
    unreadable = check_row(FALSE, check_problems[["unreadable"]], paste(file, "cannot be read")))
}

# The row of a file its worker could not check: one that the worker does
# not see as this session does says nothing of the file (NA); one whose
# worker stopped is not known to be intact.
worker_row <- function(error) {
  if (is_condition_of(error, "unseen")) {
    check_row(NA, check_problems[["unseen"]], conditionMessage(error))
  } else {
    check_row(FALSE, check_problems[["unchecked"]], conditionMessage(error))
  }
}

check_file <- function(input, output, options, progress = FALSE) {
  outcome_of(input, check_one(input, options))
}

check_job <- list(fun = check_file, title = "Checking DBC files",
                  verb = "check", doing = "checking")

# Decodes `file` whole into a temporary file, verifies it, and removes it.
# A bad file is no error: the result says what is wrong with it, as a list
# of `intact` (TRUE when its table matches its checksum; NA when it
# decodes whole but has no checksum to match, a plain DBF among them;
# FALSE otherwise), `problem` (NA, "cut download", "not a DBC file",
# "damaged", "no checksum stored", or "unreadable" where the file or the
# temporary folder failed) and `message`, the error a read would give.
# `options` are the caller's (call_options()): its temporary folder, and
# the sizes of what is read at a time.
check_one <- function(file, options) {
  settings <- read_settings(encoding = NULL, options = options)
  tryCatch({
    header <- read_input_header(file)
    if (header$kind$type == "dbf") {
      check_row(NA, check_problems[["no_checksum"]],
                paste(file, "is a plain DBF file, which has no checksum"))
    } else {
      table_close(suppressWarnings(open_table(file, settings, header)))
      if (header$checksum == "00000000") {
        check_row(NA, check_problems[["no_checksum"]],
                  paste(file, "decodes whole, but it stores no checksum to verify it by"))
      } else {
        check_row(TRUE, NA_character_, NA_character_)
      }
    }
  }, error = function(e) check_row(FALSE, problem_of(e), conditionMessage(e)))
}

check_row <- function(intact, problem, message) {
  list(intact = intact, problem = problem, message = message)
}

# The kind of problem that an error of a read tells, from its class.
problem_of <- function(error) {
  kinds <- c("incomplete", "not_dbc", "damaged")
  hit <- vapply(kinds, is_condition_of, NA, cnd = error)
  check_problems[[if (any(hit)) kinds[which(hit)[1L]] else "unreadable"]]
}
