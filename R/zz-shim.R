# TEMPORARY stand-in for the reader's slice functions, over today's
# read_dbc(): the whole table in memory.  Goes when the reader's
# table_open(), table_slice() and table_close() are on main.
table_open <- function(file, col_select = NULL, encoding = "auto") {
  if (identical(encoding, "auto")) encoding <- "latin1"
  header <- read_header(file)
  dbf <- tempfile("read_dbc", fileext = ".dbf")
  on.exit(unlink(dbf))
  in_file(file, dbc2dbf(file, dbf))
  deleted <- scan_records(file, dbf, header)$deleted
  data <- read_dbc(file, select = col_select, encoding = encoding)
  t <- new.env()
  t$records <- header$records
  t$header <- header
  t$data <- data
  t$kept <- setdiff(seq_len(header$records), deleted)
  t
}

table_slice <- function(t, from, to) {
  x <- t$data[t$kept >= from & t$kept <= to, , drop = FALSE]
  row.names(x) <- NULL
  x
}

table_close <- function(t) invisible()
