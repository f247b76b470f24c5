\name{dbc2dbf}
\alias{dbc2dbf}
\title{Convert DBC Files into DBF Files}
\description{
  Decompresses DBC files, the compressed dBASE tables in which public-health
  microdata are published, into plain dBASE (DBF) files that
  \code{\link[foreign]{read.dbf}} and other DBF readers can open.  A DBC file
  holds the table's dBASE header as it is, four bytes that are skipped, and
  then the rest of the table compressed in the PKWARE Data Compression
  Library \dQuote{implode} format.  The header is copied unchanged and the
  rest is decompressed behind it.
}
\usage{
dbc2dbf(input, output)
}
\arguments{
  \item{input}{a character vector of DBC file names, with at least one
    element and no \code{NA} or empty string.  A leading \code{~} is
    expanded.}
  \item{output}{a character vector of DBF file names to write, of the same
    length as \code{input}, under the same rules.  An existing file is
    overwritten.}
}
\details{
  The files are converted pair by pair, in order, and conversion stops at
  the first failure; the pairs before it are complete.

  Each output file is created, or emptied, once its input file has been
  opened, and is never removed: after a failure it holds what had been
  written by then (the header, and the decompressed data up to the point of
  failure).  An input file that is missing leaves the output untouched, and
  an output that names the input file itself (under any spelling, or through
  a link) is refused before anything is written, so the input stays intact.
}
\value{
  \code{output}, invisibly.
}
\section{Errors}{
  Every failure is an R error.  With one pair the message is one of these,
  where \var{path} is the input or the output file name and \var{reason}
  the system's description of the failure:
  \itemize{
    \item \code{Error reading input file \var{path}: \var{reason}} (the input
      cannot be opened or read), or \code{\dots: too short to hold a header
      length} for an input of fewer than 10 bytes;
    \item \code{Error reading output file \var{path}: \var{reason}} (the
      output cannot be opened, for instance in a folder that does not
      exist);
    \item \code{Error writing output file \var{path}: \var{reason}} (the
      output cannot take the data), or \code{\dots: it is the input file};
    \item \code{Error processing input file \var{path}: \var{reason}} (the
      input cannot be positioned);
    \item \code{Corrupted file? Blast error code: \var{n}}: the compressed
      data are damaged or cut short (\var{n} is 2 when the input ends too
      early; -1, -2 and -3 for malformed data) or, with \var{n} 1, the
      output could not take a block;
    \item \code{blast warning: \var{n} unused bytes of input}: \var{n} bytes
      follow the end of the compressed data.  Despite its first word this
      is an error; the output file is complete.
  }
  With several pairs the message is prefixed by \code{converting \var{input}
  to \var{output}: } for the pair that failed.  Arguments of the wrong kind
  raise an error that names the argument.
}
\examples{
dbc <- system.file("extdata", "example.dbc", package = "veltrano.mirok")
dbf <- tempfile(fileext = ".dbf")
dbc2dbf(dbc, dbf)
head(foreign::read.dbf(dbf))
unlink(dbf)
}
\seealso{
  \code{\link[foreign]{read.dbf}} to read the converted file.
}
\keyword{file}
