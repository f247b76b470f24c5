\name{label_tabwin}
\alias{label_tabwin}
\alias{tabwin_labels}
\title{Label codes with the agency's categories}
\description{
Adds to a data frame read from a DBC or DBF file one column for each
variable of a tabulation package asked for: a factor of the agency's
categories for the codes of each record, by the conversion file or lookup
table of the variable.  The code columns stay as they are.
\code{tabwin_labels()} asks the same of a read, \code{read_dbc(file,
labels = tabwin_labels(tw, ...))}, which takes the codes from the records'
own bytes.
}
\usage{
label_tabwin(data, tw, labels, file, def = NULL, kind = NULL)

tabwin_labels(tw, labels, def = NULL, kind = NULL)
}
\arguments{
  \item{data}{A data frame read from \code{file}, such as
    \code{read_dbc(file)} gives, with the columns the variables read.}
  \item{tw}{A tabulation package, from \code{\link{read_tabwin}}.}
  \item{labels}{The labels of the variables, as \code{\link{tabwin_variables}}
    lists them; the names, where given, name the new columns
    (\code{c(sexo = "Sexo", faixa = "Faixa etária (5)")}), else the labels
    do.}
  \item{file}{The DBC or DBF file that \code{data} was read from: its
    header gives the layout of the records.}
  \item{def}{\code{NULL} to take the definition whose pattern matches the
    file's name (\code{RD*.DBC} for \file{RDAC2101.dbc}, the extension
    left out), or the name of a definition file of the package.}
  \item{kind}{\code{NULL} for each label's variable, or \code{"L"},
    \code{"C"}, \code{"S"} or \code{"X"} (one, or one per label) for its
    line of that kind, an alternative with a conversion of its own.}
}
\details{
The code of a record is the text of as many characters as the
conversion's codes have, from the variable's start in its field; it may
run across the fields after it, as the age bands do, whose three
characters are \code{COD_IDADE} and then \code{IDADE}.  The codes come
from the record's text, as the agency's program reads it, not from the
values in R: a number of the data frame is written back as dBASE writes
it, right-aligned in its field with its decimals, text left-aligned, a
date as \code{YYYYMMDD}.  Where a column cannot give back its field's text
(a column missing, changed to a factor, to fractions in a whole-number
field, or too wide for it), the call stops with
\code{veltrano.mirok_error_tabwin_data} or
\code{veltrano.mirok_error_tabwin_field}; a code that would run past the
end of the record stops it with \code{veltrano.mirok_error_tabwin_span}.
The text of a field that was padded by other means than dBASE's (a
number with zeros in front) is not known from the values alone.

A conversion file's header gives the number of categories and the width
of the codes, and the flags \code{L} (codes compared as text) and
\code{F} (the codes are the upper limits of bands).  Each line is a
category: codes, comma lists and ranges (\code{1}, \code{2,3},
\code{401-404}, \code{A00-B99,}), a run of spaces for the blank code.
Where two lines match a code, the later wins.  Without \code{L}, codes
compare as numbers, blanks as zeros; with it, as text, byte by byte
whatever the locale.  A subtotal line, whose children point at it, is a
category of its own, taken by the codes that none of its children
takes.  A lookup table's key is its first field: the category is the
named column of the row whose key is the record's code, the later row
where two share it.

The factor's levels are the categories in the conversion's order (the
order of their numbers, or the rows of a lookup table); two categories of
one label are one level.  Codes that no line matches are \code{NA},
counted in one warning per variable, of class
\code{veltrano.mirok_warning_tabwin_unmatched}.  The work is done on the
distinct codes, then spread to the records.
}
\value{\code{label_tabwin()}: \code{data}, with the new columns after its
own.  \code{tabwin_labels()}: the labels asked, for the argument
\code{labels} of \code{\link{read_dbc}} and \code{\link{dbc_to_parquet}},
which take the codes from the records as they read them.}
\seealso{\code{\link{read_tabwin}}, \code{\link{tabwin_variables}}.}
\examples{
\dontrun{
tw <- read_tabwin("TAB_SIH.zip")
rd <- read_dbc("RDAC2101.dbc")
rd <- label_tabwin(rd, tw, c(sexo = "Sexo", faixa = "Faixa etária (5)"),
                   "RDAC2101.dbc")
table(rd$faixa, rd$sexo)
}
}
\keyword{manip}
