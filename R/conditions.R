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
#     veltrano.mirok_error_no_folder    the folder is not on the server
#     veltrano.mirok_error_listing_limit  connections refused over the
#                                       server's limit, after pauses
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

# Raises an error of kinds `kinds` with `message` and the fields in `...`.
abort <- function(kinds, message, ...) {
  stop(errorCondition(message, ..., class = condition_class(kinds, "error"), call = NULL))
}

# Raises a warning of kind `kind` with `message` and the fields in `...`.
warn <- function(kinds, message, ...) {
  warning(warningCondition(message, ..., class = condition_class(kinds, "warning"),
                           call = NULL))
}

# An error about the file `file`: its name, then the words of `fmt`.
fail <- function(file, kinds, fmt, ..., data = list()) {
  stop(file_error(file, kinds, fmt, ..., data = data))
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
