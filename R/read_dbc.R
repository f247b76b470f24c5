# read_dbc(): DBC and DBF files read into a data frame.

#' Read DBC files into a data frame
#'
#' @description
#' Reads one or more DBC files, the compressed dBASE tables in which
#' public-health microdata are published, into a single data frame with its
#' text in UTF-8. Plain DBF files are read too.
#' @details
#' Each DBC file is converted by [dbc2dbf()] into a temporary DBF
#' file, which is removed when the reading ends, also when it fails. A file
#' whose size is exactly what its header declares for its records (with or
#' without a last end-of-file byte) is a plain DBF file and is read where it
#' is, never changed. The table is parsed by \code{\link[foreign]{read.dbf}}
#' with `as.is = TRUE`: text stays text, numbers and dates come back as
#' \pkg{foreign} reads them. Records marked deleted are left out. A warning
#' that \pkg{foreign} gives again and again comes once, naming the file,
#' with a count; values of a logical field that are not `T`, `F`,
#' `Y`, `N`, \code{?} or blank (read as `NA`) make one
#' warning for the column, with their count; a blank reads as `NA`
#' without a warning. A number of asterisks, the mark that dBASE writes for
#' a value too wide for its field and that some programs (as those of SINAN)
#' write for a missing one, reads as `NA` with one warning for
#' the column, with their count (class
#' `veltrano.mirok_warning_overflow`), but in a table written by
#' shapelib (`foreign::write.dbf()`), which writes its missing numbers
#' so and stamps its headers 1995-07-26 (as many DATASUS files are): there
#' they read as `NA` in silence.
#'
#' Only what is returned is parsed: with `col_select`, the records and
#' fields to return are first copied into a smaller temporary DBF, so that
#' reading a few columns of a large file takes a fraction of the time of a
#' whole read. A whole read of a DBC file parses its decoded table, from
#' which deleted records are squeezed out in place; a plain DBF with
#' deleted records, or read with `n_max`, is copied first.
#'
#' With `n_max`, a DBC file is decoded only as far as the records
#' wanted go: a first part of its compressed data sized from the file's own
#' ratio of compressed to decoded bytes, then longer parts if that held too
#' few. A peek at the first records of a table of gigabytes costs about what
#' it returns. Such a read looks only at the start of the file, so damage
#' further on, such as a download cut short, is not noticed there (a whole
#' read reports it), and a file cut short gives the records before the cut
#' when they are enough.
#'
#' Before reading, the size of a table decoded whole is compared with what
#' its header declares: a table that holds fewer records than declared, as a cut
#' download does, is an error naming the file and both sizes, never a shorter
#' data frame. One end-of-file byte (`0x1A`) after the records is normal;
#' anything more is left out with a warning.
#'
#' The column names are the field names, converted like the text, with a
#' suffix added to any name already taken ([`make.unique`]).
#' Names in `col_select` match field names whatever their case, as
#' dBASE names do (`"dtobito"` finds `DTOBITO`); an exact match
#' wins, a name that matches two columns only by case is an error naming
#' both, and naming a column twice is an error.
#' @section Column types:
#' Codes that look like numbers (`CODMUNRES`, `IDADE`) come back
#' as the text the agency writes, leading zeros and all, and so do the dates
#' that it writes as text (`DTOBITO` `"25032000"`): `col_types`
#' says otherwise for the columns it names ([`col_types`] lists the
#' choices). Each slice of a table is converted as it is parsed; a value that
#' does not parse is `NA`, with one warning of class
#' `veltrano.mirok_warning_col_types` for the column and the file, with
#' their count and a few of them, whatever the number of slices. With several
#' files, a name must match a column of one of them, and each file's column
#' is converted before the files are bound.
#'
#' `col_types = "datasus"` is not the default here, though it is for
#' [dbc_to_parquet()] into folders by system: a read returns what
#' the file holds unless asked, so that code written for the text (a
#' `substr()` of `DTOBITO`, a join on its text) keeps working, and
#' a file under a DATASUS name that is not the agency's is not given its
#' dates by its name alone; and the older files hold values that are no
#' dates (SIM's `"2000"` for a death whose day is not known), which
#' would make every plain read warn. An archive by system is queried by
#' range, where a date stored as text would have to be parsed in every query.
#' @section Damaged files:
#' Every DBC file that DATASUS publishes stores, in the four bytes between
#' its header and its compressed data, the CRC-32 of the whole DBF file it
#' decodes to. A table decoded whole is checked against it before anything
#' is returned: a file changed since it was written (a flipped bit, a bad
#' sector, a copy garbled on the way) is an error that names the file and
#' gives both values, never a table with shifted fields or wrong codes.
#' Download such a file again; `verify = FALSE` reads it as it is.
#' [dbc_check()] checks many files without reading them.
#'
#' No check is possible in two cases. A read with `n_max` decodes only
#' the start of a file, which the checksum does not cover: it is verified
#' only when the records wanted take the whole file. A plain DBF file has
#' no checksum. Files whose writer stored four zero bytes there (some tools
#' do) carry no checksum either, and are read without one.
#' @section Temporary files:
#' A DBC file is decoded into a temporary DBF file, and, where columns are
#' left out, what is read is cut into others: at most about twice the decoded
#' size of the table. A whole table read in slices has the file of one slice
#' at a time beside its decoding. They are removed when the reading ends,
#' also when it fails or is interrupted. They go to `tempdir()`,
#' unless the option `veltrano.mirok.tmpdir` names another folder:
#'
#' \preformatted{options(veltrano.mirok.tmpdir = "/data/tmp")}
#'
#' On systems whose \file{/tmp} is a RAM-backed file system, the decoded
#' file of a large table would take that much memory; a folder on a disk
#' with room avoids it. Every write is checked: a disk that fills is an error
#' naming the folder and the file being read, never a shorter or damaged
#' table.
#' @section Encodings:
#' DBF files do not say reliably how their text is encoded, and DATASUS
#' uses two encodings. By default each text column is converted from
#' Latin-1 unless its bytes say code page 850 (the DOS encoding): bytes
#' 0x80 to 0x9F, which are control characters in Latin-1 and accented
#' letters such as `ç`, `é` and `Ç` in code page 850, or
#' bytes that spell more Portuguese letters in code page 850 than in
#' Latin-1 (code page 850 capitals such as `Ã`, `Á`, `Í`).
#' The column names are judged the same way, together. A column
#' holding only ASCII is not converted at all. No string that the default
#' returns holds a C1 control character (U+0080 to U+009F).
#'
#' On files as published: the free-text fields of hospital admissions (SIH,
#' `RD` files, such as `AUD_JUST`) are code page 850
#' (`"MEMORANDO Nº 18"`, `"IDENTIFICAÇÃO"`); the team names of
#' CNES (`EP` files, `NOME_EQP`) are Latin-1 (`"NASF Nº1"`);
#' mortality (SIM, `DO`) and live-birth (SINASC, `DN`) files hold
#' only codes, in ASCII. The rule decides column by column, so files that
#' mix both read right.
#'
#' To force one encoding, give it: `encoding = "CP850"` or
#' `encoding = "latin1"`; text that is not valid in it becomes
#' `NA` with a warning naming the file and column. \code{encoding =
#' NULL} returns the bytes unconverted.
#' @section Labels:
#' With \code{labels = tabwin_labels(tw, c(sexo = "Sexo", faixa = "Faixa
#' etária (5)"))}, each variable asked of the tabulation package `tw`
#' ([read_tabwin()], [datasus_tabwin()]) becomes a
#' factor column after the columns read, named as `labels` names it,
#' whose levels are the agency's categories in their order.  The definition
#' of each file is the one whose pattern matches its name (`RD*.DBC`
#' for \file{RDAC2101.dbc}), unless `tabwin_labels()` names one.  The
#' codes are taken from the records' own bytes during the read, as the
#' agency's program reads them, so a code may span several fields and need
#' not be among the columns read; the code columns stay as they are.  Each
#' conversion is read once, and kept in `tw`.  A variable that a file
#' cannot give (a field it lacks, a code past the end of its records, a
#' conversion missing) stops the call before anything is decoded; codes that
#' no category takes are `NA`, counted in one warning a variable
#' (`veltrano.mirok_warning_tabwin_unmatched`).  See
#' [label_tabwin()] for how the codes are matched.
#' @section Several files:
#' With several files, the result has the columns of all of them, in the
#' order they first appear (or the order of `col_select`), `NA`
#' where a file lacks a column. Column names that differ only by case (SIM
#' 2000 has `contador`, SIM 2019 `CONTADOR`) are one column, under
#' the spelling of the first file that has it. A column whose type differs
#' between files becomes a number if it is numeric everywhere, text
#' otherwise; a message (which [`suppressMessages`] silences)
#' names the columns made text and the type each file had. Every header is
#' checked before the first file is decoded; an error names the file that
#' failed. With `n_max`, the files after the one that completes it are
#' not read. Interactive sessions show a progress bar counting the files.
#' @section Progress:
#' In interactive sessions a large table (more than 16 MB of records) says
#' what is happening: a line while its DBC file is decoded
#' (\code{Decoding RDPR2109.dbc (37 MB)}, then the time it took), then a
#' progress bar while its records are parsed, a slice at a time, with the
#' file name, the rate and the time left. The table is the one a single pass
#' gives: each column is made once at its full length and filled slice by
#' slice, so memory holds the columns and one slice. Bars are drawn by
#' \pkg{cli}, only for work that lasts more than two seconds
#' (`options(cli.progress_show_after)`). \code{options(cli.progress_show_after
#' = Inf)} turns all of it off, as it hides every \pkg{cli} progress bar;
#' so does `options(rlang_interactive = FALSE)`. Without progress (and in
#' scripts, knitr documents and other non-interactive sessions) a table is
#' parsed in one pass, which is a little faster, unless it is too large for
#' \pkg{foreign} to parse in one file (past 2^31 bytes): it is then read in
#' slices too. The option
#' `veltrano.mirok.slice_bytes` sets the size of a slice, in bytes of
#' records.
#' @param file Character vector of paths to DBC (or DBF) files.
#' @param col_select `NULL` for every column, or the columns to keep,
#'   in that order: their names, matched whatever their case, or, when
#'   reading one file, their positions.
#' @param n_max The number of records to read: the first `n_max`
#'   that are not deleted, across all the files in turn. `Inf` (the
#'   default) reads them all.
#' @param encoding `"auto"` (the default) to tell the encoding of
#'   each text column and of the column names from their bytes (see
#'   \sQuote{Encodings}); an encoding name as [`iconv`] knows
#'   it, such as `"latin1"` or `"CP850"`, to convert everything
#'   from it; or `NULL` to leave the bytes as they are.
#' @param id `NULL`, or the name of a column to add first, holding
#'   the path of the file each row came from, as given in `file`.
#' @param verify `TRUE` (the default) to refuse a DBC file whose
#'   decoded table does not match the checksum stored in it (see
#'   \sQuote{Damaged files}); `FALSE` to read such a file anyway.
#' @param col_types `NULL` (the default) for every column in the type
#'   that \pkg{foreign} reads; a named list or named character vector that
#'   gives some columns, matched whatever their case, another type:
#'   `"text"`, `"integer"`, `"double"`, `"logical"`,
#'   a date (\code{\link{col_date}("\%d\%m\%Y")}), or `"default"`;
#'   or `"datasus"`, for the agency's dates in the files whose names
#'   the catalogue reads. See [`col_types`], and
#'   \sQuote{Column types} below.
#' @param labels `NULL`, or the variables of the agency's tabulation
#'   package to add as factors of its categories, one column each, made by
#'   [tabwin_labels()] (see \sQuote{Labels}).
#' @return
#' A data frame with one row per record that is not deleted (at most
#' `n_max`), and, with `id`, a first column naming the file of each
#' row.
#' @seealso
#' [dbc_info()] for the header alone, [dbc2dbf()] for
#' the DBF file.
#' @export
#' @examples
#' file <- system.file("extdata", "example.dbc", package = "veltrano.mirok")
#' deaths <- read_dbc(file)
#' str(deaths)
#' table(deaths$MUNIC)
#'
#' # a few columns, by name in any case or by position, and the first records
#' read_dbc(file, col_select = c("dtobito", "CAUSABAS"), n_max = 5)
#' read_dbc(file, col_select = c(3, 8), n_max = 5)
#'
#' # the text as it is stored, or read as a given encoding
#' read_dbc(file, col_select = "MUNIC", n_max = 3, encoding = NULL)
#' read_dbc(file, col_select = "MUNIC", n_max = 3, encoding = "latin1")
#'
#' # several files make one table; `id` names the file of each row
#' both <- read_dbc(c(file, file), col_select = "MUNIC", id = "file")
#' table(basename(both$file))
read_dbc <- function(file, col_select = NULL, n_max = Inf, encoding = "auto", id = NULL,
                     verify = TRUE, col_types = NULL, labels = NULL) {
  mark_call()
  given <- file
  file <- check_input_paths(file, "file")
  check_n_max(n_max)
  check_encoding(encoding)
  check_id(id)
  check_flag(verify, "verify")
  options <- call_options()
  if (!is.null(col_types)) col_types <- check_col_types(col_types)
  if (!is.null(labels)) check_labels(labels)
  # Every header is read, and `col_select`, `col_types` and `labels`
  # checked against it, before anything is decoded: a bad file or name
  # fails at once, not after the big files.
  headers <- lapply(file, read_input_header)
  names <- Map(field_names, file, headers, list(encoding))
  fields <- lapply(select_fields(col_select, names, file), function(f) f[!is.na(f)])
  choices <- if (!is.null(col_types)) match_col_types(col_types, names, file)
  taken <- unlist(Map(`[`, names, fields))
  labelled <- if (!is.null(labels)) label_plans(labels, file, headers, options)
  if (!is.null(labels) && any(labels$names %in% c(taken, id))) {
    abort_argument("labels", sprintf("`labels` names a column that the data already has: %s",
                                     labels$names[labels$names %in% c(taken, id)][1L]))
  }
  if (!is.null(id)) {
    if (tolower(id) %in% lower_names(taken)) {
      abort_argument("id", sprintf("`id` names a column that the data already has: %s", id))
    }
  }

  progress <- show_progress()
  settings <- read_settings(col_select, n_max, encoding, verify, progress = progress,
                            options = options)
  if (progress && length(file) > 1L) {
    cli::cli_progress_bar("Reading DBC files", total = length(file))
  }
  tables <- list()
  left <- n_max
  for (i in seq_along(file)) {
    # Once n_max records are read, the files after are not.
    if (i > 1L && left == 0) break
    settings$n_max <- left
    # The features asked, as plans that the read runs: the types chosen,
    # then the labels.
    settings$plans <- Filter(Negate(is.null), list(
      if (!is.null(choices)) col_types_plan(choices[[i]]), labelled[[i]]))
    tables[[i]] <- read_file(file[i], settings, headers[[i]], fields[[i]], names[[i]])
    left <- left - .row_names_info(tables[[i]], 2L)
    if (progress && length(file) > 1L) cli::cli_progress_update()
  }
  order <- if (is.character(col_select)) tolower(col_select)
  given <- given[seq_along(tables)]
  if (is.null(labels)) return(bind_tables(tables, given, id, order))
  # The label columns, last in each table, are bound apart: their names
  # may differ from the fields' only by case.
  k <- length(labels$names)
  own <- lapply(tables, function(t) t[seq_len(length(t) - k)])
  data <- bind_tables(own, given, id, order)
  made <- lapply(labels$names, function(n) bind_factors(lapply(tables, `[[`, n)))
  data_frame(c(as.list(data), stats::setNames(made, labels$names)), .row_names_info(data, 2L))
}

# Factors as one, their levels in the order first met.
bind_factors <- function(pieces) {
  if (length(pieces) == 1L) return(pieces[[1L]])
  levels <- unique(unlist(lapply(pieces, levels)))
  codes <- lapply(pieces, function(p) match(levels(p), levels)[unclass(p)])
  structure(unlist(codes), levels = levels, class = "factor")
}
