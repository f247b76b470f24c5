# Helpers of the conversion tests: fixture paths, scratch files, and a small
# writer of implode streams made of raw literals, so that a test can place
# every byte of a DBC file where it needs it.

# Writes `bytes` to a new scratch file and returns its path.
conv_file <- function(bytes, ext = ".dbc") {
  path <- tempfile("conv-", fileext = ext)
  writeBin(as.raw(bytes), path)
  path
}

# Packs bits, given in reading order, into bytes from bit 0 upwards.
conv_pack_bits <- function(bits) {
  bits <- c(bits, integer((-length(bits)) %% 8))
  packBits(as.integer(bits), "raw")
}

# One raw literal: a 0 flag, then the byte's 8 bits from its lowest.
conv_literal_bits <- function(byte) c(0L, as.integer(intToBits(byte)[1:8]))

# The end code: a 1 flag, length symbol 15 (seven 0 bits) and 8 extra 1 bits.
conv_end_bits <- c(1L, integer(7), rep(1L, 8))

# A stream in raw-literal mode with 4 distance bits that produces `payload`
# and, unless `end` is FALSE, stops at the end code.  `tail` holds bits
# placed behind the literals (before the end code), for hand-made copies.
conv_stream <- function(payload, tail = integer(), end = TRUE) {
  bits <- c(unlist(lapply(as.integer(payload), conv_literal_bits)), tail,
            if (end) conv_end_bits)
  c(as.raw(c(0, 4)), conv_pack_bits(bits))
}

# A DBC file: `header` as it is, four skipped bytes, then `stream`.
conv_dbc <- function(header, stream, skip = as.raw(c(0xde, 0xad, 0xbe, 0xef))) {
  c(as.raw(header), skip, stream)
}

# A header of `n` bytes whose length field (offset 8, little-endian) says n.
conv_header <- function(n) {
  header <- as.raw(seq_len(n) %% 251 + 1)
  header[9:10] <- as.raw(c(n %% 256, n %/% 256))
  header
}

# The shipped fixture split into its parts: the header, and the stream that
# starts four bytes behind it.
conv_parts <- function(name) {
  bytes <- file_bytes(fixture(name))
  h <- readBin(bytes[9:10], "integer", size = 2, signed = FALSE, endian = "little")
  list(header = bytes[seq_len(h)], stream = bytes[-seq_len(h + 4)])
}

# The native routine itself, which speaks in its own words.
conv_routine <- function(input, output) {
  .C("dbc2dbf", input, output, PACKAGE = "veltrano.mirok")
  invisible(output)
}

# A named pipe with no writer (reading it would wait forever), or NULL where
# none can be made.
conv_fifo <- function() {
  path <- tempfile("conv-fifo-")
  if (.Platform$OS.type != "unix" || !nzchar(Sys.which("mkfifo")) ||
      system2("mkfifo", shQuote(path)) != 0L) {
    return(NULL)
  }
  path
}
