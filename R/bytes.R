# Bytes: little-endian numbers read and written, four bytes spelt in hex,
# ranges taken from raw vectors, and bytes read at an offset of a file or
# a connection.  The dBASE header, the ZIP directory and the Parquet
# footer read and write their numbers with these.

# Little-endian unsigned integers.  uint() reads 2 or 4 bytes; 4-byte
# counts can pass .Machine$integer.max, so those come back as doubles.
# u16() and u32() write them (u32 up to 2^32 - 1); hex32() spells 4 bytes
# as the 8 hex digits of their value.
uint <- function(bytes) {
  value <- sum(as.integer(bytes) * 256^(seq_along(bytes) - 1L))
  if (length(bytes) <= 2L) as.integer(value) else value
}

u16 <- function(x) writeBin(as.integer(x), raw(), size = 2L, endian = "little")

u32 <- function(x) as.raw(floor(x / 256^(0:3)) %% 256)

hex32 <- function(bytes) paste(rev(as.character(bytes)), collapse = "")

# The ranges of `n` bytes of `bytes` from the offsets `at`, a list, each
# taken whole from an in-memory copy (a copy at memory speed; subscripts
# would cost several times as much on megabytes).
raw_ranges <- function(bytes, at, n) {
  con <- rawConnection(bytes)
  on.exit(close(con))
  lapply(seq_along(at), function(i) {
    seek(con, at[i])
    readBin(con, "raw", n[i])
  })
}

# `n` bytes of the file `path` from `at`.
read_bytes <- function(path, at, n) {
  con <- file(path, "rb")
  on.exit(close(con))
  read_at(con, at, n)
}

read_at <- function(con, at, n) {
  seek(con, at)
  readBin(con, "raw", n)
}
