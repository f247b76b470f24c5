\name{dbc_to_parquet}
\alias{dbc_to_parquet}
\title{Convert DBC files to Parquet files, in bounded memory and on worker processes}
\description{
Converts each DBC file into a Parquet file that holds exactly the table
\code{\link{read_dbc}} reads from it, without holding the whole table in
memory, and on the \pkg{mirai} daemons of the session when it has any.
Meant for whole archives: thousands of files, some of them decoding to
more than a gigabyte, to be queried afterwards with arrow or DuckDB.
}
\usage{
dbc_to_parquet(input, output = NULL, col_select = NULL, encoding = "auto",
               slice_size = 16e6, on_error = c("stop", "skip"),
               verify = TRUE, force = FALSE, partition = NULL,
               types = c("archive", "file", "text"),
               col_types = if ("system" \%in\% partition) "datasus", labels = NULL)
}
\arguments{
  \item{input}{Character vector of paths to DBC files (or plain DBF
    files, which \code{\link{read_dbc}} reads too).}
  \item{output}{Where the Parquet files go: \code{NULL} for the path of
    each input with its extension replaced by \code{.parquet}
    (\file{DOAC2019.dbc} becomes \file{DOAC2019.parquet}); one existing
    folder, to put the files there under those names; or a character vector
    with one path for each input. Outputs must be distinct files, none of
    them an input, in folders that exist, their names ending in
    \code{.parquet} (or \code{.parq}, \code{.pq}): a path that is neither
    an existing folder nor so named is refused, so that a mistyped folder
    is never written as a file. With \code{partition}, one
    folder, made if missing, under which the partition folders go.}
  \item{col_select, encoding}{As in \code{\link{read_dbc}}: the columns to
    keep, and the encoding of the text. With \code{encoding = NULL} the
    text keeps the bytes the file holds, which need not be UTF-8, as
    Parquet's strings must: each text column is then written as binary (a
    \code{BYTE_ARRAY} without the string annotation; a \code{BLOB} in
    DuckDB, a list of raw vectors in \pkg{nanoparquet}), each value its
    bytes as they are.}
  \item{slice_size}{How much of a table is parsed at a time, in bytes of
    decoded records: each slice holds
    \code{max(1, floor(slice_size / record_length))} records. The default,
    16 MB, keeps a conversion to about 150 to 250 MB of memory whatever
    the size of the file, less than \code{read_dbc} takes for a table of
    100 MB. Each slice becomes one or more row
    groups of the Parquet file.}
  \item{on_error}{\code{"stop"} to stop at the first file that fails, with
    its error; \code{"skip"} to convert the other files and list the
    failures in one warning at the end, of class
    \code{veltrano.mirok_warning_failed}. The error of a file is raised
    again with its own class, also when a daemon converted it.}
  \item{verify}{\code{TRUE} (the default): a file whose decoded table
    does not match the checksum stored in it fails, as any file that
    cannot be converted does (see \code{\link{read_dbc}},
    \sQuote{Damaged files}); \code{FALSE} converts it anyway.}
  \item{force}{\code{FALSE} (the default) to skip the outputs that are up
    to date (see \sQuote{Reruns}); \code{TRUE} to convert every file again.}
  \item{partition}{\code{NULL} (the default) for all outputs in one
    folder; or any of \code{"system"}, \code{"uf"}, \code{"year"} and
    \code{"month"}, in the order of the folders, to put each output in
    Hive-style partition folders under \code{output}, with the values that
    the file's name gives, read by the rules of \code{\link{datasus_systems}}:
    \file{output/uf=SP/year=2021/RDSP2101.parquet}. See \sQuote{An archive
    that queries as one table}.}
  \item{types}{\code{"archive"} (the default): each column gets the one
    type that holds the values of every file of the same system (by the
    catalogue's reading of the names) among the files of the call and the
    outputs already in the folder, by the rule \code{\link{read_dbc}}
    binds files with; \code{"file"}: each file's own types, those
    \code{read_dbc} gives it alone; \code{"text"}: every field as the text
    it stores (codes keep their leading zeros, numbers stay as written,
    dates as \code{YYYYMMDD}, logical values as their letter), trimmed of
    the blanks that pad it, blank fields missing.}
  \item{col_types}{As in \code{\link{read_dbc}} (see
    \code{\link{col_types}}): the types of the columns it names, in every
    output. By default, \code{"datasus"}, the agency's dates as dates,
    when \code{partition} names the system, and nothing otherwise; with
    \code{types = "text"}, the default gives no column a type, so that the
    text stays as the file writes it, and only the columns that
    \code{col_types} names take theirs. With \code{types = "archive"}, the
    types chosen are those unified across the files: a date column is a
    date in every output that has it, a Parquet \code{DATE}. Changing
    \code{col_types} makes the outputs out of date.}
  \item{labels}{\code{NULL}, or variables of the agency's tabulation
    package, made by \code{\link{tabwin_labels}}, each written as a column
    of its categories after the file's own, as \code{\link{read_dbc}}
    makes them (its section \sQuote{Labels}).  Parquet holds them as
    dictionary-encoded text, which DuckDB and arrow group by.  Their names
    may not be those of fields of the file in another case, which DuckDB
    would not tell apart.  The footer records the labels and the checksum
    of each conversion file: an output made with other labels, or from a
    conversion since changed, is not up to date.}
}
\details{
\subsection{Bounded memory}{
A file is decoded once into a temporary DBF file, and its records are
then parsed a slice at a time, each slice written to the Parquet file
before the next is read (a table that fits in one slice is read in one
go). Every slice gets the column types and text
conversions of the whole table, so the output equals
\code{read_dbc(input, col_select = col_select, encoding = encoding)}
(with \code{types = "file"}; text read with \code{encoding = NULL} as
its bytes; by default, its rows of
\code{read_dbc(files)}, the columns in the types of the archive):
the same columns, types and text; records marked deleted left out; an end
of file byte after the records allowed, more bytes left out with the same
warning; a table shorter than its header declares the same error. The
temporary DBF takes as much disk as the decoded table, and it lies in the
output's folder under a hidden name (\file{.NAME.parquet-XXXX.dbf.part}),
with the slice being parsed cut from it (all slices at once when
\code{col_select} leaves columns out, which makes them smaller): the room a conversion needs is taken on the
disk the data go to, not in \code{tempdir()}, which on many systems is
memory. Dates are stored
as Parquet dates, text as UTF-8 strings, and every column may hold
missing values.
}
\subsection{An archive that queries as one table}{
After conversion, a folder is queried as one table, with DuckDB or
arrow. The state, year and month of a DATASUS file often live only in
its name: with \code{partition}, they become folders, which both turn
into columns, and use to skip the files a query does not need. The values
come from the names by the rules of the catalogue (those of
\code{\link{datasus_files}}): a file whose name they do not read, or
that gives no value for a key asked (a yearly file has no month), fails
with an error of class \code{veltrano.mirok_error_partition} naming the
file (fields \code{file} and \code{partition}), before anything is
converted with \code{on_error = "stop"}, or among the failures with
\code{"skip"}. National files have \code{uf=BR}.

A column may have one type in one year and another in the next: a date
in one file, text in another. With \code{types = "archive"}, before
converting, the call reads the header of every input (nothing is
decoded) and the footer of every output already in the folder (all its
partition folders), and gives each column, matched by name whatever its
case, the one type that holds all their values: the type where all
agree, doubles where all are numbers, else text, as
\code{read_dbc(files)} binds them. So an output holds the rows
\code{read_dbc(files)} reads from its file, and the files of the folder
agree on every column's type. Where a field's type depends on its values
(foreign reads a number of ten digits or more without decimals as
integers unless a value does not fit), the conversion sees it, and the
outputs that the wider type changes are converted again in the same
call. An output of a file of the call that is up to date but whose types
are not the archive's is converted again, and the line that ends the
call says why: \samp{3 converted again: `CON_DT_ENC` is now text}.
Outputs in the folder that are not of the call cannot be converted
again; those whose types are not the archive's are named in a warning of
class \code{veltrano.mirok_warning_archive} (fields \code{outputs} and
\code{columns}): convert them again with their sources. Files of the
same archive may lack columns that others have.

Types are decided within each system, never across systems: SIM's
\code{IDADE} is a coded age in text (\code{"432"}), SIH's \code{IDADE} a
number of years, and each keeps its own. The system of a file is the one
whose names the catalogue reads it by (\code{\link{datasus_systems}});
the system of an output already in the folder is that of the source its
footer names. Files whose names no system reads are a group of their own.
When a call holds several systems, its closing line says how many files
each has: \samp{11 files converted, 0 skipped as up to date, 0 failed;
types by system: SIH-RD 4 files, SIM-DO 3 files, 1 file of no system
(notes.dbc)}. A folder that ends up holding the outputs of several
systems (no \code{"system"} partition) is named in a warning of class
\code{veltrano.mirok_warning_systems} (fields \code{folders} and
\code{systems}): each file keeps its system's types, but one query over
the folder (DuckDB's \code{union_by_name}, arrow's schema unified) would
mix the systems' columns. Partition by system first,
\code{partition = c("system", "uf", "year")}, and query each system's
folder.
With \code{partition} naming the system, the dates of the files are
dates (the default \code{col_types = "datasus"}), so that a query filters
them by range, without parsing text in every row:

\preformatted{dbc_to_parquet(files, "SIM-parquet", partition = c("system", "uf", "year"))
con <- DBI::dbConnect(duckdb::duckdb())
DBI::dbGetQuery(con, "
  SELECT uf, count(*) AS deaths
  FROM read_parquet('SIM-parquet/**/*.parquet',
                    hive_partitioning = true, union_by_name = true)
  WHERE DTOBITO BETWEEN DATE '2019-01-01' AND DATE '2019-06-30'
  GROUP BY uf")
DBI::dbDisconnect(con)}

With DuckDB (\code{union_by_name} fills the columns a file lacks with
\code{NULL}):

\preformatted{dbc_to_parquet(files, "SIM-parquet", partition = c("system", "uf", "year"))
con <- DBI::dbConnect(duckdb::duckdb())
DBI::dbGetQuery(con, "
  SELECT year, count(*) AS deaths
  FROM read_parquet('SIM-parquet/system=SIM-DO/**/*.parquet',
                    hive_partitioning = true, union_by_name = true)
  WHERE uf = 'SP'
  GROUP BY year ORDER BY year")
DBI::dbDisconnect(con)}

With arrow (\code{unify_schemas = TRUE} takes the columns of every file,
not only those of the first):

\preformatted{arrow::open_dataset("SIM-parquet/system=SIM-DO", unify_schemas = TRUE) |>
  dplyr::filter(uf == "SP") |>
  dplyr::count(year) |>
  dplyr::collect()}
}
\subsection{Worker processes}{
When \pkg{mirai} daemons are set for the session, the files are converted
on them, each daemon decoding and writing its own files; only the errors
and warnings travel back. Without daemons the files are converted one after
the other in the session. To use the cores of this machine, start the
daemons once, before converting (the session itself only waits for them):

\preformatted{mirai::daemons(parallel::detectCores())
dbc_to_parquet(files, "parquet")
mirai::daemons(0)  # when done}

Each daemon takes a file's memory on its own (see \code{slice_size}).
Daemons on other machines or on a cluster are started with \pkg{mirai}'s
launchers (see \code{\link[mirai]{daemons}},
\code{\link[mirai]{ssh_config}} and \code{\link[mirai]{cluster_config}});
they must have this package installed, at the session's version, and see
\code{input} and \code{output} under the same paths, as on a shared file
system. Paths are made absolute in the session before they go to a daemon,
whose working folder may be anywhere; messages about files run on daemons
name them so.

Before any file is sent, each daemon connected is probed: it must load
this package at the session's version, see every input with the size the
session sees, and write into the output folders where the session sees
what it writes (a hidden mark file, removed at once). A daemon that
cannot is named, with what it lacks, in one warning of class
\code{veltrano.mirok_warning_daemons}, and gets no files: a task of the
call holds it until the call ends (with \pkg{mirai}'s dispatcher;
without it, the daemon refuses each file it is sent, which is sent again).
A daemon that connects during the call checks the package and its
version before each file, and refuses the files likewise. When no daemon
is fit, the call fails with an error of class
\code{veltrano.mirok_error_daemons} that names each daemon and what it
lacks. Each output a daemon reports written is then looked for by the
session, at its path and with its size; when it is not there, the file
fails with \samp{INPUT: a worker wrote OUTPUT where this session cannot
see it: daemons on other machines need the same paths (a shared file
system)}, of class \code{veltrano.mirok_error_unseen}.
}
\subsection{Progress}{
In interactive sessions, files converted in the session (without daemons)
show their progress within the file: a line while a large DBC file (more
than 16 MB of records) is decoded, then a bar over its slices with the
file name, the rate and the time left; with several files, another bar
counts the files. The bar across files counts their bytes (the sizes of
the inputs), so that its rate and time left hold whatever the order in
which the files are done. Bars are drawn by
\pkg{cli} only for work that lasts more than two seconds;
\code{options(cli.progress_show_after = Inf)} turns progress off, as it
hides every \pkg{cli} progress bar, and so does
\code{options(rlang_interactive = FALSE)}.
}
\subsection{Nothing half-written}{
Each output is written under a hidden temporary name
(\file{.NAME.parquet-XXXX.part}) in its own folder and renamed into place
when complete, so that a file under an output name is always whole: a
failing or interrupted conversion removes its temporary files and leaves
a file already under that name as it was. Every write is checked: a full
disk is an error naming the output (\code{"could not write O: the disk is
full"}), never a shorter file. Outputs completed before a
failure stay. An error names the file, as \code{\link{read_dbc}} names
it, and its cause; the failure to write an output names the output too.
With \code{on_error = "stop"} and daemons, the call stops at the first
failure known, whichever file it is, and cancels the files not yet
converted, those queued and those under way; the outputs finished before
stay, and are up to date for a rerun.
An interrupt cancels them too: each daemon stops its file and removes its
temporary files, and the session removes whatever is left once they have
stopped. Cancelling needs \pkg{mirai}'s dispatcher (the default); without
it, the daemons finish the files they were given.
}
\subsection{Reruns}{
A conversion of an archive that ended early (a laptop that slept, a job
past its wall time, a process killed) is resumed by running the same call
again: only the files not yet converted, or changed since, are converted.
Every output records in its Parquet footer, as key-value metadata under
keys that start with \code{veltrano.mirok.}, where it came from:
\code{source.name} and \code{source.size}, the source file's name and
size in bytes; \code{source.checksum}, the checksum stored in the DBC file
(as \code{\link{dbc_info}} gives it), or \code{source.mtime}, its
modification time in UTC, for a source without one (a plain DBF, or a DBC
file storing \code{00000000}); \code{decoded.size} and
\code{decoded.records}, the bytes and records of the table read;
\code{col_select} and \code{encoding} as asked, in JSON;
\code{encodings}, the encoding chosen for each text column, in JSON;
\code{verified}, whether the table was checked against the checksum;
\code{package} and \code{version}, the package that wrote it;
\code{types}, as asked; \code{partition.system}, \code{partition.uf},
\code{partition.year} and \code{partition.month}, the values of the
partition folders asked; \code{column.types}, the type of each column
written, and \code{decoded.types}, the type of each column of the source
alone, both in JSON (\code{"character"}, \code{"integer"},
\code{"numeric"}, \code{"Date"}, \code{"logical"}). DuckDB
shows them with \code{parquet_kv_metadata()}, \pkg{nanoparquet} with
\code{\link[nanoparquet]{read_parquet_metadata}}.

An output is up to date, and is neither decoded nor written, when it is a
Parquet file made by this package at the same version, from a source of the
same name, size and checksum (or modification time), with the same
\code{col_select}, \code{encoding}, \code{types} and partition values,
with its columns in the archive's types (see above), and, unless
\code{verify = FALSE}, verified. Only the output's footer and the source's header are read to
tell. \code{slice_size}, \code{on_error} and the way the files are run do
not make an output out of date. Any other file under the output's name is
replaced, as before. \code{force = TRUE} converts every file.

The call ends with one line, a message shown in batch jobs too, of how
many files were converted, skipped as up to date, and failed (and how
many of those converted were converted again for the archive's types);
\code{suppressMessages()} hides it. A progress bar counts the skipped files
at once.

A run that is killed cannot remove its temporary files. The next
conversion into the same folder removes them: every conversion holds a
lock (\pkg{filelock}) on a hidden file \file{.NAME.parquet-XXXX.lock}
beside its temporary files while it writes, which the operating system
releases when the process dies, however it dies. The temporary files of a
conversion still going on, in another session or on a daemon on another
machine writing into the same folder, stay. On a file system without
locks, temporary files are not removed by later runs.

Two sessions (or two machines' daemons) converting into one folder at
once share the work: each output is locked while it is written (the hidden
file \file{.NAME.parquet.lock} beside it), a session that finds an output
locked, or made since it looked, converts its other files meanwhile, then
waits for that one and skips it as up to date if the other session made
it as this call would (\code{force = TRUE} included).
}
\subsection{When a daemon dies}{
A daemon that stops in the middle of a file, killed when memory runs out
or by a job scheduler, fails that file with the error
\samp{FILE: the worker converting it stopped before it finished (it may
have run out of memory or been killed)}; the session removes the
temporary files the daemon left beside the output, and the other files go
on on the daemons that remain (without dispatcher, the files already
queued on that daemon fail the same way). Once every daemon is gone (or
only daemons unfit to work are left), the
session waits for one to connect for 60 seconds, or as many as
\code{options(veltrano.mirok.daemon_grace = seconds)} sets; past that,
the files still waiting fail with \samp{FILE: no worker is left to
convert it}, and the call stops or, with \code{on_error = "skip"}, warns,
as for any failure. Such failures of the worker, not of the file, are of
class \code{veltrano.mirok_error_worker}.

Daemons set for the session but none connected (a launcher that failed,
a wrong address, cluster jobs still queued) are waited for as long: then
the call fails with an error of class \code{veltrano.mirok_error_daemons}
that says so, with the address the daemons must reach and what to check.
Set \code{daemon_grace} longer for daemons that start late.
}
}
\value{
The output paths, invisibly, one for each input; with
\code{on_error = "skip"}, \code{NA} for the files that failed.
}
\seealso{
\code{\link{read_dbc}} to read files into memory;
\code{\link[nanoparquet]{read_parquet}} to read a Parquet file back.
}
\examples{
file <- system.file("extdata", "example.dbc", package = "veltrano.mirok")
folder <- tempfile()
dir.create(folder)
out <- dbc_to_parquet(file, folder)
basename(out)
deaths <- nanoparquet::read_parquet(out)
nrow(deaths)
unlink(folder, recursive = TRUE)
}
