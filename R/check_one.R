# A stand-in for the integrity check of one file, until the reading core
# carries its own; dbc_download() relies only on what it returns.
#
# check_one(path) decodes the file at `path` whole into a temporary file,
# verifies it, removes the temporary file and returns, never erring for a
# bad file, a list of
#   intact   TRUE: it decodes whole and its stored CRC-32 matches;
#            FALSE: anything wrong; NA: it decodes whole but carries no
#            checksum (four zero bytes where it goes, or a plain DBF file)
#   problem  NA when intact is TRUE, else "cut download", "not a DBC file",
#            "damaged" or "no checksum stored"
#   message  NA, or the whole error naming the file.
check_one <- function(path) {
  verdict <- function(intact, problem = NA_character_, message = NA_character_, ...) {
    if (!is.na(message)) message <- sprintf(message, path, ...)
    list(intact = intact, problem = problem, message = message)
  }
  size <- file.size(path)
  start <- if (is.na(size)) raw() else readBin(path, "raw", 32L)
  if (length(start) < 32L) {
    return(verdict(FALSE, "not a DBC file",
                   "%s is not a DBC file: it has %.0f bytes, too few for a dBASE header",
                   if (is.na(size)) 0 else size))
  }
  # Little-endian counts: records at offset 4, header and record lengths at
  # offsets 8 and 10.
  header_length <- sum(as.integer(start[9:10]) * c(1, 256))
  records <- sum(as.integer(start[5:8]) * 256^(0:3))
  record_length <- sum(as.integer(start[11:12]) * c(1, 256))
  expected <- header_length + records * record_length
  if (header_length < 32L || size < header_length + 4) {
    return(verdict(FALSE, "not a DBC file",
                   "%s is not a DBC file: its %.0f bytes do not hold the header it declares",
                   size))
  }
  if (size == expected || size == expected + 1) {
    return(verdict(NA, "no checksum stored",
                   "%s is a plain DBF file, which carries no checksum"))
  }

  decoded <- tempfile("check-", fileext = ".dbf")
  on.exit(unlink(decoded))
  failure <- tryCatch({
    .C(C_dbc2dbf, path, decoded)
    NULL
  }, error = function(e) sub("\n$", "", conditionMessage(e)))
  if (!is.null(failure)) {
    if (identical(failure, "Corrupted file? Blast error code: 2")) {
      return(verdict(FALSE, "cut download",
                     "%s is incomplete: its compressed data stop before their end"))
    }
    if (grepl("^Corrupted file\\? Blast error code|^blast warning", failure)) {
      return(verdict(FALSE, "damaged", "%s is damaged: %s", failure))
    }
    return(verdict(FALSE, "not a DBC file", "%s could not be decoded: %s", failure))
  }
  got <- file.size(decoded)
  if (is.na(got) || (got != expected && got != expected + 1)) {
    return(verdict(FALSE, "damaged",
                   "%s is damaged: it decodes to %.0f bytes where its header declares %.0f",
                   if (is.na(got)) 0 else got, expected))
  }
  con <- file(path, "rb")
  seek(con, header_length)
  stored <- readBin(con, "raw", 4L)
  close(con)
  if (all(stored == as.raw(0))) {
    return(verdict(NA, "no checksum stored",
                   "%s carries no checksum: the four bytes behind its header are zero"))
  }
  stored <- paste(rev(format(stored)), collapse = "")
  computed <- digest::digest(file = decoded, algo = "crc32", serialize = FALSE)
  computed <- formatC(computed, width = 8, flag = "0")
  if (!identical(stored, computed)) {
    return(verdict(FALSE, "damaged",
                   "%s is damaged: its data do not match the CRC-32 stored in it (%s, computed %s)",
                   stored, computed))
  }
  verdict(TRUE)
}
