\name{read_dbc}
\alias{read_dbc}
\title{Read DBC files into a data frame}
\description{
Reads one or more DBC files, the compressed dBASE tables in which
public-health microdata are published, into a single data frame with its
text in UTF-8.
}
\usage{
read_dbc(file, select = NULL, encoding = "latin1")
}
\arguments{
  \item{file}{Character vector of paths to DBC files.}
  \item{select}{\code{NULL} for every column, or a character vector of
    column names to keep, in that order. A name that is in none of the
    files is an error that lists it.}
  \item{encoding}{The encoding of the text in the files, as
    \code{\link{iconv}} names it; the text and the column names are
    converted from it to UTF-8. \code{NULL} leaves the bytes as they are.}
}
\details{
Each file is converted by \code{\link{dbc2dbf}} into a temporary DBF file,
which is removed when the reading ends, also when it fails, and read by
\code{\link[foreign]{read.dbf}} with \code{as.is = TRUE}: text stays text,
numbers and dates come back as \pkg{foreign} reads them. Records marked
deleted in the table are left out.

Before reading, the size of the decoded table is compared with what its
header declares: a table that holds fewer records than declared, as a cut
download does, is an error naming the file and both sizes, never a shorter
data frame. One end-of-file byte (\code{0x1A}) after the records is normal;
anything more is left out with a warning.

The column names are the field names, converted like the text, with a
suffix added to any name already taken (\code{\link{make.unique}}).

With several files, the result has the columns of all of them, in the
order they first appear (or the order of \code{select}), \code{NA} where a
file lacks a column, and a last column \code{source} with the name of the
file each row came from. A column whose type differs between files becomes
a number if it is numeric everywhere, text otherwise. Every header is
checked before the first file is decoded; an error names the file that
failed. Interactive sessions show a progress bar.
}
\value{
A data frame with one row per record that is not deleted.
}
\seealso{
\code{\link{dbc_info}} for the header alone, \code{\link{dbc2dbf}} for
the DBF file.
}
\examples{
file <- system.file("extdata", "example.dbc", package = "veltrano.mirok")
deaths <- read_dbc(file)
str(deaths)
table(deaths$MUNIC)

read_dbc(file, select = c("DTOBITO", "CAUSABAS"))[1:5, ]

# several files make one table, with the file of each row in `source`
both <- read_dbc(c(file, file), select = "MUNIC")
table(both$source)
}
