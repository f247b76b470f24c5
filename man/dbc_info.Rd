\name{dbc_info}
\alias{dbc_info}
\title{Describe a DBC file from its header}
\description{
Reads the uncompressed dBASE header at the start of a DBC file (or of a
DBF file) without decoding anything: how many records the table holds and
which fields they have.  Given several files, it gives one row of a data
frame for each.
}
\usage{
dbc_info(file, encoding = "auto")
}
\arguments{
  \item{file}{Path to one DBC or DBF file, or a character vector of several
    paths.}
  \item{encoding}{The encoding of the field names, converted from it to
    UTF-8: \code{"auto"} (the default) tells Latin-1 from code page 850
    by their bytes, as \code{\link{read_dbc}} does (see its section
    \sQuote{Encodings}); an encoding name such as \code{"latin1"} is
    used as given; \code{NULL} leaves their bytes as they are.}
}
\value{
For one file, a list with
\item{version}{the first byte of the header, as an integer.}
\item{updated}{the date of the last update, a \code{Date}.}
\item{records}{the number of records, deleted ones included.}
\item{header_length}{the length of the header in bytes.}
\item{record_length}{the length of one record in bytes, its deletion flag
  included.}
\item{fields}{a data frame with one row per field: \code{name},
  \code{type} (a dBASE type letter such as \code{"C"} for text or
  \code{"N"} for numbers), \code{length} in bytes and \code{decimals}.}
\item{checksum}{the four bytes behind the header of a DBC file, which
  hold the CRC-32 of the table it decodes to, as 8 hex digits such as
  \code{"2a1957cb"} (\code{"00000000"} where none was stored); \code{NA}
  for a plain DBF file, which has none. \code{\link{dbc_check}} verifies
  it.}
For several files, a data frame with one row per file and the columns
\code{file} (the path as given, with a leading \code{~} expanded),
\code{records}, \code{fields} (the number of fields), \code{header_length},
\code{record_length}, \code{updated}, \code{version} and
\code{checksum}, as above.

A file too short to hold its header, or whose field descriptors do not fit
in the header length or in the record length, is an error naming the file.
}
\seealso{\code{\link{read_dbc}} to read the table.}
\examples{
file <- system.file("extdata", "example.dbc", package = "veltrano.mirok")
info <- dbc_info(file)
info$records
info$fields

# the names as stored, unconverted
dbc_info(file, encoding = NULL)$fields$name

# Several files, one row each.
dbc_info(c(file, file))
}
