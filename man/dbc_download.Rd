\name{dbc_download}
\alias{dbc_download}
\title{Download DBC files, resuming cut transfers and verifying each file}
\description{
Downloads DBC files from FTP or HTTP servers, such as the public FTP
server of DATASUS, into a folder. A file takes its name there only once it
is complete and verified: as large as the server's copy, and decoding whole
to a table that matches the CRC-32 checksum stored in the file. Transfers
that are cut or stall resume where they stopped, in the same call and in a
later one; files already in the folder and intact are not downloaded again,
unless the server's copy changed. Each file takes the server's
modification time as its own, as \command{curl -R} and \command{wget -N}
do.
}
\usage{
dbc_download(url, dir = ".", workers = 2, tries = 3, stall = 120,
             on_error = c("stop", "skip"))
}
\arguments{
  \item{url}{Character vector of \code{ftp://}, \code{http://} or
    \code{https://} URLs, one for each file (or \code{file://} URLs of
    files on this machine, as \code{\link{dbc_list}} gives for a local
    folder, which are copied and verified alike); or a data frame with a column
    \code{url} and, optionally, a column \code{size} (bytes, \code{NA} where
    unknown), and a column \code{modified} (\code{POSIXct}), such as a
    listing of a server's folder gives (its other columns, such as
    \code{name}, are not used). Each
    file is saved under the last part of its URL's path
    (\file{DOAC2019.dbc} for
    \code{ftp://ftp.datasus.gov.br/dissemin/publicos/SIM/CID10/DORES/DOAC2019.dbc}),
    which must be a plain file name: a URL ending in \code{/}, \code{..},
    or a name holding \code{/}, \code{\\}, a NUL byte or another character that
    file systems refuse, once decoded, is an error. Two URLs may not give
    the same name. A user name and password in a URL are used, and left
    out of every message.}
  \item{dir}{An existing folder that the files go to.}
  \item{workers}{How many connections to the servers are open at a time,
    from 1 to 16: the questions of the files' sizes and the transfers
    alike. Busy public servers refuse many connections from one client: the
    default is 2. A server that refuses a connection over its limit (FTP
    421, HTTP 429) gets half as many in the next round, after a pause.
    With \code{workers = 1} the requests follow each other over one
    connection, so that a server that allows one connection per client
    never sees a second.}
  \item{tries}{How often a file is tried before it fails, from 1 to 10: the
    number of downloads of a copy that does not match its checksum, and of
    transfers in a row that bring no new byte. A transfer that brings new
    bytes before it is cut does not count.}
  \item{stall}{Seconds without a byte after which a transfer is given up
    as stalled (and tried again, resuming), within about half a second.
    There is no limit on the time a whole transfer takes.}
  \item{on_error}{\code{"stop"} to stop at the first file that fails, with
    its error; \code{"skip"} to download the other files and list the
    failures in one warning at the end.}
}
\details{
\subsection{Steps}{
For each file whose size is not given in \code{url}, the server is first
asked for its size (FTP \code{SIZE}, HTTP \code{HEAD}); each connection
closes as soon as its request ends. A file already in \code{dir} that is
as large as the server's (when the size is known) and passes the check
below is kept as it is, and nothing is transferred: a rerun over a
complete folder costs one short request per file (none when a listing
gives the sizes), and a rerun after an interruption fetches only what is
missing. A size given in \code{url} that the server's own contradicts (its
answer to the transfer: FTP \code{SIZE}, HTTP \code{Content-Length}) is
taken as out of date, as in a listing saved before the agency published
the file again: the file is fetched once, as the server has it, and
checked against the server's size. When the server cannot be asked (it is unreachable, or refuses
the connection), a file already in \code{dir} that passes the check is
kept too, with a warning that it was not compared with the server's copy.

Any other file is transferred, in binary, into a hidden file beside its
final name, \file{.NAME.download}. Once the transfer ends, that file must
be as large as the server's copy and decode whole, with its stored CRC-32
matching the decoded table; a file that stores no checksum (four zero
bytes) is kept when it decodes whole. Only then is it renamed to
\file{NAME}, replacing an older file of that name, at once, while the
other files are still coming: a call interrupted in the middle of
thousands of files leaves every file verified before under its name. An
existing file is never replaced by a download that fails.
}
\subsection{Revisions}{
The agency republishes corrected files under the same names: sometimes
with another size, sometimes only with a later date. Each file downloaded
takes the server's modification time as its own: the one the server gives
with the transfer (FTP \code{MDTM}, HTTP \code{Last-Modified}), else the
listing's. A later call fetches again a file whose copy in \code{dir} has
another size than the server's, or an older time than the server's (by
the server's answer to the size probe, or by the \code{modified} column of
a listing): the new copy is verified as always, replaces the old one only
then, and the call says how many it fetched again in a message of class
\code{veltrano.mirok_message_refetched} (field \code{files}). A listing's
time alone is to the minute (or the day), and over FTP \code{LIST} in the
server's own time zone: where it is the only sign that a copy of the
right size is older, the server is asked its own time first, which
decides. A file in the folder that is newer than the server's is kept.
\code{\link{dbc_to_parquet}} then converts the changed sources again:
their outputs record the checksum of the copy they were made from.
}
\subsection{Cut transfers and damaged copies}{
A transfer that is cut, stalls (\code{stall}), or is refused by a busy
server is tried again after a pause, resuming from the last byte received
(FTP \code{REST}, HTTP \code{Range}); a server that cannot resume sends the
file again from its start. A copy that arrives whole but does not match its
checksum is deleted and downloaded again from its start; when that happens
\code{tries} times, the server's copy itself is damaged, and the error says
so: \dQuote{the server's copy of DOAC2019.dbc is damaged: it does not match
its own checksum in 3 downloads}. A file that is not a DBC file at all (an
error page saved in its place, or a plain DBF file under a name ending in
\file{.dbc}) fails at once, and so does a file that the server holds empty.
}
\subsection{What a failure leaves}{
A file that fails leaves nothing new in \code{dir}, with one exception:
the bytes of a transfer that was cut, stalled or interrupted (including an
interrupt of R or a killed process), or that could not go on because the
server could not be reached, stay in \file{.NAME.download}, and the next
call for the same file in the same folder resumes from there. Its error
says so. They are removed only when the server's size shows that they
cannot belong to its file (there are more of them), when the complete file
does not match its checksum, or when the server cannot resume. A folder
that stands where a file would be saved fails that file at once.
}
\subsection{Two sessions}{
While a session fetches a file, it holds a lock on
\file{.NAME.download.lock} beside it (package \pkg{filelock}), which it
removes when done; the operating system releases the lock of a process that
dies. Another R session asked for the same file in the same folder leaves
it to the first and fetches its other files; then it waits for the first
to finish and takes the file as it left it, when it is complete and
intact, or goes on from what it left.
}
\subsection{Errors}{
Each error names the URL (without its password) and the cause in words: no
such file on the server (HTTP 404 or 410; an FTP 550 for a file whose size
the server would not give either, which may also be a refusal), access
refused (HTTP 401 or 403; an FTP 550 for a file that the server has),
unknown host, refused connection, a proxy that could not be reached or
would not connect to the server (named, with the option or the
environment variable that sets it), a server that goes on refusing
connections over its limit, a stalled transfer, an empty file, a damaged
copy, a server whose certificate cannot be verified. Errors are conditions of class
\code{veltrano.mirok_error_download}, and of a class for each cause,
\code{veltrano.mirok_error_download_} followed by \code{missing},
\code{refused}, \code{unreachable}, \code{proxy}, \code{limit}, \code{stall},
\code{cut}, \code{busy}, \code{damaged}, \code{empty}, \code{not_dbc},
\code{place} (a folder in the file's place), \code{certificate} or \code{failed} (see
\link{veltrano.mirok-conditions}), with fields
\code{url}, \code{file}, \code{partial} and \code{bytes}. With
\code{on_error = "skip"}, the warning of class
\code{veltrano.mirok_warning_failed} holds them in its field
\code{errors}. A file kept unasked gives a warning of class
\code{veltrano.mirok_warning_download_unchecked}.
}
\subsection{Proxies, certificates and timeouts}{
Every request takes the curl options of the option
\code{veltrano.mirok.curl}, a named list (see
\link{veltrano.mirok-options}), and so do the listings of
\code{\link{dbc_list}} and \code{\link{datasus_files}}. A mirror whose
certificate a private authority signed needs that authority's certificate:
\preformatted{options(veltrano.mirok.curl = list(cainfo = "/path/to/ca.pem"))}
A proxy: \code{list(proxy = "http://proxy.example.org:3128")}.
}
\subsection{Progress}{
In interactive sessions a progress bar counts the files and bytes of the
transfers, with the rate and the time left.
\code{options(cli.progress_show_after = Inf)} turns it off.
}
}
\value{
The paths of the files in \code{dir}, invisibly, in the order of
\code{url}; with \code{on_error = "skip"}, \code{NA} for each file that
failed.
}
\seealso{
\code{\link{read_dbc}} to read the files, \code{\link{dbc_to_parquet}} to
convert them.
}
\examples{
# From the small mirror shipped with the package, listed on this machine
mirror <- system.file("extdata", "mirror", package = "veltrano.mirok")
files <- dbc_list(file.path(mirror, "SIM", "CID10", "DORES"))
dir <- file.path(tempdir(), "SIM")
dir.create(dir, showWarnings = FALSE)
paths <- dbc_download(files, dir)
dbc_download(files, dir)  # again: the intact files are kept, nothing copied
deaths <- read_dbc(paths)
\dontrun{
base <- "ftp://ftp.datasus.gov.br/dissemin/publicos/SIM/CID10/DORES/"
files <- dbc_download(paste0(base, c("DOAC2019.dbc", "DORR2019.dbc")),
                      dir = tempdir())
deaths <- read_dbc(files)
}
}
