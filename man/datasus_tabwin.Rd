\name{datasus_tabwin}
\alias{datasus_tabwin}
\title{Fetch the agency's tabulation package of a system}
\description{
Downloads the ZIP file of the tabulation package that the agency
publishes beside a system's data (its definitions, conversion files and
lookup tables), keeps it in a cache folder, and reads it with
\code{\link{read_tabwin}}.
}
\usage{
datasus_tabwin(system, base = "ftp://ftp.datasus.gov.br/dissemin/publicos/",
               dir = tools::R_user_dir("veltrano.mirok", "cache"), file = NULL)
}
\arguments{
  \item{system}{The system: \code{"SIH"}, \code{"SIA"}, \code{"CNES"},
    \code{"SIM"}, \code{"SINASC"} or \code{"SINAN"}, or one of the
    catalogue's systems (\code{"SIH-RD"}, see \code{\link{datasus_systems}}),
    whose package is that of its family.}
  \item{base}{The URL of the folder that holds the systems' folders: the
    agency's FTP server, or a mirror.}
  \item{dir}{The cache folder, made if need be.}
  \item{file}{\code{NULL} for the system's main package, or the name of
    another of its packages: for SIH \code{"TAB_SIH_199201-199712.zip"},
    \code{"TAB_SIH_199801-200307.zip"} and \code{"TAB_SIH_200308-200712.zip"},
    for SIM \code{"OBITOS_CID9_TAB.zip"}.}
}
\details{
The packages lie under \code{base} at
\tabular{ll}{
  SIH \tab \file{SIHSUS/200801_/Auxiliar/TAB_SIH.zip} \cr
  SIA \tab \file{SIASUS/200801_/Auxiliar/TAB_SIA.zip} \cr
  CNES \tab \file{CNES/200508_/Auxiliar/TAB_CNES.zip} \cr
  SIM \tab \file{SIM/CID10/TAB/OBITOS_CID10_TAB.zip} \cr
  SINASC \tab \file{SINASC/1996_/Auxiliar/Arq_Para_Tabulacao_A_Partir_1996.zip} \cr
  SINAN \tab \file{SINAN/AUXILIAR/TAB_SINANNET.zip}
}
The download has the guarantees of \code{\link{dbc_download}}: the file
is locked while one session fetches it, a cut transfer resumes, and the
copy takes its name only once each member of the ZIP matches the CRC-32
the archive records for it; a damaged copy is fetched again, and fails
with \code{veltrano.mirok_error_download_damaged} when it stays damaged.
The copy takes the server's modification time as its own, as
\code{\link{dbc_download}} stamps its files; a later call reads the cached
copy while the server gives the same size and no later time, and fetches
it again when the package is republished.  When the server cannot be
asked, an intact cached copy is read, with a warning.
}
\value{A tabulation package, as \code{\link{read_tabwin}} returns it.}
\seealso{\code{\link{read_tabwin}}, \code{\link{label_tabwin}}.}
\examples{
\dontrun{
tw <- datasus_tabwin("SIH")
tabwin_variables(tw, "RD2008.DEF")
}
}
\keyword{file}
