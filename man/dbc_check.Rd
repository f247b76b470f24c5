\name{dbc_check}
\alias{dbc_check}
\title{Check DBC files against their checksums}
\description{
Tells which files of an archive are intact and which must be downloaded
again, without reading them into R: each file is decoded whole into a
temporary file, its table compared with the CRC-32 stored in the DBC
file, and the temporary file removed.
}
\usage{
dbc_check(file)
}
\arguments{
  \item{file}{Character vector of paths to DBC (or DBF) files.}
}
\details{
A file that fails is no error: its row says why; so is a path with no
file to read (none there, or a folder), which gets its row too. When the session has
\pkg{mirai} daemons (\code{mirai::daemons()}), the files are checked on
them, as \code{\link{dbc_to_parquet}} converts (see its section
\sQuote{Worker processes}): each daemon is probed first, and one that
cannot load this package at the session's version or does not see the
files as the session does gets none; when no daemon can, the call fails
with an error of class \code{veltrano.mirok_error_daemons}. The daemons
are given absolute paths, and the messages of their rows name the files
so. An interactive session shows a progress bar across the files,
counting their bytes. Nothing is left behind.
}
\value{
A data frame with one row per file:
\item{file}{the path as given, with a leading \code{~} expanded.}
\item{intact}{\code{TRUE} when the file decodes whole and its table
  matches its checksum; \code{NA} when it decodes whole but has no
  checksum to match (four zero bytes stored, or a plain DBF file);
  \code{FALSE} otherwise (\code{NA} too for a file its worker does not
  see).}
\item{problem}{\code{NA} for an intact file, else \code{"cut download"}
  (its data stop short: download it again), \code{"not a DBC file"} (a
  web page, an archive not yet unpacked, or another kind of file),
  \code{"damaged"} (its table does not match its checksum, or its data are
  corrupt: download it again), \code{"no checksum stored"},
  \code{"unreadable"} (the file or the temporary folder could not be read
  or written), \code{"no such file"} (nothing at that path),
  \code{"not a file"} (a folder, a pipe, a socket or a device), \code{"not checked"} (the worker checking it stopped) or
  \code{"not seen by the worker"} (the daemon checking it does not see
  the file at that path with the size this session sees: \code{intact} is
  \code{NA}, since nothing is known of the file).}
\item{message}{\code{NA}, or the error that \code{\link{read_dbc}} would
  give for the file, naming it.}
}
\seealso{\code{\link{read_dbc}}, section \sQuote{Damaged files}.}
\examples{
file <- system.file("extdata", "example.dbc", package = "veltrano.mirok")
dbc_check(file)
}
