# The package's conditions: their classes and the functions that raise them.
#
# Conditions.  Every error and warning that the package raises has a class
# under the prefix "veltrano.mirok_" and carries its data as fields, so
# that code (and users) decide from the class and the fields, never from
# the words of the message.  The words are for people and may change.
#
# Errors, each also of class "veltrano.mirok_error":
#
#   veltrano.mirok_error_argument     an argument refused; field `arg`
#   veltrano.mirok_error_file         a file that cannot be read as a
#                                     table; field `file`.  Below it, the
#                                     kinds that dbc_check() tells apart:
#     veltrano.mirok_error_incomplete   its data stop short: a cut or empty
#                                       download (fields `records`, `size`)
#     veltrano.mirok_error_not_dbc      some other kind of file; field
#                                       `kind`: "empty", "gzip", "zip",
#                                       "html", "text", "dbf", "short",
#                                       "stream"
#     veltrano.mirok_error_damaged      decodes wrong: a checksum that does
#                                       not match (`stored`, `decoded`), a
#                                       corrupt stream, data after its end,
#                                       descriptors that do not fit, fewer
#                                       records than declared (`expected`,
#                                       `found`, in bytes)
#     veltrano.mirok_error_unreadable   could not be opened or read
#                                       (`reason`)
#   veltrano.mirok_error_write        an output could not be written;
#                                     fields `path` and `reason`
#   veltrano.mirok_error_parse        foreign could not parse a table;
#                                     fields `file` and `reason`
#   veltrano.mirok_error_download     a file that dbc_download() could not
#                                     bring; fields `url` (without
#                                     credentials), `file` (its path in
#                                     the folder), `partial` (the partial
#                                     file kept for the next call, or NA)
#                                     and `bytes` (its size).  Kinds:
#     veltrano.mirok_error_download_missing      no such file (HTTP 404,
#                                                410; FTP 550 where it may
#                                                also be a refusal)
#     veltrano.mirok_error_download_refused      access refused (HTTP 401,
#                                                403; a login; FTP 550 for
#                                                a file the server sized)
#     veltrano.mirok_error_download_unreachable  unknown host, connection
#                                                refused or not answered
#     veltrano.mirok_error_download_proxy        the proxy (the option
#                                                veltrano.mirok.curl's, or
#                                                the environment's) could
#                                                not be reached, or would
#                                                not connect to the server
#     veltrano.mirok_error_download_limit        connections refused over
#                                                the server's limit (FTP
#                                                421, HTTP 429), even one
#     veltrano.mirok_error_download_stall        a transfer that stalled
#     veltrano.mirok_error_download_cut          a transfer cut short, or
#                                                one that could not resume
#     veltrano.mirok_error_download_busy         HTTP 5xx
#     veltrano.mirok_error_download_damaged      the server's copy does
#                                                not match its checksum
#     veltrano.mirok_error_download_empty        the server's copy is empty
#     veltrano.mirok_error_download_not_dbc      the server's file is no
#                                                DBC file
#     veltrano.mirok_error_download_place        a folder in the file's
#                                                place, or a failed rename
#     veltrano.mirok_error_download_certificate  the server's certificate
#                                                could not be verified, or
#                                                the CA bundle not read
#     veltrano.mirok_error_download_failed       any other failure
#   veltrano.mirok_error_listing      a remote folder could not be listed;
#                                     field `url`, and `reason` and
#                                     `status` for a failed request, or
#                                     `line`, the line of the server's
#                                     listing that could not be read
#     veltrano.mirok_error_no_folder    the folder is not on the server (in
#                                       a bucket: no key under its
#                                       prefix, field `prefix`)
#     veltrano.mirok_error_listing_denied  a bucket refuses to list its
#                                       keys (AccessDenied); field `code`
#     veltrano.mirok_error_listing_limit  connections refused over the
#                                       server's limit, after pauses
#     veltrano.mirok_error_listing_proxy  the proxy could not be reached,
#                                       or would not connect to the server
#   veltrano.mirok_error_no_files     datasus_files() found no file for
#                                     the states and period asked for;
#                                     fields `system`, `uf`, `folders`
#   veltrano.mirok_error_partition    dbc_to_parquet() cannot place a file
#                                     in the partition folders asked: its
#                                     name gives no value for them; fields
#                                     `file` and `partition` (the keys)
#   veltrano.mirok_error_parquet      a Parquet file that cannot be read
#   veltrano.mirok_error_internal     a broken promise inside the package
#   veltrano.mirok_error_unseen       a worker and this session do not see
#                                     the same file at a path: daemons on
#                                     another machine without a shared file
#                                     system; fields `file` (the input) and
#                                     `path` (the file not seen)
#   veltrano.mirok_error_worker       the worker running a file stopped,
#                                     failed outside the package's code, or
#                                     none was left; fields `file`, `cause`
#                                     ("stopped", "failed", "gone")
#   veltrano.mirok_error_daemons      the call cannot run on the session's
#                                     daemons: none connected, or none fit
#                                     to work; field `daemons` (what is
#                                     wrong with each, by name)
#   veltrano.mirok_error_tabwin       a TabWin package that cannot be
#                                     read or applied (abort_tabwin());
#                                     field `file`, and `line`, the line
#                                     quoted.  Kinds, tabwin_ and:
#     missing     a file the definition names is not in the package
#     header      a conversion's header cannot be read
#     codes       a conversion's line whose codes cannot be read
#     field       a field the data lack, or a lookup table's column
#     span        a code running past the end of the record
#     data        a data frame's column that cannot give back its text
#     damaged     a ZIP package damaged or cut short
#     not_zip     a web page or other text in place of a ZIP package
#     unreadable  no such package
#
# Warnings, each also of class "veltrano.mirok_warning":
#
#   veltrano.mirok_warning_trailing   bytes after the declared records
#   veltrano.mirok_warning_logical    values of a logical field read as NA
#                                     (fields `file`, `column`, `values`)
#   veltrano.mirok_warning_col_types  values that did not parse as the type
#                                     chosen in `col_types`, read as NA
#                                     (fields `file`, `column`, `type`,
#                                     `values`, the count, and `examples`)
#   veltrano.mirok_warning_overflow   values of a numeric field that hold
#                                     asterisks, dBASE's mark of a number
#                                     too wide for its field (or, as some
#                                     programs write them, of a missing
#                                     one), read as NA
#                                     (fields `file`, `column`, `values`)
#   veltrano.mirok_warning_encoding   strings not valid in their encoding
#                                     (`file`, `column` or `what`,
#                                     `strings`, `encoding`)
#   veltrano.mirok_warning_parse      foreign's own warnings, each once
#                                     (`file`, `times`)
#   veltrano.mirok_warning_failed     files of a call that failed, under
#                                     on_error = "skip"; their errors as
#                                     field `errors`
#   veltrano.mirok_warning_download_unchecked  (also of class
#                                     veltrano.mirok_warning_download) a
#                                     file kept as it is, intact, when its
#                                     server could not be asked; fields
#                                     `url`, `file`, `reason`
#   veltrano.mirok_warning_unpublished  months (or years) asked of
#                                     datasus_files() with no file; field
#                                     `missing`, a data frame of uf, year
#                                     and month
#   veltrano.mirok_warning_systems    folders of an archive holding
#                                     several systems, each typed on its
#                                     own, without a `system` partition;
#                                     fields `folders`, `systems`
#   veltrano.mirok_warning_no_folder  folders of the period asked of
#                                     datasus_files() not on the server,
#                                     which has others of it; fields
#                                     `system`, `folders`
#   veltrano.mirok_warning_daemons    daemons left out of a call, unfit to
#                                     work; field `daemons`
#   veltrano.mirok_warning_archive    Parquet files in dbc_to_parquet()'s
#                                     folder, not of the call, whose types
#                                     are not the archive's; fields
#                                     `outputs` and `columns` (for each,
#                                     the columns named by their new type)
#   veltrano.mirok_warning_tabwin_unmatched  codes of a variable that its
#                                     conversion does not match, read as
#                                     NA (`file`, `variable`, `column`,
#                                     `records`, `codes`)
#   veltrano.mirok_warning_tabwin_absent  a variable whose field some
#                                     files of a call lack, NA for their
#                                     rows (`variable`, `column`, `field`,
#                                     `files`)
#
# Messages, each also of class "veltrano.mirok_message":
#
#   veltrano.mirok_message_types      columns whose type differs between
#                                     the files bound, read as text; field
#                                     `columns`
#   veltrano.mirok_message_refetched  files that dbc_download() fetched
#                                     again because the server's copy
#                                     changed; field `files`
#
# The routine's own texts are turned into these classes in one place,
# routine_condition() beside routine_said() (read_decode.R).

