# The CRC-32 (zlib's, the reflected polynomial 0xEDB88320) as 8 hex
# digits: of a whole file, read in pieces (crc32_file()), and of bytes
# taken a piece at a time as they go by (crc_stream()).  A DBC file's
# checksum, a ZIP member's and a conversion file's are checked with them.

# The CRC-32 of a file as 8 hex digits, read in pieces by digest.
crc32_file <- function(path) {
  pad_hex(digest::digest(file = path, algo = "crc32", serialize = FALSE))
}

# The CRC-32 of a decoded table taken a piece at a time, as the pass over
# its records reads them: the file is then read once, not once more for
# its checksum.  digest gives the CRC of each piece; the CRC of A then B is
# the CRC of A carried over as many zero bytes as B holds, xor the CRC of
# B.  Carrying a CRC over n zero bytes is linear in its 32 bits: a 32 x 32
# matrix over GF(2), the product of the matrices for 2^k zero bytes, one
# for each bit of n.  Bits are kept lowest first, as 0/1 numbers.

# A running CRC: add(bytes) takes the next piece, value() gives the CRC of
# all of them as 8 hex digits, as crc32_file() does.
crc_stream <- function() {
  bits <- numeric(32L)
  list(
    add = function(bytes) {
      if (length(bytes) > 0L) {
        bits <<- (crc_carry(length(bytes), bits) + hex_bits(crc32_hex(bytes))) %% 2
      }
      invisible()
    },
    value = function() bits_hex(bits)
  )
}

# The CRC-32 of raw bytes as 8 hex digits, by digest's vectorised
# function, which spares the checks of digest() on each call.
crc32_hex <- local({
  made <- new.env(parent = emptyenv())
  function(bytes) {
    if (is.null(made$crc32)) made$crc32 <- digest::getVDigest("crc32")
    pad_hex(made$crc32(bytes, serialize = FALSE))
  }
})

# digest leaves out leading zeros.
pad_hex <- function(hex) {
  if (nchar(hex) < 8L) paste0(strrep("0", 8L - nchar(hex)), hex) else hex
}

# 8 hex digits as 32 bits, lowest first, and back.  Each half of four
# digits fits an integer.
hex_bits <- function(hex) {
  halves <- strtoi(c(substr(hex, 5L, 8L), substr(hex, 1L, 4L)), 16L)
  as.numeric(c(intToBits(halves[1L])[1:16], intToBits(halves[2L])[1:16]))
}

bits_hex <- function(bits) {
  digits <- colSums(matrix(as.vector(bits), 4L) * c(1, 2, 4, 8))
  paste(sprintf("%x", rev(digits)), collapse = "")
}

gf2_product <- function(a, b) (a %*% b) %% 2

# `bits` carried over `n` zero bytes.  A table's chunks are mostly of one
# length: the matrix of each length is kept, with the last few made.
crc_carry <- local({
  powers <- NULL
  kept <- new.env(parent = emptyenv())
  function(n, bits) {
    key <- sprintf("%.0f", n)
    m <- kept[[key]]
    if (is.null(m)) {
      if (is.null(powers)) powers <<- zero_byte_powers(48L)
      m <- diag(32L)
      # the set bits of n, lowest first, 24 at a time
      for (k in which(as.logical(c(intToBits(n %% 2^24)[1:24], intToBits(n %/% 2^24)[1:24])))) {
        m <- gf2_product(powers[[k]], m)
      }
      if (length(kept) >= 16L) rm(list = ls(kept), envir = kept)
      assign(key, m, envir = kept)
    }
    m %*% bits %% 2
  }
})

# The matrices for 1, 2, 4, ... 2^(k-1) zero bytes.  One zero bit shifts
# the reflected CRC down by one, folding in the polynomial 0xEDB88320 when
# the bit shifted out was set.
zero_byte_powers <- function(k) {
  bit <- matrix(0, 32L, 32L)
  bit[cbind(1:31, 2:32)] <- 1
  bit[, 1L] <- hex_bits("edb88320")
  m <- bit
  for (i in 1:3) m <- gf2_product(m, m)
  powers <- vector("list", k)
  powers[[1L]] <- m
  for (i in seq_len(k - 1L) + 1L) powers[[i]] <- gf2_product(powers[[i - 1L]], powers[[i - 1L]])
  powers
}
