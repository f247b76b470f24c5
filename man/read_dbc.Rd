\name{read_dbc}
\alias{read_dbc}
\title{Read DBC files into a data frame}
\description{
Reads one or more DBC files, the compressed dBASE tables in which
public-health microdata are published, into a single data frame with its
text in UTF-8. Plain DBF files are read too.
}
\usage{
read_dbc(file, col_select = NULL, n_max = Inf, encoding = "auto", id = NULL,
         verify = TRUE, col_types = NULL, labels = NULL)
}
\arguments{
  \item{file}{Character vector of paths to DBC (or DBF) files.}
  \item{col_select}{\code{NULL} for every column, or the columns to keep,
    in that order: their names, matched whatever their case, or, when
    reading one file, their positions.}
  \item{n_max}{The number of records to read: the first \code{n_max}
    that are not deleted, across all the files in turn. \code{Inf} (the
    default) reads them all.}
  \item{encoding}{\code{"auto"} (the default) to tell the encoding of
    each text column and of the column names from their bytes (see
    \sQuote{Encodings}); an encoding name as \code{\link{iconv}} knows
    it, such as \code{"latin1"} or \code{"CP850"}, to convert everything
    from it; or \code{NULL} to leave the bytes as they are.}
  \item{id}{\code{NULL}, or the name of a column to add first, holding
    the path of the file each row came from, as given in \code{file}.}
  \item{verify}{\code{TRUE} (the default) to refuse a DBC file whose
    decoded table does not match the checksum stored in it (see
    \sQuote{Damaged files}); \code{FALSE} to read such a file anyway.}
  \item{col_types}{\code{NULL} (the default) for every column in the type
    that \pkg{foreign} reads; a named list or named character vector that
    gives some columns, matched whatever their case, another type:
    \code{"text"}, \code{"integer"}, \code{"double"}, \code{"logical"},
    a date (\code{\link{col_date}("\%d\%m\%Y")}), or \code{"default"};
    or \code{"datasus"}, for the agency's dates in the files whose names
    the catalogue reads. See \code{\link{col_types}}, and
    \sQuote{Column types} below.}
  \item{labels}{\code{NULL}, or the variables of the agency's tabulation
    package to add as factors of its categories, one column each, made by
    \code{\link{tabwin_labels}} (see \sQuote{Labels}).}
}
\details{
Each DBC file is converted by \code{\link{dbc2dbf}} into a temporary DBF
file, which is removed when the reading ends, also when it fails. A file
whose size is exactly what its header declares for its records (with or
without a last end-of-file byte) is a plain DBF file and is read where it
is, never changed. The table is parsed by \code{\link[foreign]{read.dbf}}
with \code{as.is = TRUE}: text stays text, numbers and dates come back as
\pkg{foreign} reads them. Records marked deleted are left out. A warning
that \pkg{foreign} gives again and again comes once, naming the file,
with a count; values of a logical field that are not \code{T}, \code{F},
\code{Y}, \code{N}, \code{?} or blank (read as \code{NA}) make one
warning for the column, with their count; a blank reads as \code{NA}
without a warning. A number of asterisks, the mark that dBASE writes for
a value too wide for its field and that some programs (as those of SINAN)
write for a missing one, reads as \code{NA} with one warning for
the column, with their count (class
\code{veltrano.mirok_warning_overflow}), but in a table written by
shapelib (\code{foreign::write.dbf()}), which writes its missing numbers
so and stamps its headers 1995-07-26 (as many DATASUS files are): there
they read as \code{NA} in silence.

Only what is returned is parsed: with \code{col_select}, the records and
fields to return are first copied into a smaller temporary DBF, so that
reading a few columns of a large file takes a fraction of the time of a
whole read. A whole read of a DBC file parses its decoded table, from
which deleted records are squeezed out in place; a plain DBF with
deleted records, or read with \code{n_max}, is copied first.

With \code{n_max}, a DBC file is decoded only as far as the records
wanted go: a first part of its compressed data sized from the file's own
ratio of compressed to decoded bytes, then longer parts if that held too
few. A peek at the first records of a table of gigabytes costs about what
it returns. Such a read looks only at the start of the file, so damage
further on, such as a download cut short, is not noticed there (a whole
read reports it), and a file cut short gives the records before the cut
when they are enough.

Before reading, the size of a table decoded whole is compared with what
its header declares: a table that holds fewer records than declared, as a cut
download does, is an error naming the file and both sizes, never a shorter
data frame. One end-of-file byte (\code{0x1A}) after the records is normal;
anything more is left out with a warning.

The column names are the field names, converted like the text, with a
suffix added to any name already taken (\code{\link{make.unique}}).
Names in \code{col_select} match field names whatever their case, as
dBASE names do (\code{"dtobito"} finds \code{DTOBITO}); an exact match
wins, a name that matches two columns only by case is an error naming
both, and naming a column twice is an error.
}
\section{Column types}{
Codes that look like numbers (\code{CODMUNRES}, \code{IDADE}) come back
as the text the agency writes, leading zeros and all, and so do the dates
that it writes as text (\code{DTOBITO} \code{"25032000"}): \code{col_types}
says otherwise for the columns it names (\code{\link{col_types}} lists the
choices). Each slice of a table is converted as it is parsed; a value that
does not parse is \code{NA}, with one warning of class
\code{veltrano.mirok_warning_col_types} for the column and the file, with
their count and a few of them, whatever the number of slices. With several
files, a name must match a column of one of them, and each file's column
is converted before the files are bound.

\code{col_types = "datasus"} is not the default here, though it is for
\code{\link{dbc_to_parquet}} into folders by system: a read returns what
the file holds unless asked, so that code written for the text (a
\code{substr()} of \code{DTOBITO}, a join on its text) keeps working, and
a file under a DATASUS name that is not the agency's is not given its
dates by its name alone; and the older files hold values that are no
dates (SIM's \code{"2000"} for a death whose day is not known), which
would make every plain read warn. An archive by system is queried by
range, where a date stored as text would have to be parsed in every query.
}
\section{Damaged files}{
Every DBC file that DATASUS publishes stores, in the four bytes between
its header and its compressed data, the CRC-32 of the whole DBF file it
decodes to. A table decoded whole is checked against it before anything
is returned: a file changed since it was written (a flipped bit, a bad
sector, a copy garbled on the way) is an error that names the file and
gives both values, never a table with shifted fields or wrong codes.
Download such a file again; \code{verify = FALSE} reads it as it is.
\code{\link{dbc_check}} checks many files without reading them.

No check is possible in two cases. A read with \code{n_max} decodes only
the start of a file, which the checksum does not cover: it is verified
only when the records wanted take the whole file. A plain DBF file has
no checksum. Files whose writer stored four zero bytes there (some tools
do) carry no checksum either, and are read without one.
}
\section{Temporary files}{
A DBC file is decoded into a temporary DBF file, and, where columns are
left out, what is read is cut into others: at most about twice the decoded
size of the table. A whole table read in slices has the file of one slice
at a time beside its decoding. They are removed when the reading ends,
also when it fails or is interrupted. They go to \code{tempdir()},
unless the option \code{veltrano.mirok.tmpdir} names another folder:

\preformatted{options(veltrano.mirok.tmpdir = "/data/tmp")}

On systems whose \file{/tmp} is a RAM-backed file system, the decoded
file of a large table would take that much memory; a folder on a disk
with room avoids it. Every write is checked: a disk that fills is an error
naming the folder and the file being read, never a shorter or damaged
table.
}
\section{Encodings}{
DBF files do not say reliably how their text is encoded, and DATASUS
uses two encodings. By default each text column is converted from
Latin-1 unless its bytes say code page 850 (the DOS encoding): bytes
0x80 to 0x9F, which are control characters in Latin-1 and accented
letters such as \code{ç}, \code{é} and \code{Ç} in code page 850, or
bytes that spell more Portuguese letters in code page 850 than in
Latin-1 (code page 850 capitals such as \code{Ã}, \code{Á}, \code{Í}).
The column names are judged the same way, together. A column
holding only ASCII is not converted at all. No string that the default
returns holds a C1 control character (U+0080 to U+009F).

On files as published: the free-text fields of hospital admissions (SIH,
\code{RD} files, such as \code{AUD_JUST}) are code page 850
(\code{"MEMORANDO Nº 18"}, \code{"IDENTIFICAÇÃO"}); the team names of
CNES (\code{EP} files, \code{NOME_EQP}) are Latin-1 (\code{"NASF Nº1"});
mortality (SIM, \code{DO}) and live-birth (SINASC, \code{DN}) files hold
only codes, in ASCII. The rule decides column by column, so files that
mix both read right.

To force one encoding, give it: \code{encoding = "CP850"} or
\code{encoding = "latin1"}; text that is not valid in it becomes
\code{NA} with a warning naming the file and column. \code{encoding =
NULL} returns the bytes unconverted.
}
\section{Labels}{
With \code{labels = tabwin_labels(tw, c(sexo = "Sexo", faixa = "Faixa
etária (5)"))}, each variable asked of the tabulation package \code{tw}
(\code{\link{read_tabwin}}, \code{\link{datasus_tabwin}}) becomes a
factor column after the columns read, named as \code{labels} names it,
whose levels are the agency's categories in their order.  The definition
of each file is the one whose pattern matches its name (\code{RD*.DBC}
for \file{RDAC2101.dbc}), unless \code{tabwin_labels()} names one.  The
codes are taken from the records' own bytes during the read, as the
agency's program reads them, so a code may span several fields and need
not be among the columns read; the code columns stay as they are.  Each
conversion is read once, and kept in \code{tw}.  A variable that a file
cannot give (a field it lacks, a code past the end of its records, a
conversion missing) stops the call before anything is decoded; codes that
no category takes are \code{NA}, counted in one warning a variable
(\code{veltrano.mirok_warning_tabwin_unmatched}).  See
\code{\link{label_tabwin}} for how the codes are matched.
}
\section{Several files}{
With several files, the result has the columns of all of them, in the
order they first appear (or the order of \code{col_select}), \code{NA}
where a file lacks a column. Column names that differ only by case (SIM
2000 has \code{contador}, SIM 2019 \code{CONTADOR}) are one column, under
the spelling of the first file that has it. A column whose type differs
between files becomes a number if it is numeric everywhere, text
otherwise; a message (which \code{\link{suppressMessages}} silences)
names the columns made text and the type each file had. Every header is
checked before the first file is decoded; an error names the file that
failed. With \code{n_max}, the files after the one that completes it are
not read. Interactive sessions show a progress bar counting the files.
}
\section{Progress}{
In interactive sessions a large table (more than 16 MB of records) says
what is happening: a line while its DBC file is decoded
(\code{Decoding RDPR2109.dbc (37 MB)}, then the time it took), then a
progress bar while its records are parsed, a slice at a time, with the
file name, the rate and the time left. The table is the one a single pass
gives: each column is made once at its full length and filled slice by
slice, so memory holds the columns and one slice. Bars are drawn by
\pkg{cli}, only for work that lasts more than two seconds
(\code{options(cli.progress_show_after)}). \code{options(cli.progress_show_after
= Inf)} turns all of it off, as it hides every \pkg{cli} progress bar;
so does \code{options(rlang_interactive = FALSE)}. Without progress (and in
scripts, knitr documents and other non-interactive sessions) a table is
parsed in one pass, which is a little faster, unless it is too large for
\pkg{foreign} to parse in one file (past 2^31 bytes): it is then read in
slices too. The option
\code{veltrano.mirok.slice_bytes} sets the size of a slice, in bytes of
records.
}
\value{
A data frame with one row per record that is not deleted (at most
\code{n_max}), and, with \code{id}, a first column naming the file of each
row.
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

# a few columns, by name in any case or by position, and the first records
read_dbc(file, col_select = c("dtobito", "CAUSABAS"), n_max = 5)
read_dbc(file, col_select = c(3, 8), n_max = 5)

# the text as it is stored, or read as a given encoding
read_dbc(file, col_select = "MUNIC", n_max = 3, encoding = NULL)
read_dbc(file, col_select = "MUNIC", n_max = 3, encoding = "latin1")

# several files make one table; `id` names the file of each row
both <- read_dbc(c(file, file), col_select = "MUNIC", id = "file")
table(basename(both$file))
}
