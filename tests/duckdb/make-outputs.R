# Converts the test tables to Parquet with dbc_to_parquet(), all into one
# folder, and writes beside them expected.tsv: for each output the figures
# of each column of read_dbc() of the same file, which check.mjs computes
# again from the Parquet files with DuckDB and hyparquet.
#
#   Rscript make-outputs.R FIXTURES OUT    (the package on R_LIBS)
#
# expected.tsv, UTF-8, one record a line, the first field its kind:
#   file    name  rows  slices
#   source  name  source-name  checksum   (checksum empty for a source
#           without one: its modification time is recorded instead)
#   column  name  column  type  nonnull  sum  weighted  chars  bytes  distinct  min  max  true
#   union   rows  files-with-rows  CODIGO-groups  PESO-sum
#   archive folder  path  uf  year  month  rows   (an output of a
#           partitioned archive, its path under the folder, the state,
#           year and month that its source's name spells, month empty where
#           the folders are not by month, and its rows as read_dbc() reads
#           them)
#   dates   folder  column  from  to  rows   (the rows of the archive whose
#           date in `column` falls from `from` to `to`, as read_dbc() with
#           col_types = "datasus" reads the sources)
# An empty field is a figure that does not apply or has no value (the sum
# of a column of missing values).  `weighted` sums each value (a number,
# the days of a date, the characters of a text, 1 for TRUE) times its row
# number, so that rows out of order show; `slices` is how many slices the
# file was parsed in, each of them at least one row group.
args <- commandArgs(trailingOnly = TRUE)
if (length(args) != 2L) stop("usage: Rscript make-outputs.R FIXTURES OUT")
fixtures <- args[1]
out <- args[2]
suppressPackageStartupMessages(library(veltrano.mirok))
dir.create(out, showWarnings = FALSE, recursive = TRUE)
unlink(Sys.glob(file.path(out, "*")), recursive = TRUE)

fixture <- function(name) file.path(fixtures, name)

# Every table the reader is tested on, whole, in one slice; read-types.dbc
# and read-types.dbf both, so the output names keep the extension.
whole <- c(Sys.glob(fixture("read-*.dbc")), Sys.glob(fixture("read-*.dbf")),
           fixture("parquet-slices.dbc"))
jobs <- data.frame(input = whole,
                   name = sub("\\.(db[cf])$", "-\\1", basename(whole)),
                   records = NA_real_, stringsAsFactors = FALSE)
# Several slices, so several row groups under the one footer: deleted
# records at the edges of slices of two and three, every record a slice
# of its own with deleted records at both ends, and 220 records in 32
# slices, more row groups than the short form of a Thrift list holds.
jobs <- rbind(jobs, data.frame(
  input = fixture(c("parquet-slices.dbc", "parquet-slices.dbc",
                    "read-deleted-ends.dbc", "conv-large-ascii-1024.dbc")),
  name = c("parquet-slices-by2", "parquet-slices-by3", "read-deleted-ends-by1",
           "conv-large-by7"),
  records = c(2, 3, 1, 7), stringsAsFactors = FALSE))
if (any(!file.exists(jobs$input))) {
  stop("missing: ", paste(jobs$input[!file.exists(jobs$input)], collapse = ", "))
}

num <- function(x) if (is.na(x)) "" else sprintf("%.17g", x)
lines <- character()
tables <- list()
for (i in seq_len(nrow(jobs))) {
  input <- jobs$input[i]
  info <- dbc_info(input)
  slice_size <- if (is.na(jobs$records[i])) 16e6 else jobs$records[i] * info$record_length
  slices <- if (is.na(jobs$records[i])) 1 else max(1, ceiling(info$records / jobs$records[i]))
  file <- paste0(jobs$name[i], ".parquet")
  suppressMessages(dbc_to_parquet(input, file.path(out, file), slice_size = slice_size,
                                  types = "file"))
  table <- read_dbc(input)
  tables[[file]] <- table
  lines <- c(lines, paste("file", file, nrow(table), slices, sep = "\t"))
  checksum <- if (is.na(info$checksum) || info$checksum == "00000000") "" else info$checksum
  lines <- c(lines, paste("source", file, basename(input), checksum, sep = "\t"))
  for (column in names(table)) {
    x <- table[[column]]
    type <- switch(class(x)[1], integer = "INTEGER", numeric = "DOUBLE",
                   character = "VARCHAR", Date = "DATE", logical = "BOOLEAN",
                   stop("no figures for a column of class ", class(x)[1]))
    given <- x[!is.na(x)]
    value <- switch(type, VARCHAR = nchar(x, type = "chars"), as.numeric(x))
    figures <- list(
      nonnull = length(given),
      sum = if (type %in% c("INTEGER", "DOUBLE") && length(given)) num(sum(given)) else "",
      weighted = if (length(given)) num(sum(seq_along(value) * value, na.rm = TRUE)) else "",
      chars = if (type == "VARCHAR") sum(nchar(given, type = "chars")) else "",
      bytes = if (type == "VARCHAR") sum(nchar(given, type = "bytes")) else "",
      distinct = if (type == "VARCHAR") length(unique(given)) else "",
      min = if (type == "DATE" && length(given)) format(min(given)) else "",
      max = if (type == "DATE" && length(given)) format(max(given)) else "",
      true = if (type == "BOOLEAN") sum(given) else ""
    )
    lines <- c(lines, paste("column", file, column, type,
                            paste(unlist(figures), collapse = "\t"), sep = "\t"))
  }
}

