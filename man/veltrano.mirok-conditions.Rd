\name{veltrano.mirok-conditions}
\alias{veltrano.mirok-conditions}
\title{Errors and warnings of veltrano.mirok, by class}
\description{
Every error and warning that the package raises is a condition with
classes under the prefix \code{veltrano.mirok_}, and carries its data as
fields. Decide from the class and the fields, never from the words of the
message: the words are for people, and may change.
}
\section{Errors}{
Every error is of class \code{veltrano.mirok_error}, and of one of these:
\describe{
  \item{\code{veltrano.mirok_error_argument}}{An argument was refused; field
    \code{arg} names it.}
  \item{\code{veltrano.mirok_error_file}}{A file cannot be read as a table;
    field \code{file}. Most are also of one of the next four classes,
    which \code{\link{dbc_check}} reports as its \code{problem}.}
  \item{\code{veltrano.mirok_error_incomplete}}{The file's data stop short:
    a cut or empty download. Download it again.}
  \item{\code{veltrano.mirok_error_not_dbc}}{The file is of another kind;
    field \code{kind}: \code{"empty"}, \code{"gzip"}, \code{"zip"},
    \code{"html"}, \code{"text"} (plain text, such as a server's error
    page saved as the file, whatever its length), \code{"dbf"},
    \code{"short"} or \code{"stream"}.}
  \item{\code{veltrano.mirok_error_damaged}}{The file decodes wrong: its
    table does not match the checksum stored in it (fields \code{stored}
    and \code{decoded}), its compressed data are corrupt, or its header
    does not fit its records (fields \code{expected} and \code{found}, in
    bytes, for a table shorter than its header declares).}
  \item{\code{veltrano.mirok_error_unreadable}}{The file could not be
    opened or read; field \code{reason}.}
  \item{\code{veltrano.mirok_error_write}}{An output could not be written;
    fields \code{path} and \code{reason} (for example \code{"the disk is
    full"}).}
  \item{\code{veltrano.mirok_error_parse}}{A decoded table could not be
    parsed.}
  \item{\code{veltrano.mirok_error_partition}}{\code{\link{dbc_to_parquet}}
    cannot place a file in the partition folders asked: its name gives no
    value for them; fields \code{file} and \code{partition}, the keys.}
  \item{\code{veltrano.mirok_error_parquet}}{A file in the way of an output
    is not a Parquet file.}
  \item{\code{veltrano.mirok_error_download}}{A file that
    \code{\link{dbc_download}} could not bring; fields \code{url} (without
    its password), \code{file} (its path in the folder), \code{partial}
    (the partial file kept for the next call to resume, or \code{NA}) and
    \code{bytes} (its size). Each is also of one of the classes
    \code{veltrano.mirok_error_download_missing} (no such file on the
    server), \code{_refused} (access refused), \code{_unreachable}
    (unknown host, connection refused or not answered), \code{_limit} (the
    server went on refusing connections over its limit), \code{_stall},
    \code{_cut} (a transfer cut, or one that could not resume),
    \code{_busy} (HTTP 5xx), \code{_damaged} (the server's copy does not
    match its checksum), \code{_empty} (the server's copy is empty),
    \code{_not_dbc} (the server's file is not a DBC file), \code{_place}
    (a folder stands where the file would go, or the rename failed),
    \code{_certificate} (the server's certificate could not be verified,
    or the CA bundle given could not be read) and \code{_failed} (any
    other cause).}
  \item{\code{veltrano.mirok_error_listing}}{A remote folder could not be
    listed by \code{\link{dbc_list}} or \code{\link{datasus_files}}; field
    \code{url}, with \code{reason} and \code{status} (the server's last
    code) for a request that failed, or \code{line}, the line of the
    server's listing that could not be read.}
  \item{\code{veltrano.mirok_error_no_folder}}{Also a
    \code{veltrano.mirok_error_listing}: the folder is not on the server.}
  \item{\code{veltrano.mirok_error_listing_limit}}{Also a
    \code{veltrano.mirok_error_listing}: the server went on refusing the
    connection over its limit of connections per client (FTP 421, HTTP
    429) after pauses.}
  \item{\code{veltrano.mirok_error_no_files}}{\code{\link{datasus_files}}
    found no file for the states and period asked for; fields
    \code{system}, \code{uf} and \code{folders}.}
  \item{\code{veltrano.mirok_error_unseen}}{A \pkg{mirai} daemon and this
    session do not see the same file at a path (daemons on another machine
    without a shared file system): an output a daemon wrote where this
    session cannot see it, or an input the daemon does not see as this
    session does; fields \code{file} (the input) and \code{path}.
    \code{\link{dbc_check}} reports it as \code{"not seen by the worker"}.}
  \item{\code{veltrano.mirok_error_worker}}{The worker running a file
    failed, not the file; field \code{file}, and \code{cause}:
    \code{"stopped"} (the daemon died), \code{"failed"} (an error outside
    the package's code) or \code{"gone"} (no daemon was left).}
  \item{\code{veltrano.mirok_error_daemons}}{A call cannot run on the
    session's \pkg{mirai} daemons: none connected within the grace period,
    or none is fit to work (see \code{\link{dbc_to_parquet}}, section
    \sQuote{Worker processes}); field \code{daemons}, what each lacks,
    by name.}
  \item{\code{veltrano.mirok_error_tabwin}}{A tabulation package (see
    \code{\link{read_tabwin}}) cannot be read or applied; field
    \code{file}, the file at fault, and \code{line}, the line quoted,
    where there is one.  Of one of these kinds:
    \code{veltrano.mirok_error_tabwin_missing} (a definition names a file
    that the package does not hold), \code{_header} (a conversion file
    whose header cannot be read), \code{_codes} (a line of a conversion
    file whose codes cannot be read), \code{_field} (a field that the data
    do not have, or a column that a lookup table does not have),
    \code{_span} (a code that would run past the end of the record),
    \code{_data} (a column of a data frame that cannot give back the text
    of its field), \code{_damaged} (a ZIP package damaged or cut short),
    \code{_unreadable} (no such package).}
}
}
\section{Warnings}{
Every warning is of class \code{veltrano.mirok_warning}, and of one of these:
\describe{
  \item{\code{veltrano.mirok_warning_trailing}}{Bytes after the records
    that the header declares were left out.}
  \item{\code{veltrano.mirok_warning_logical}}{Values of a logical field
    were read as \code{NA}; fields \code{file}, \code{column} and
    \code{values}.}
  \item{\code{veltrano.mirok_warning_col_types}}{Values that do not parse
    as the type that \code{col_types} chose for their column (see
    \code{\link{col_types}}) were read as \code{NA}: one warning for each
    column of a table, however many its slices; fields \code{file},
    \code{column}, \code{type}, \code{values} (their count) and
    \code{examples} (the first few of them, as the file writes them).}
  \item{\code{veltrano.mirok_warning_overflow}}{Values of a numeric field
    hold asterisks, the mark that dBASE writes for a number too wide for
    its field and that some programs write for a missing one, and were
    read as \code{NA}; one warning for each field,
    fields \code{file}, \code{column} and \code{values} (their count).
    Not given for a table written by shapelib, the library of
    \code{foreign::write.dbf()}, which writes missing numbers so (its
    headers carry its fixed date, 1995-07-26).}
  \item{\code{veltrano.mirok_warning_encoding}}{Strings not valid in their
    encoding were read as \code{NA}.}
  \item{\code{veltrano.mirok_warning_parse}}{A warning of the parse of a
    table.}
  \item{\code{veltrano.mirok_warning_failed}}{Files of a call with
    \code{on_error = "skip"} failed; its field \code{errors} holds the
    error of each.}
  \item{\code{veltrano.mirok_warning_daemons}}{\pkg{mirai} daemons unfit to
    work for a call of \code{\link{dbc_to_parquet}} or
    \code{\link{dbc_check}} get no files; field \code{daemons}, what each
    lacks, by name.}
  \item{\code{veltrano.mirok_warning_archive}}{Parquet files in the folder
    of a call of \code{\link{dbc_to_parquet}}, not converted by it, whose
    types are not the archive's; fields \code{outputs} and \code{columns}
    (for each output, the columns whose type changed, named by the new
    type).}
  \item{\code{veltrano.mirok_warning_download_unchecked}}{(Also of class
    \code{veltrano.mirok_warning_download}.) \code{\link{dbc_download}}
    returned a file already in the folder, intact, without comparing it
    with the server's copy, because the server could not be asked; fields
    \code{url}, \code{file} and \code{reason}.}
  \item{\code{veltrano.mirok_warning_unpublished}}{Months (or years) asked
    of \code{\link{datasus_files}} have no file; field \code{missing}, a
    data frame of \code{uf}, \code{year} and \code{month}.}
  \item{\code{veltrano.mirok_warning_tabwin_unmatched}}{Codes of a
    variable that no line of its conversion matches, labelled \code{NA};
    one warning per variable, fields \code{file}, \code{variable} (its
    label), \code{column}, \code{records} (how many) and \code{codes}
    (the distinct codes).}
  \item{\code{veltrano.mirok_warning_systems}}{Folders of an archive of
    \code{\link{dbc_to_parquet}} hold the outputs of several systems, each
    typed on its own, without a partition by system; fields
    \code{folders} and \code{systems} (for each folder, its systems).}
  \item{\code{veltrano.mirok_warning_no_folder}}{Folders of the catalogue
    that hold some of the period asked of \code{\link{datasus_files}} are
    not on the server, which has others of the period (a mirror of recent
    years); the files of those are returned. Fields \code{system} and
    \code{folders}, the URLs missing.}
}
}
\section{Messages}{
Each also of class \code{veltrano.mirok_message}:
\describe{
  \item{\code{veltrano.mirok_message_types}}{Columns whose type differs
    between the files that \code{\link{read_dbc}} binds, read as text;
    field \code{columns}.}
  \item{\code{veltrano.mirok_message_refetched}}{Files that
    \code{\link{dbc_download}} fetched again because the server's copy
    changed (another size or a later date); field \code{files}.}
}
}
\examples{
file <- system.file("extdata", "example.dbc", package = "veltrano.mirok")
tryCatch(read_dbc(file),
         veltrano.mirok_error_incomplete = function(e) {
           message(e$file, " must be downloaded again")
         })
}
\seealso{\code{\link{read_dbc}}, \code{\link{dbc_check}}}
\keyword{misc}
