\name{dbc_list}
\alias{dbc_list}
\title{List the files of a remote or local folder}
\description{
Lists a folder of an FTP or HTTP(S) server, such as the agency's FTP server
or a mirror of it over HTTPS, of an S3-compatible bucket, or a folder on
this machine or a shared file system, as a data frame: the names, the URLs to give
\code{\link{dbc_download}}, the sizes and the times of the files.
}
\usage{
dbc_list(url, pattern = NULL)
}
\arguments{
  \item{url}{The \code{ftp://}, \code{http://} or \code{https://} URL of a
    folder; a missing \code{/} at its end is added. A user name and
    password in it are used, and left out of every message. Or a folder
    on this machine: its path, or its \code{file://} URL.}
  \item{pattern}{\code{NULL} for every entry, or a regular expression
    (Perl's) that the names must match, whatever their case:
    \code{"\\\\.dbc$"} keeps the files ending in \file{.dbc} and \file{.DBC}.}
}
\details{
Every request of a call goes over one connection to the server, which is
closed when the call returns: a server that allows one connection per
client serves the next call at once. A server that refuses the connection
over its limit (FTP 421, HTTP 429) is asked again after a pause, twice, as
\code{\link{dbc_download}} asks; a refusal to the end is an error of class
\code{veltrano.mirok_error_listing_limit}. The pauses are those of the
option \code{veltrano.mirok.download_pause}, and the requests take the
curl options of \code{veltrano.mirok.curl} (a proxy, a CA bundle,
timeouts; see \link{veltrano.mirok-options}).

Over FTP, the listing is the machine-readable one (\samp{MLSD}) where the
server offers it. A server that does not (vsftpd, for one) is asked for
\samp{LIST}, whose lines come in the Unix \samp{ls -l} form
(\samp{-rw-r--r-- 1 ftp ftp 114153 Jan 05 2021 RDAC0801.dbc}) or in the
DOS form of Windows servers (\samp{12-15-22 10:20AM 1234567 RDSP2212.dbc});
both are read. A line that cannot be read is an error that quotes it: no
file is left out unseen. Times in a \samp{LIST} are taken as UTC, and a
Unix line's date without a year is of the last twelve months. A symbolic
link is followed where the server gives the size of what it points to
(\samp{SIZE}): it is listed as that file, with its size and time;
otherwise (a link to a folder, a broken link) it stays a \code{"link"} of
unknown size.

A local folder is listed from the file system, with the same columns; its
URLs are \code{file://} URLs, which \code{\link{dbc_download}} copies and
verifies as it downloads, and its symbolic links are followed.

Over HTTP(S), the listing is the folder's index page, as nginx, Apache and
lighttpd write them: the links to files and folders right inside it. A
size the page gives in bytes is taken as it is; a rounded one
(\samp{111K}) is asked of the server with a \samp{HEAD} request per file,
after \code{pattern} has chosen the files, together with the file's exact
time.

A folder of an S3-compatible bucket over HTTP(S) (AWS S3, DigitalOcean
Spaces, MinIO), in the host's name
(\samp{https://BUCKET.nyc3.digitaloceanspaces.com/SIM/CID10/DORES/},
virtual-hosted) or as the first folder of the path
(\samp{https://HOST/BUCKET/SIM/CID10/DORES/}, path style), is listed by
the bucket's own listing (ListObjectsV2), a thousand keys a page and
every page asked, so that a folder of 30,000 files comes whole: the keys
right under the folder are its files, with their sizes and times
(\samp{Size}, \samp{LastModified}), and the common prefixes its folders.
A bucket is told by its answer (the XML of a listing or of an S3 error),
never by the host's name. A bucket that refuses listing (AccessDenied)
is an error of class \code{veltrano.mirok_error_listing_denied}, which
says that its files can still be fetched by their URLs (and
\code{\link{datasus_files}} takes a listing as a table); a folder under
which the bucket holds no key is an error of class
\code{veltrano.mirok_error_no_folder} that names the prefix. A private
bucket is read with curl's signing, given in the option
\code{veltrano.mirok.curl} (see \link{veltrano.mirok-options}).

A folder that is not on the server is an error of class
\code{veltrano.mirok_error_no_folder} that names it and points to the
listing of its parent; other failures (a server that refuses the
connection, an unknown host, a listing cut short) are errors of class
\code{veltrano.mirok_error_listing}, in the words of
\code{\link{dbc_download}}.
}
\value{
A data frame with a row per entry, sorted by name (byte by byte):
\item{name}{the name of the file or folder.}
\item{url}{its URL; a folder's ends in \code{/}.}
\item{size}{its size in bytes, \code{NA} for folders and where the server
  does not tell.}
\item{modified}{its modification time (\code{POSIXct}, UTC), \code{NA}
  where the server gives none.}
\item{type}{\code{"file"}, \code{"folder"}, or \code{"link"} for a
  symbolic link that could not be followed.}
}
\seealso{\code{\link{datasus_files}}, which finds a system's files by
  state and period; \code{\link{dbc_download}}.}
\examples{
# The small mirror shipped with the package, as a folder on this machine
mirror <- system.file("extdata", "mirror", package = "veltrano.mirok")
dbc_list(mirror)
deaths <- dbc_list(file.path(mirror, "SIM", "CID10", "DORES"), pattern = "^DOAC.*\\\\.dbc$")
deaths[, c("name", "size")]
\dontrun{
root <- "ftp://ftp.datasus.gov.br/dissemin/publicos/"
dbc_list(root)
deaths <- dbc_list(paste0(root, "SIM/CID10/DORES/"), pattern = "^DOAC.*\\\\.dbc$")
dbc_download(deaths$url, tempdir())
}
}