condition_prefix <- "veltrano.mirok_"

# The classes of a condition of kinds `kinds` (most specific first) under
# `base`, "error" or "warning".
condition_class <- function(kinds, base) {
  c(paste0(condition_prefix, base, "_", kinds), paste0(condition_prefix, base))
}

# The call of the exported function that the user called, which every
# condition raised beneath it carries, as r-lib's packages give it
# (conditionCall() is `read_dbc(1)`; the error prints as "Error in
# `read_dbc()`: ..."), without passing it down: each exported function
# calls mark_call() first, which notes its call in its own frame, and a
# condition takes the innermost call so noted on the stack.  A call made
# from a function of the package is not noted, so an exported function
# that another one uses leaves the outer call in place; and nothing needs
# undoing on the way out, as the note goes with its frame.  A call made by
# do.call() with the function itself names it, as the user would.
mark_call <- function() {
  if (from_package(parent.frame(2L))) return(invisible())
  call <- sys.call(-1L)
  if (is.function(call[[1L]])) {
    name <- exported_name(sys.function(-1L))
    if (!is.null(name)) call[[1L]] <- as.name(name)
  }
  assign(".veltrano_call", call, envir = parent.frame())
  invisible()
}

# The name under which the package exports the function `fun`, or NULL.
exported_name <- function(fun) {
  ns <- topenv(environment(exported_name))
  for (name in getNamespaceExports(ns)) {
    if (identical(get(name, envir = ns), fun)) return(name)
  }
  NULL
}

