\name{col_types}
\alias{col_types}
\alias{col_date}
\title{Column types chosen by the caller, and dates read as dates}
\description{
\code{col_types}, an argument of \code{\link{read_dbc}} and
\code{\link{dbc_to_parquet}}, says what some columns are, in the spirit
of readr's \code{col_types}: a code read as text can be an integer, and a
date that the agency writes as eight characters a \code{Date}.
\code{col_date()} makes the choice of a date written in a given format.
}
\usage{
col_date(format = "\%Y\%m\%d", na = character())
}
\arguments{
  \item{format}{How the dates are written, as \code{\link{strptime}} reads
    formats: \code{"\%d\%m\%Y"} (\code{"25032000"}, as SIM and SINASC
    write them), \code{"\%Y\%m\%d"} (\code{"20000325"}, as SIH and dBASE
    date fields write them, the default), or a format without a day,
    such as \code{"\%Y\%m"}, for months, read as their first day.}
  \item{na}{Values read as \code{NA} without a warning, besides blanks:
    the value that a system writes for no date.}
}
\value{
\code{col_date()}: the choice of a date column, to give in
\code{col_types}.
}
\section{The argument}{
\code{col_types} is \code{NULL} (every column as read), \code{"datasus"},
or a named list or named character vector that gives some columns a type:
\describe{
  \item{\code{"text"} (or \code{"character"})}{text;}
  \item{\code{"integer"}}{whole numbers (\code{"007"} is 7);}
  \item{\code{"double"} (or \code{"numeric"})}{numbers;}
  \item{\code{"logical"}}{\code{T}, \code{TRUE}, \code{Y} and \code{1} are
    \code{TRUE}, \code{F}, \code{FALSE}, \code{N} and \code{0}
    \code{FALSE}, whatever their case; \code{?} is \code{NA};}
  \item{\code{"date"} or \code{col_date(format)}}{a \code{Date} (see
    \code{format}); \code{"date"} is \code{col_date()}, the dBASE way;}
  \item{\code{"default"} or \code{NULL}}{the type as read, also where the
    catalogue would give it another.}
}
readr's own \code{col_character()}, \code{col_integer()},
\code{col_double()}, \code{col_logical()}, \code{col_date()} and
\code{col_guess()} are taken too, where readr is attached. Any other word
is an error, so that a typo is not read as a wish.

Names match the columns whatever their case, as in \code{col_select}
(\code{"dtobito"} finds \code{DTOBITO}); an exact match wins, a name that
matches two columns only by case is an error. A name that matches no
column of the files is an error of class
\code{veltrano.mirok_error_argument} whose field \code{columns} holds it.
A name may match a column that \code{col_select} leaves out: it is then
unused. Columns not named keep their type as read.

The values are converted as read, whatever the field's type in the
file: the text of a field, or a number (a date kept in a number of
eight digits has lost its leading zero, and gets it back).
}
\section{Values that do not parse}{
A value that is not of its column's type, such as \code{"2000"} or
\code{"31022000"} for \code{col_date("\%d\%m\%Y")}, is read as
\code{NA}, never silently: each column with such values gives one warning
of class \code{veltrano.mirok_warning_col_types} for the table, with their
count and the first few of them, however many slices the table is read
in. A date must be written exactly in its format: \code{"250320001"} is
no date. A blank value is \code{NA} without a word. To see the values as
the file holds them, give the column \code{"text"}.
}
\section{The agency's dates}{
\code{col_types = "datasus"} gives dates to the fields that hold them in
the files whose names the catalogue reads (\code{\link{datasus_systems}}),
from a table shipped beside it,
\code{system.file("extdata", "datasus-dates.csv", package = "veltrano.mirok")}:
its columns \code{system}, \code{field}, \code{format} and \code{na}
name, for each system, its date fields, their format and the value the
system writes for no date. It covers SIM-DO (\code{DTOBITO},
\code{DTNASC}, \code{DTATESTADO} and the other dates, \code{"\%d\%m\%Y"}),
SINASC-DN (\code{DTNASC}, \code{DTNASCMAE}, \code{DTULTMENST}, ...,
\code{"\%d\%m\%Y"}), SIH-RD (\code{NASC}, \code{DT_INTER},
\code{DT_SAIDA}, \code{"\%Y\%m\%d"}) and CNES-EP (\code{DT_ATIVA},
\code{DT_DESAT}, months, \code{"\%Y\%m"}, with \code{"900001"} for a
team never deactivated). A field that a file lacks is left out for that
file; a file whose name the catalogue does not read keeps its types.
\code{"datasus"} can stand unnamed in a list beside named choices, which
win over the catalogue's: \code{list("datasus", IDADE = "text",
DTNASC = "default")}.
}
\seealso{\code{\link{read_dbc}}, \code{\link{dbc_to_parquet}}.}
\examples{
file <- system.file("extdata", "example.dbc", package = "veltrano.mirok")
deaths <- read_dbc(file, col_types = list(dtobito = col_date("\%d\%m\%Y"),
                                          IDADE = "integer"))
str(deaths[c("DTOBITO", "IDADE")])

# A value that is no date is NA, with one warning for the column
got <- withCallingHandlers(
  read_dbc(file, col_types = list(DTOBITO = "date"), n_max = 3),
  veltrano.mirok_warning_col_types = function(w) {
    message(w$values, " values are no dates, such as ", w$examples[1])
    invokeRestart("muffleWarning")
  })
}
