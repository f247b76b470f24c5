\name{datasus_systems}
\alias{datasus_systems}
\title{The catalogue of DATASUS systems, folders and file names}
\description{
The table that \code{\link{datasus_files}} works from: one row per system
and folder of the agency's server, with the rules of its file names and
the period the folder covers. It describes the server's layout as known
in 2026. The agency moves folders and adds systems now and then:
\code{\link{dbc_list}} reaches any folder of the server, whatever this
table misses.
}
\usage{
datasus_systems()
}
\value{
A data frame with the columns:
\item{system}{\code{"SYSTEM-GROUP"}, for example \code{"SIH-RD"}.}
\item{folder}{the folder under the root that holds \file{SIM/},
  \file{SIHSUS/} and the rest, ending in \code{/}.}
\item{prefix}{the start of the file names, for example \code{"RD"}.}
\item{area}{what follows the prefix: \code{"UF"} a state's code,
  \code{"BR"} the nation's, \code{"UF|BR"} either, or \code{""} nothing
  (a national file).}
\item{year_digits}{\code{2} or \code{4}, the digits of the year.}
\item{month}{\code{TRUE} where two digits of the month follow the year.}
\item{part}{\code{TRUE} where a letter may follow, the part of a file
  split in several.}
\item{from, to}{the period the folder covers, \code{"YYYY"} or
  \code{"YYYY-MM"}; an empty \code{to} is open.}
\item{role}{\code{"main"}; \code{"alternative"}, a folder that holds the
  same period where the one before it is not on the server; or
  \code{"extra"}, a folder listed too where it is there, such as the
  preliminary years.}
\item{what}{what the files hold.}
}
\details{
A two-digit year is read in the hundred years that start with the first
year of its folder's period, and an open period ends with next year:
\file{RDAC0712.dbc} is December 2007 (in \file{SIHSUS/199201_200712/}),
\file{RDAC0801.dbc} January 2008 (in \file{SIHSUS/200801_/}),
\file{DOFET96.dbc} 1996 and \file{DOFET21.dbc} 2021.
}
\seealso{\code{\link{datasus_files}}, \code{\link{dbc_list}}.}
\examples{
systems <- datasus_systems()
unique(systems$system)
systems[systems$system == "SIH-RD", c("folder", "from", "to")]
}
