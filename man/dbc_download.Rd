\name{dbc_download}
\alias{dbc_download}
\title{Download DBC files, resuming cut transfers and verifying each file}
\description{
Downloads DBC files from FTP or HTTP servers, such as the public FTP
server of DATASUS, into a folder. A file takes its name there only once it
is complete and verified: as large as the server's copy, and decoding whole
to a table that matches the CRC-32 checksum stored in the file. Transfers
that are cut or stall resume where they stopped, in the same call and in a
later one; files already in the folder and intact are not downloaded again.
}
\usage{
dbc_download(url, dir = ".", workers = 2, tries = 3, stall = 120,
             on_error = c("stop", "skip"))
}
\arguments{
  \item{url}{Character vector of \code{ftp://}, \code{http://} or
    \code{https://} URLs, one for each file. Each file is saved under the
    last part of its URL's path (\file{DOAC2019.dbc} for
    \code{ftp://ftp.datasus.gov.br/dissemin/publicos/SIM/CID10/DORES/DOAC2019.dbc}),
    which must be a plain file name: a URL ending in \code{/}, \code{..},
    or a name holding \code{/}, \code{\\}, a NUL byte or another character that
    file systems refuse, once decoded, is an error. Two URLs may not give
    the same name. A user name and password in a URL are used, and left
    out of every message.}
  \item{dir}{An existing folder that the files go to.}
  \item{workers}{How many files are transferred at a time, from 1 to 16.
    Busy public servers refuse many connections from one client: the
    default is 2.}
  \item{tries}{How often a file is tried before it fails, from 1 to 10: the
    number of downloads of a copy that does not match its checksum, and of
    transfers in a row that bring no new byte. A transfer that brings new
    bytes before it is cut does not count.}
  \item{stall}{Seconds without a byte after which a transfer is given up
    as stalled (and tried again, resuming). There is no limit on the time a
    whole transfer takes.}
  \item{on_error}{\code{"stop"} to stop at the first file that fails, with
    its error; \code{"skip"} to download the other files and list the
    failures in one warning at the end.}
}
\details{
\subsection{Steps}{
For each file, the server is first asked for its size (FTP \code{SIZE},
HTTP \code{HEAD}). A file already in \code{dir} that is as large as the
server's (when the server gives a size) and passes the check below is kept
as it is, and nothing is transferred: a rerun over a complete folder costs
one short request per file, and a rerun after an interruption fetches only
what is missing.

Any other file is transferred, in binary, into a hidden file beside its
final name, \file{.NAME.download}. Once the transfer ends, that file must
be as large as the server's copy and decode whole, with its stored CRC-32
matching the decoded table; a file that stores no checksum (four zero
bytes) is kept when it decodes whole. Only then is it renamed to
\file{NAME}, replacing an older file of that name. An existing file is
never replaced by a download that fails.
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
error page saved in its place) fails at once.
}
\subsection{What a failure leaves}{
A file that fails leaves nothing in \code{dir}, with one exception: when its
transfer was cut, stalled or interrupted (including an interrupt of R or a
killed process) after some bytes came, those bytes stay in
\file{.NAME.download}, and the next call for the same file in the same
folder resumes from there. Its error says so. Such a file is verified like
any other before it takes its name, so bytes that do not belong there
are found and fetched again. Two R sessions must not download the same
file into the same folder at the same time.
}
\subsection{Errors}{
Each error names the URL (without its password) and the cause in words: no
such file on the server (HTTP 404 or 410, FTP 550), unknown host, refused
connection, a stalled transfer, access refused, a damaged copy.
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
\dontrun{
base <- "ftp://ftp.datasus.gov.br/dissemin/publicos/SIM/CID10/DORES/"
files <- dbc_download(paste0(base, c("DOAC2019.dbc", "DORR2019.dbc")),
                      dir = tempdir())
deaths <- read_dbc(files)
}
}