# TRUE when `env` is the frame of a function of the package.
from_package <- function(env) {
  ns <- topenv(environment(from_package))
  for (i in rev(seq_len(sys.nframe()))) {
    if (identical(sys.frame(i), env)) {
      fun_env <- environment(sys.function(i))
      return(is.environment(fun_env) && identical(topenv(fun_env), ns))
    }
  }
  FALSE
}

# The call that mark_call() noted innermost on the stack, or NULL (on a
# daemon, or below no exported function).
user_call <- function() {
  for (frame in rev(sys.frames())) {
    call <- get0(".veltrano_call", envir = frame, inherits = FALSE)
    if (!is.null(call)) return(call)
  }
  NULL
}

# `cnd` with the user's call where it has none: a condition made on a
# daemon and carried back, or made before it is raised.
called <- function(cnd) {
  if (is.null(cnd$call)) cnd$call <- user_call()
  cnd
}

# Raises the error `cnd`, with the user's call, as rlang raises its own.
raise <- function(cnd) {
  rlang::cnd_signal(called(cnd))
}

# Raises an error of kinds `kinds` with `message` and the fields in `...`.
abort <- function(kinds, message, ...) {
  raise(errorCondition(message, ..., class = condition_class(kinds, "error"), call = NULL))
}

# Raises a warning of kind `kind` with `message` and the fields in `...`.
warn <- function(kinds, message, ...) {
  warning(called(warningCondition(message, ..., class = condition_class(kinds, "warning"),
                                  call = NULL)))
}

# An error about the file `file`: its name, then the words of `fmt`.
fail <- function(file, kinds, fmt, ..., data = list()) {
  raise(file_error(file, kinds, fmt, ..., data = data))
}

# An argument refused: `arg` names it.
abort_argument <- function(arg, message) {
  abort("argument", message, arg = arg)
}

# TRUE when `cnd` is a condition of the package of kind `kind`.
is_condition_of <- function(cnd, kind, base = "error") {
  inherits(cnd, paste0(condition_prefix, base, "_", kind))
}

# The same condition with `message` in place of its own words: context
# added on the way up keeps the class and the fields.
reworded <- function(cnd, message) {
  cnd$message <- message
  cnd
}

# The error about the file `file`, not yet raised: fail() raises it.
file_error <- function(file, kinds, fmt, ..., data = list()) {
  message <- paste(file, sprintf(fmt, ...))
  do.call(errorCondition, c(list(message, file = file, call = NULL,
                                 class = condition_class(c(kinds, "file"), "error")),
                            data))
}

