# Text encodings: each field's told from its bytes, and text made UTF-8.
#
# Text encodings.  DBF text is written in encodings built on ASCII, so only
# fields holding a byte above 0x7F need converting.  DATASUS writes Latin-1
# in most systems and DOS code page 850 in others (the free text of hospital
# admissions), and records neither, so by default the bytes decide, field by
# field: Latin-1 unless they hold any of 0x80-0x9F, which are control
# characters in Latin-1 (never text) and accented lower-case letters in code
# page 850; or unless they spell more Portuguese letters in code page 850
# than in Latin-1, which catches code page 850 text written in capitals.

# Bytes that spell Portuguese letters (and the ordinals), in each encoding.
# 0xA8 is the inverted question mark of code page 850, which DOS programs
# wrote for a letter they could not spell; in Latin-1 it is a lone
# diaeresis, never text.
latin1_letters <- c(0xaa, 0xba, 0xc0:0xc3, 0xc7, 0xc9, 0xca, 0xcd, 0xd3:0xd5,
                    0xda, 0xdc, 0xe0:0xe3, 0xe7, 0xe9, 0xea, 0xed, 0xf3:0xf5,
                    0xfa, 0xfc)
cp850_letters <- c(0x80:0x83, 0x85, 0x87, 0x88, 0x90, 0x93, 0x9a, 0xa0:0xa3,
                   0xa6:0xa8, 0xb5:0xb7, 0xc6, 0xc7, 0xd2, 0xd6, 0xe0, 0xe2,
                   0xe4, 0xe5, 0xe9)

# `counts` holds, for one field, how often each byte 0x80-0xFF occurs (128
# numbers).  Returns the encoding to convert the field from, or NA where
# nothing needs converting.
guess_encoding <- function(counts, encoding) {
  if (is.null(encoding) || sum(counts) == 0) return(NA_character_)
  if (encoding != "auto") return(encoding)
  if (sum(counts[1:32]) > 0 ||
      sum(counts[cp850_letters - 127L]) > sum(counts[latin1_letters - 127L])) {
    "CP850"
  } else {
    "latin1"
  }
}

# Counts of the bytes 0x80-0xFF among `bytes`.
high_counts <- function(bytes) {
  tabulate(as.integer(bytes[bytes > as.raw(0x7f)]) - 127L, 128L)
}

# Field names: the bytes of all of them decide one encoding.
name_encoding <- function(names, encoding) {
  bytes <- unlist(lapply(names, charToRaw))
  guess_encoding(high_counts(bytes), encoding)
}

to_utf8 <- function(x, encoding, where, ...) {
  if (is.null(encoding) || is.na(encoding)) return(x)
  utf8 <- iconv(x, encoding, "UTF-8")
  warn_lost(where, sum(is.na(utf8)) - sum(is.na(x)), encoding, ...)
  utf8
}

# The warning for `lost` strings of `where` that are not valid in their
# `encoding`; `...` are its fields: file, and column or what.
warn_lost <- function(where, lost, encoding, ...) {
  if (lost > 0) {
    warn("encoding", sprintf("%s: %.0f strings are not valid %s and were read as NA",
                             where, lost, encoding),
         strings = lost, encoding = encoding, ...)
  }
}

# The field names of a file, converted like text (one encoding for all of
# them, from their bytes), and made unique to name columns.
utf8_names <- function(file, header, encoding) {
  names <- header$fields$name
  to_utf8(names, name_encoding(names, encoding), paste(file, "field names"),
          file = file, what = "field names")
}

field_names <- function(file, header, encoding) make.unique(utf8_names(file, header, encoding))

# Names in lower case, to match them whatever their case.  Names read with
# encoding = NULL keep their bytes, which tolower() refuses where they are
# not valid in the session's encoding: those have their ASCII letters
# lowered, their other bytes kept.
lower_names <- function(x) {
  valid <- validEnc(x)
  x[valid] <- tolower(x[valid])
  x[!valid] <- vapply(x[!valid], function(name) {
    b <- charToRaw(name)
    upper <- b >= as.raw(0x41) & b <= as.raw(0x5a)
    b[upper] <- as.raw(as.integer(b[upper]) + 32L)
    rawToChar(b)
  }, "", USE.NAMES = FALSE)
  x
}

# The encoding of each of `k` fields, from the counts of their bytes above
# 0x7F (`high`, 128 a field; NULL when text is kept as it is).
field_encodings <- function(high, encoding, k) {
  encodings <- rep(NA_character_, k)
  if (is.null(high)) return(encodings)
  for (j in which(colSums(matrix(high, 128L)) > 0)) {
    encodings[j] <- guess_encoding(high[128L * (j - 1L) + 1:128], encoding)
  }
  encodings
}
