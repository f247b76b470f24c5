# The package's own help page, ?veltrano.mirok, and the native library it loads.

#' Read DBC Files, the Compressed dBASE Tables of Public Health Microdata
#'
#' @description
#' Brazil's public health data service, DATASUS, publishes its microdata as
#' DBC files: dBASE (DBF) tables whose body is compressed in the PKWARE Data
#' Compression Library \dQuote{implode} format.  Among them are the
#' mortality system (SIM, declarations of death), live births (SINASC),
#' hospital admissions (SIH), outpatient care (SIA), the register of health
#' facilities (CNES) and notifiable diseases (SINAN), usually one file per
#' state and month or year.
#'
#' This package decodes DBC files with its own native decoder and reads them
#' into data frames, with text converted to UTF-8.  It never changes an
#' input file or leaves an output half written, and its errors name the file
#' and say what went wrong: a download cut short, a compressed file not yet
#' unpacked, a web page saved in place of the data, a file whose table does
#' not match the checksum stored in it.
#' @section Main functions:
#' \describe{
#'   \item{[datasus_files()]}{finds the files of a system for
#'     some states and a period, from the server's own listing;
#'     [datasus_systems()] is the catalogue it works from, and
#'     [dbc_list()] lists any folder of a server.}
#'   \item{[read_dbc()]}{reads one or more DBC files into a data
#'     frame, optionally only some of the columns.}
#'   \item{[dbc_info()]}{describes a file from its header alone:
#'     the number of records and the fields, without decoding anything.}
#'   \item{[dbc2dbf()]}{converts DBC files into plain DBF files
#'     for other programs.}
#'   \item{[dbc_to_parquet()]}{converts a whole archive into
#'     Parquet files, in bounded memory and on worker processes.}
#'   \item{[dbc_check()]}{tells which files of an archive are
#'     damaged or cut short, against the checksum each stores.}
#'   \item{[dbc_download()]}{downloads DBC files, resuming cut
#'     transfers, and keeps each only once it matches its stored checksum.}
#' }
#' @keywords package
#' @useDynLib veltrano.mirok, .registration = TRUE, .fixes = "C_"
#' @examples
#' file <- system.file("extdata", "example.dbc", package = "veltrano.mirok")
#' dbc_info(file)$records
#' table <- read_dbc(file)
#' str(table)
"_PACKAGE"