# The folder as one table, the way read_parquet(union_by_name = true) sees
# it: every row, and the groups of CODIGO (a missing CODIGO one group of
# its own), a column every file has; PESO is whole numbers in one file
# and fractions in the others.
codigo <- unlist(lapply(tables, function(t) t$CODIGO), use.names = FALSE)
peso <- unlist(lapply(tables, function(t) as.numeric(t$PESO)), use.names = FALSE)
rows <- vapply(tables, nrow, 0L)
lines <- c(lines, paste("union", sum(rows), sum(rows > 0L),
                        length(unique(codigo)), num(sum(peso, na.rm = TRUE)), sep = "\t"))

# Partitioned archives of DATASUS-named files whose fields change type from
# year to year, one folder per system, as each system is one table (SIM's
# IDADE is text, SIH's numbers): SIM's under "archive" by state and year,
# SIH's under "archive-month" by state, year and month.  The state, year
# and month come from the names as spelled here, apart from the package's
# rules.
archive <- Sys.glob(file.path(fixtures, "archive", "*.dbc"))
spelled <- function(name) {
  stem <- sub("\\.dbc$", "", name)
  if (startsWith(stem, "RD")) {
    list(uf = substr(stem, 3, 4), year = 2000 + as.integer(substr(stem, 5, 6)),
         month = as.integer(substr(stem, 7, 8)))
  } else {
    list(uf = substr(stem, 3, 4), year = as.integer(substr(stem, 5, 8)), month = NA)
  }
}
folders <- list(archive = list(input = archive[startsWith(basename(archive), "DO")],
                                partition = c("uf", "year")),
                `archive-month` = list(input = archive[startsWith(basename(archive), "RD")],
                                       partition = c("uf", "year", "month")))
# By system too: the agency's dates, written as text, become dates (the
# default col_types with "system"), so that DuckDB filters them by range.
dated <- Sys.glob(file.path(fixtures, "col_types", "*.dbc"))
folders$`archive-dates` <- list(input = dated, partition = c("system", "uf", "year"))
for (folder in names(folders)) {
  input <- folders[[folder]]$input
  root <- file.path(out, folder)
  # The values that are no dates are warned of, as the tests check.
  paths <- suppressWarnings(suppressMessages(
    dbc_to_parquet(input, root, partition = folders[[folder]]$partition)))
  for (i in seq_along(input)) {
    name <- spelled(basename(input[i]))
    lines <- c(lines, paste("archive", folder, substring(paths[i], nchar(root) + 2L), name$uf,
                            name$year, if ("month" %in% folders[[folder]]$partition) name$month
                                       else "",
                            nrow(read_dbc(input[i])), sep = "\t"))
  }
}
deaths <- suppressWarnings(read_dbc(dated[startsWith(basename(dated), "DO")],
                                    col_types = "datasus"))
stopifnot(inherits(deaths$DTOBITO, "Date"))
half <- as.Date(c("2019-01-01", "2019-06-30"))
lines <- c(lines, paste("dates", "archive-dates", "DTOBITO", half[1], half[2],
                        sum(deaths$DTOBITO >= half[1] & deaths$DTOBITO <= half[2], na.rm = TRUE),
                        sep = "\t"))

# Label columns (the tabulation test package's categories, factors in R)
# in one folder: DuckDB reads them as text and groups by them.  One line
# for each category that some row takes, and one for the rows that none
# takes (the value empty): label  column  value  rows.  With a variable of
# one's own (tabwin_variable()), and a file of an older layout that lacks
# the fields of two of them, NULL for its rows.
tw <- read_tabwin(file.path(fixtures, "tabwin", "pkg"))
asked <- tabwin_labels(tw, list(sexo_label = "Sexo", faixa = "Faixa etária", "Município",
                                wide = tabwin_variable("MUNIC", "CNV/WIDE.CNV")))
inputs <- c(file.path(fixtures, "tabwin", c("TSAC2101.dbc", "TSAC2102.dbc")),
            file.path(fixtures, "labels", "TSAC2001.dbc"))
dir.create(file.path(out, "labels"))
suppressWarnings(suppressMessages(dbc_to_parquet(inputs, file.path(out, "labels"),
                                                 labels = asked)))
labelled <- suppressWarnings(read_dbc(inputs, labels = asked))
for (column in asked$names) {
  counts <- table(labelled[[column]], useNA = "ifany")
  counts <- counts[counts > 0]
  values <- ifelse(is.na(names(counts)), "", names(counts))
  lines <- c(lines, paste("label", column, values, as.vector(counts), sep = "\t"))
}

con <- file(file.path(out, "expected.tsv"), "wb")
writeLines(enc2utf8(lines), con, useBytes = TRUE)
close(con)
cat(sprintf("make-outputs: %d Parquet files in %s, by the package in %s\n",
            length(tables), out, dirname(find.package("veltrano.mirok"))))
