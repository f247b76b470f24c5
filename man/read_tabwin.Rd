\name{read_tabwin}
\alias{read_tabwin}
\alias{tabwin_variables}
\alias{print.tabwin}
\title{Read the agency's tabulation files}
\description{
The agency publishes, for each system, the files its own tabulation
program reads: definition files (\file{.DEF}), one for each kind of data
file, which list the variables that can be tabulated; conversion files
(\file{CNV/*.CNV}), which map codes to categories; and lookup tables
(\file{DBF/*.DBF}), such as hospital names by CNES code.
\code{read_tabwin()} reads such a package, from its folder or from its
ZIP file; \code{tabwin_variables()} lists its variables.  Labels for data
are given by \code{\link{label_tabwin}}.
}
\usage{
read_tabwin(path)

tabwin_variables(tw, def = NULL, all = FALSE)

\method{print}{tabwin}(x, ...)
}
\arguments{
  \item{path}{The folder of a tabulation package, or its ZIP file.}
  \item{tw, x}{A package read by \code{read_tabwin()}.}
  \item{def}{\code{NULL} for every definition file of the package, or the
    names of some (\code{"RD2008.DEF"}, whatever their case).}
  \item{all}{\code{FALSE} (the default) for one row per variable;
    \code{TRUE} for one row per line of the definitions, the
    alternatives too.}
  \item{...}{Ignored.}
}
\details{
A ZIP file is unpacked whole into a temporary folder, kept while the
object lives, and each member is checked against the size and the CRC-32
that the archive records for it: a package damaged in transit is refused
(\code{veltrano.mirok_error_tabwin_damaged}), never half read.

File names in the definitions use backslashes and any case
(\code{CNV\\br_municip.cnv}); they are found whatever their case, beside
the definition file or anywhere in the package.  Conversions are read
when first used, and kept in the object.

A definition file holds one entry a line, its kind in the first
character: \code{;} a comment (the first one is the title), \code{A} the
pattern of the data files it describes (\code{ADADOS\\RD*.DBC}),
\code{?} a help file, \code{I} a quantity that can be summed, and
\code{L}, \code{C}, \code{S}, \code{X} a categorical variable offered as
rows, columns, selections, or all three.  Lines of other kinds are
skipped.  A categorical line gives a label, a field, the character of the
field where the code starts and a conversion file
(\code{XSexo, SEXO, 1, CNV\\SEXO.CNV}), or a field, the column of a lookup
table that holds the category and the table
(\code{LHospital BR (CNES), CNES, NOMEFANT, DBF\\TCNESBR.DBF}), whose
first field is the key.

One label often stands on several lines, of different kinds, each with
its own conversion.  The label's variable is its \code{L} or \code{X} line
where it has one, else its first line; the other lines are its
alternatives, which \code{all = TRUE} lists and \code{\link{label_tabwin}}
chooses by \code{kind}.
}
\value{
\code{read_tabwin()}: an object of class \code{"tabwin"}: a list with the
\code{path} given, the \code{files} of the package and its
\code{definitions}, each with its \code{file}, \code{title},
\code{patterns}, \code{quantities}, \code{lines} and \code{variables}.

\code{tabwin_variables()}: a data frame with one row per variable (or per
line, with \code{all = TRUE}): \code{definition} (the file), \code{kind}
and \code{chosen} (with \code{all = TRUE}: the line's kind, and whether it
is the label's variable), \code{kinds} (the kinds of all the label's
lines, such as \code{"LCS"}), \code{label}, \code{field}, \code{start},
\code{type} (\code{"cnv"} for a conversion file, \code{"dbf"} for a lookup
table), \code{conversion} (the file as the definition names it),
\code{column} (a lookup table's column), \code{categories} (their number;
\code{NA} where the conversion is not in the package or cannot be read),
and, with \code{all = TRUE}, \code{note}: what was made of a line that
does not hold to the form (a start that is not a number, items after the
fourth, a line too short, which is skipped).
}
\seealso{\code{\link{label_tabwin}}; \code{\link{veltrano.mirok-conditions}}
  for the classes of the errors.}
\examples{
\dontrun{
tw <- read_tabwin("TAB_SIH.zip")
vars <- tabwin_variables(tw, "RD2008.DEF")
vars[vars$field == "SEXO", ]
}
}
\keyword{file}
