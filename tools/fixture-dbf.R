# The writers that the fixture scripts share: a DBF byte by byte, its
# fields, and its DBC file packed by the independent encoder.  Sourced by
# tools/make-archive-fixtures.R and tools/make-coltypes-fixtures.R, which
# set `pack` (the encoder) and `dir` (the folder written) first.

# A DBF of the fields `fields` (name, type, length, decimals) and the
# records `values` (a list of character vectors, one a field, each value
# already as the field stores it); `deleted` marks records deleted.
dbf_bytes <- function(fields, values, deleted = integer()) {
  n <- length(values[[1L]])
  width <- 1L + sum(fields$length)
  top <- c(as.raw(c(0x03, 124, 1, 1)), writeBin(as.integer(n), raw(), size = 4L, endian = "little"),
           writeBin(as.integer(32L * (nrow(fields) + 1L) + 1L), raw(), size = 2L, endian = "little"),
           writeBin(as.integer(width), raw(), size = 2L, endian = "little"), raw(20))
  slots <- unlist(lapply(seq_len(nrow(fields)), function(i) {
    name <- charToRaw(fields$name[i])
    c(name, raw(11L - length(name)), charToRaw(fields$type[i]), raw(4),
      as.raw(fields$length[i]), as.raw(fields$decimals[i]), raw(14))
  }))
  pad <- function(x, k, right) formatC(x, width = k, flag = if (right) " " else "-")
  records <- vapply(seq_len(n), function(r) {
    cells <- vapply(seq_len(nrow(fields)), function(j) {
      pad(values[[j]][r], fields$length[j], fields$type[j] %in% c("N", "F"))
    }, "")
    paste0(if (r %in% deleted) "*" else " ", paste(cells, collapse = ""))
  }, "")
  c(top, slots, as.raw(0x0d), charToRaw(paste(records, collapse = "")), as.raw(0x1a))
}

fields <- function(...) {
  f <- list(...)
  data.frame(name = names(f), type = vapply(f, `[[`, "", 1L),
             length = as.integer(vapply(f, `[[`, "", 2L)),
             decimals = as.integer(vapply(f, function(x) if (length(x) > 2L) x[[3L]] else "0", "")),
             stringsAsFactors = FALSE)
}

write_dbc <- function(name, bytes) {
  dbf <- tempfile(fileext = ".dbf")
  on.exit(unlink(dbf))
  writeBin(bytes, dbf)
  out <- file.path(dir, name)
  if (system2(pack, c(dbf, out)) != 0) stop("dbc_pack failed on ", name)
  cat(sprintf("%-40s %6d bytes\n", out, file.size(out)))
}
