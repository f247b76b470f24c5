\name{datasus_files}
\alias{datasus_files}
\title{Find the files of a DATASUS system by state and period}
\description{
Answers \dQuote{which files hold hospital admissions in Acre from 2008 to
2021?}: lists the folders of the agency's server where the system lives
and returns the files of those states and that period, as the server
publishes them, with their URLs and sizes for \code{\link{dbc_download}}.
}
\usage{
datasus_files(system, uf = NULL, from = NULL, to = NULL,
              base = "ftp://ftp.datasus.gov.br/dissemin/publicos/", preliminary = TRUE)
}
\arguments{
  \item{system}{A system and file group, \code{"SYSTEM-GROUP"}, in any
    case: \code{"SIM-DO"} (deaths), \code{"SINASC-DN"} (live births),
    \code{"SIH-RD"} (hospital admissions), \code{"SIA-PA"} (outpatient
    care), \code{"CNES-ST"} (facilities), \code{"SINAN-DENG"} (dengue
    notifications) and the others that \code{\link{datasus_systems}}
    lists.}
  \item{uf}{\code{NULL} for every state, and the national files where the
    system has them; or the two-letter codes of states (\code{"SP"},
    \code{"ac"}), and \code{"BR"} for national files.}
  \item{from, to}{The period: \code{NULL} (open), a year (\code{2021}) or
    a year and month (\code{"2021-03"}). A year runs from January to
    December: \code{from = 2008, to = 2021} is January 2008 to December
    2021.}
  \item{base}{The folder that holds \file{SIM/}, \file{SIHSUS/} and the
    rest: the agency's FTP server by default, or a mirror with the same
    tree, over FTP or HTTP(S), or a folder on this machine or a shared file
    system (its path or its \code{file://} URL).}
  \item{preliminary}{\code{TRUE} (the default) for the files of the
    preliminary years too, marked in the column \code{preliminary};
    \code{FALSE} for final files only: the folders of preliminary years
    are then not listed.}
}
\details{
The folders and the rules of the file names come from the table that
\code{\link{datasus_systems}} returns. Where the table gives two folders
for one period, the first that is on the server is listed. Each file's
name says its state, year, month and, for files split in parts
(\file{PASP1712a.dbc}, \file{PASP1712b.dbc}), its part; names in upper
case (\file{.DBC}) are found too. What is listed is what the server holds,
so a month not yet published is not guessed at. A file behind a symbolic
link on an FTP server is found as \code{\link{dbc_list}} follows it, with
its size unknown (\code{NA}) where the server does not give it.

Preliminary files: SIM and SINAN publish the years still under revision
in folders of their own (\file{SIM/PRELIM/DORES/},
\file{SINAN/DADOS/PRELIM/}; the column \code{preliminary} of
\code{\link{datasus_systems}} marks them). The agency corrects these
files, under the same names, until it moves a year to the folder of final
ones. Their rows say \code{preliminary = TRUE}; a year found in both
folders is given once, from the final one. \code{preliminary = FALSE}
gives final files only, and the warnings and errors then speak of final
files (\dQuote{SINAN-DENG has no final files for these years asked
for}).

The folders are listed over one connection, closed before the function
returns, so that \code{dbc_download(files, dir, workers = 1)} can follow
at once on a server that allows one connection per client. Proxies, CA
bundles and timeouts are given as curl options in the option
\code{veltrano.mirok.curl} (see \link{veltrano.mirok-options}).

Errors and warnings say what is wrong:
\itemize{
  \item an unknown system lists the known ones (class
    \code{veltrano.mirok_error_argument});
  \item a folder that is not on the server names its URL and points to
    \code{\link{dbc_list}} on its parent (class
    \code{veltrano.mirok_error_no_folder}) when no folder of the period
    asked for is there; when some are (a mirror that holds only recent
    years, asked for an open period), the files of the folders there are
    returned, and one warning of class
    \code{veltrano.mirok_warning_no_folder} names the folders missing
    (field \code{folders}) and the years they hold, which are not called
    unpublished;
  \item a period with no file says what the folders hold
    (\dQuote{no SIH-RD files for SP from 2025-01 on in ...: it holds
    SIH-RD files for SP from 2008-01 to 2024-06}, class
    \code{veltrano.mirok_error_no_files}), naming only folders the server
    has;
  \item months (or years) asked for that have no file, between the first
    and last asked (or, with \code{from} or \code{to} \code{NULL},
    between the first and last file), are named in one warning of class
    \code{veltrano.mirok_warning_unpublished}, whose field \code{missing}
    holds them, and the files that exist are returned.
}
}
\value{
A data frame with a row per file, sorted by state, year, month and part,
with the columns of \code{\link{dbc_list}} but \code{type}: \code{name},
\code{url}, \code{size} (bytes) and \code{modified} (\code{POSIXct},
UTC); then \code{system}; \code{uf}, the state (\code{"BR"} for a
national file, also where its folder holds the states' files, as
\file{DOBR2000.dbc}); \code{year} and \code{month} (integers, \code{month}
\code{NA} for a file of a whole year); and \code{part}, the letter of a
split file, else \code{NA}; and \code{preliminary}, \code{TRUE} for a
file of a folder of preliminary years, which the agency may still revise.
}
\seealso{\code{\link{datasus_systems}}, \code{\link{dbc_list}},
  \code{\link{dbc_download}}, \code{\link{read_dbc}},
  \code{\link{dbc_to_parquet}}.}
\examples{
# The small mirror shipped with the package: deaths in Acre, 2019 and 2020
mirror <- system.file("extdata", "mirror", package = "veltrano.mirok")
files <- datasus_files("SIM-DO", uf = "AC", from = 2019, to = 2020, base = mirror)
files[, c("name", "size", "uf", "year")]
paths <- dbc_download(files, tempdir(), workers = 1)
nrow(read_dbc(paths))
\dontrun{
files <- datasus_files("SIH-RD", uf = "AC", from = 2008, to = 2021)
dir.create("SIH")
paths <- dbc_download(files, "SIH")
admissions <- read_dbc(paths, id = "file")

# the same through a mirror over HTTPS
datasus_files("SIM-DO", "SP", 2020, 2023, base = "https://mirror.example.org/datasus/")
}
}