# An output that could not be written: `what` names it in the message (a
# temporary file is named by the output it stands for), `reason` says why.
write_error <- function(what, reason, path = what) {
  errorCondition(sprintf("could not write %s: %s", what, reason), path = path,
                 reason = reason, class = condition_class("write", "error"), call = NULL)
}

# A file that a worker and this session do not see alike: `path` (the
# input, or an output a worker wrote), and `cause`, what was found.
unseen_error <- function(input, path, cause) {
  errorCondition(paste0(input, ": ", cause, ": daemons on other machines need the same paths",
                        " (a shared file system)"),
                 file = input, path = path, class = condition_class("unseen", "error"),
                 call = NULL)
}

# The failure of the worker running `input`, not of the file.
worker_error <- function(input, cause, message) {
  errorCondition(paste0(input, ": ", message), file = input, cause = cause,
                 class = condition_class("worker", "error"), call = NULL)
}

# An error about a file of a TabWin package (or the data it is
# applied to): `kind` one of the tabwin kinds listed above, `file` the
# file named, the line quoted in `line` where there is one.
abort_tabwin <- function(kind, file, message, ...) {
  abort(c(paste0("tabwin_", kind), "tabwin"), paste(file, message), file = file, ...)
}

#' Errors and warnings of veltrano.mirok, by class
#'
#' @description
#' Every error and warning that the package raises is a condition with
#' classes under the prefix `veltrano.mirok_`, and carries its data as
#' fields. Decide from the class and the fields, never from the words of the
#' message: the words are for people, and may change.
#'
#' Each carries the call of the function called, as `conditionCall()` gives
#' it (`read_dbc(1)`), so that an error prints as
#' ``Error in `read_dbc()`: ...``; so do the errors and warnings of the files
#' that [dbc_to_parquet()] and [dbc_check()] run on \pkg{mirai} daemons,
#' given the caller's call once they are back in the session.
#' @section Errors:
#' Every error is of class `veltrano.mirok_error`, and of one of these:
#' \describe{
#'   \item{`veltrano.mirok_error_argument`}{An argument was refused; field
#'     `arg` names it.}
#'   \item{`veltrano.mirok_error_file`}{A file cannot be read as a table;
#'     field `file`. Most are also of one of the next four classes,
#'     which [dbc_check()] reports as its `problem`.}
#'   \item{`veltrano.mirok_error_incomplete`}{The file's data stop short:
#'     a cut or empty download. Download it again.}
#'   \item{`veltrano.mirok_error_not_dbc`}{The file is of another kind;
#'     field `kind`: `"empty"`, `"gzip"`, `"zip"`,
#'     `"html"`, `"text"` (plain text, such as a server's error
#'     page saved as the file, whatever its length), `"dbf"`,
#'     `"short"` or `"stream"`.}
#'   \item{`veltrano.mirok_error_damaged`}{The file decodes wrong: its
#'     table does not match the checksum stored in it (fields `stored`
#'     and `decoded`), its compressed data are corrupt, or its header
#'     does not fit its records (fields `expected` and `found`, in
#'     bytes, for a table shorter than its header declares).}
#'   \item{`veltrano.mirok_error_unreadable`}{The file could not be
#'     opened or read; field `reason`.}
#'   \item{`veltrano.mirok_error_write`}{An output could not be written;
#'     fields `path` and `reason` (for example \code{"the disk is
#'     full"}).}
#'   \item{`veltrano.mirok_error_parse`}{A decoded table could not be
#'     parsed.}
#'   \item{`veltrano.mirok_error_partition`}{[dbc_to_parquet()]
#'     cannot place a file in the partition folders asked: its name gives no
#'     value for them; fields `file` and `partition`, the keys.}
#'   \item{`veltrano.mirok_error_parquet`}{A file in the way of an output
#'     is not a Parquet file.}
#'   \item{`veltrano.mirok_error_download`}{A file that
#'     [dbc_download()] could not bring; fields `url` (without
#'     its password), `file` (its path in the folder), `partial`
#'     (the partial file kept for the next call to resume, or `NA`) and
#'     `bytes` (its size). Each is also of one of the classes
#'     `veltrano.mirok_error_download_missing` (no such file on the
#'     server), \code{_refused} (access refused), \code{_unreachable}
#'     (unknown host, connection refused or not answered), \code{_proxy}
#'     (the proxy that the option `veltrano.mirok.curl` or the
#'     environment gives could not be reached, or would not connect to the
#'     server), \code{_limit} (the
#'     server went on refusing connections over its limit), \code{_stall},
#'     \code{_cut} (a transfer cut, or one that could not resume),
#'     \code{_busy} (HTTP 5xx), \code{_damaged} (the server's copy does not
#'     match its checksum), \code{_empty} (the server's copy is empty),
#'     \code{_not_dbc} (the server's file is not a DBC file), \code{_place}
#'     (a folder stands where the file would go, or the rename failed),
#'     \code{_certificate} (the server's certificate could not be verified,
#'     or the CA bundle given could not be read) and \code{_failed} (any
#'     other cause).}
#'   \item{`veltrano.mirok_error_listing`}{A remote folder could not be
#'     listed by [dbc_list()] or [datasus_files()]; field
#'     `url`, with `reason` and `status` (the server's last
#'     code) for a request that failed, or `line`, the line of the
#'     server's listing that could not be read.}
#'   \item{`veltrano.mirok_error_no_folder`}{Also a
#'     `veltrano.mirok_error_listing`: the folder is not on the server
#'     (in a bucket: no key under its prefix, field `prefix`; or no such
#'     bucket).}
#'   \item{`veltrano.mirok_error_listing_denied`}{Also a
#'     `veltrano.mirok_error_listing`: the bucket refuses to list its
#'     keys (AccessDenied); field `code`, the bucket's code of the error,
#'     as for any refusal that a bucket explains.}
#'   \item{`veltrano.mirok_error_listing_limit`}{Also a
#'     `veltrano.mirok_error_listing`: the server went on refusing the
#'     connection over its limit of connections per client (FTP 421, HTTP
#'     429) after pauses.}
#'   \item{`veltrano.mirok_error_listing_proxy`}{Also a
#'     `veltrano.mirok_error_listing`: the proxy could not be reached, or
#'     would not connect to the server.}
#'   \item{`veltrano.mirok_error_no_files`}{[datasus_files()]
#'     found no file for the states and period asked for; fields
#'     `system`, `uf` and `folders`.}
#'   \item{`veltrano.mirok_error_unseen`}{A \pkg{mirai} daemon and this
#'     session do not see the same file at a path (daemons on another machine
#'     without a shared file system): an output a daemon wrote where this
#'     session cannot see it, or an input the daemon does not see as this
#'     session does; fields `file` (the input) and `path`.
#'     [dbc_check()] reports it as `"not seen by the worker"`.}
#'   \item{`veltrano.mirok_error_worker`}{The worker running a file
#'     failed, not the file; field `file`, and `cause`:
#'     `"stopped"` (the daemon died), `"failed"` (an error outside
#'     the package's code) or `"gone"` (no daemon was left).}
#'   \item{`veltrano.mirok_error_daemons`}{A call cannot run on the
#'     session's \pkg{mirai} daemons: none connected within the grace period,
#'     or none is fit to work (see [dbc_to_parquet()], section
#'     \sQuote{Worker processes}); field `daemons`, what each lacks,
#'     by name.}
#'   \item{`veltrano.mirok_error_tabwin`}{A tabulation package (see
#'     [read_tabwin()]) cannot be read or applied; field
#'     `file`, the file at fault, and `line`, the line quoted,
#'     where there is one.  Of one of these kinds:
#'     `veltrano.mirok_error_tabwin_missing` (a definition names a file
#'     that the package does not hold), \code{_header} (a conversion file
#'     whose header cannot be read), \code{_codes} (a line of a conversion
#'     file whose codes cannot be read), \code{_field} (a field that the data
#'     do not have, or a column that a lookup table does not have),
#'     \code{_span} (a code that would run past the end of the record),
#'     \code{_data} (a column of a data frame that cannot give back the text
#'     of its field), \code{_damaged} (a ZIP package damaged or cut short),
#'     \code{_not_zip} (a web page or other text in place of a ZIP
#'     package), \code{_unreadable} (no such package).}
#' }
#' @section Warnings:
#' Every warning is of class `veltrano.mirok_warning`, and of one of these:
#' \describe{
#'   \item{`veltrano.mirok_warning_trailing`}{Bytes after the records
#'     that the header declares were left out.}
#'   \item{`veltrano.mirok_warning_logical`}{Values of a logical field
#'     were read as `NA`; fields `file`, `column` and
#'     `values`.}
#'   \item{`veltrano.mirok_warning_col_types`}{Values that do not parse
#'     as the type that `col_types` chose for their column (see
#'     [`col_types`]) were read as `NA`: one warning for each
#'     column of a table, however many its slices; fields `file`,
#'     `column`, `type`, `values` (their count) and
#'     `examples` (the first few of them, as the file writes them).}
#'   \item{`veltrano.mirok_warning_overflow`}{Values of a numeric field
#'     hold asterisks, the mark that dBASE writes for a number too wide for
#'     its field and that some programs write for a missing one, and were
#'     read as `NA`; one warning for each field,
#'     fields `file`, `column` and `values` (their count).
#'     Not given for a table written by shapelib, the library of
#'     `foreign::write.dbf()`, which writes missing numbers so (its
#'     headers carry its fixed date, 1995-07-26).}
#'   \item{`veltrano.mirok_warning_encoding`}{Strings not valid in their
#'     encoding were read as `NA`.}
#'   \item{`veltrano.mirok_warning_parse`}{A warning of the parse of a
#'     table.}
#'   \item{`veltrano.mirok_warning_failed`}{Files of a call with
#'     `on_error = "skip"` failed; its field `errors` holds the
#'     error of each.}
#'   \item{`veltrano.mirok_warning_daemons`}{\pkg{mirai} daemons unfit to
#'     work for a call of [dbc_to_parquet()] or
#'     [dbc_check()] get no files; field `daemons`, what each
#'     lacks, by name.}
#'   \item{`veltrano.mirok_warning_archive`}{Parquet files in the folder
#'     of a call of [dbc_to_parquet()], not converted by it, whose
#'     types are not the archive's; fields `outputs` and `columns`
#'     (for each output, the columns whose type changed, named by the new
#'     type).}
#'   \item{`veltrano.mirok_warning_download_unchecked`}{(Also of class
#'     `veltrano.mirok_warning_download`.) [dbc_download()]
#'     returned a file already in the folder, intact, without comparing it
#'     with the server's copy, because the server could not be asked; fields
#'     `url`, `file` and `reason`.}
#'   \item{`veltrano.mirok_warning_unpublished`}{Months (or years) asked
#'     of [datasus_files()] have no file; field `missing`, a
#'     data frame of `uf`, `year` and `month`.}
#'   \item{`veltrano.mirok_warning_tabwin_unmatched`}{Codes of a
#'     variable that no line of its conversion matches, labelled `NA`;
#'     one warning per variable, fields `file`, `variable` (its
#'     label), `column`, `records` (how many) and `codes`
#'     (the distinct codes).}
#'   \item{`veltrano.mirok_warning_tabwin_absent`}{A variable whose field
#'     some files of a call of [read_dbc()] or [dbc_to_parquet()] lack
#'     (an older layout): its column is `NA` for their rows; one warning per
#'     variable, fields `variable` (its label), `column`, `field` and
#'     `files`.}
#'   \item{`veltrano.mirok_warning_systems`}{Folders of an archive of
#'     [dbc_to_parquet()] hold the outputs of several systems, each
#'     typed on its own, without a partition by system; fields
#'     `folders` and `systems` (for each folder, its systems).}
#'   \item{`veltrano.mirok_warning_no_folder`}{Folders of the catalogue
#'     that hold some of the period asked of [datasus_files()] are
#'     not on the server, which has others of the period (a mirror of recent
#'     years); the files of those are returned. Fields `system` and
#'     `folders`, the URLs missing.}
#' }
#' @section Messages:
#' Each also of class `veltrano.mirok_message`:
#' \describe{
#'   \item{`veltrano.mirok_message_types`}{Columns whose type differs
#'     between the files that [read_dbc()] binds, read as text;
#'     field `columns`.}
#'   \item{`veltrano.mirok_message_refetched`}{Files that
#'     [dbc_download()] fetched again because the server's copy
#'     changed (another size or a later date); field `files`.}
#' }
#' @seealso
#' [read_dbc()], [dbc_check()]
#' @keywords misc
#' @name veltrano.mirok-conditions
#' @examples
#' file <- system.file("extdata", "example.dbc", package = "veltrano.mirok")
#' tryCatch(read_dbc(file),
#'          veltrano.mirok_error_incomplete = function(e) {
#'            message(e$file, " must be downloaded again")
#'          })
NULL
