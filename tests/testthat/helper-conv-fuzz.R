# The fuzz loop over mutated DBC files, shared by the test suite (a few
# thousand rounds) and tools/fuzz-dbc2dbf.R (millions).  Plain R only: the
# script sources this file outside testthat.

# Every message that the native routine may raise on a readable input and a
# writable output.
conv_known_messages <- c(
  decoder = "^Corrupted file\\? Blast error code: (1|2|-1|-2|-3)$",
  left_over = "^blast warning: [1-9][0-9]* unused bytes of input\n$",
  too_short = "^Error reading input file .*: too short to hold a header length$"
)

# Every message that dbc2dbf() may raise on such files: the routine's
# failures in its words, and the inputs it refuses before decoding.
conv_r_messages <- c(
  decoder = paste0("^.* (is incomplete: its compressed data stop before their end, .*|",
                   "is damaged: its compressed data are corrupt|",
                   "is not a DBC file: no compressed data start behind its header)$"),
  left_over = paste0("^.* has at least [1-9][0-9]* bytes after the end of its compressed data: ",
                     "it is damaged, or two files were joined$"),
  checksum = paste0("^.* is damaged: its decoded table does not match the checksum stored in the ",
                    "file \\(stored [0-9a-f]{8}, decoded [0-9a-f]{8}\\)\\. Download it again; .*$"),
  refused = paste0("^.* (is empty \\(0 bytes\\): download it again|",
                   "is not a DBC file: it has [0-9]+ bytes, too few .*|",
                   "is not a DBC file: its header length, [0-9]+ bytes, cannot hold .*|",
                   "is not a DBC file: no compressed data start behind its [0-9]+-byte header, .*|",
                   "ends after [0-9]+ bytes, (inside the|with no data behind its) [0-9]+-byte header.*|",
                   "is a (gzip file|zip archive|web page|plain DBF file already).*)$")
)

conv_classify <- function(message, known = conv_known_messages) {
  kind <- names(known)[vapply(known, grepl, logical(1), x = message)]
  if (length(kind) == 1L) kind else "unknown"
}

conv_random_bytes <- function(n) as.raw(sample.int(256L, n, replace = TRUE) - 1L)

# One random change to `bytes`: flipped bits, overwritten bytes, a cut, an
# insertion, a deletion, a repeated stretch, or a new header length.
conv_mutate <- function(bytes) {
  n <- length(bytes)
  if (n == 0L) return(conv_random_bytes(sample.int(16L, 1L)))
  at <- sample.int(n, 1L)
  switch(sample.int(7L, 1L),
    {
      k <- sample.int(min(n, 8L), 1L)
      pos <- sample.int(n, k)
      bytes[pos] <- xor(bytes[pos], as.raw(2L^sample.int(8L, k, replace = TRUE) / 2L))
      bytes
    },
    {
      pos <- sample.int(n, min(n, sample.int(4L, 1L)))
      bytes[pos] <- conv_random_bytes(length(pos))
      bytes
    },
    bytes[seq_len(at - 1L)],
    append(bytes, conv_random_bytes(sample.int(16L, 1L)), at - 1L),
    bytes[-(at:min(n, at + sample.int(32L, 1L) - 1L))],
    append(bytes, bytes[at:min(n, at + sample.int(64L, 1L) - 1L)], at),
    {
      if (n < 10L) length(bytes) <- 10L  # pads with zero bytes
      bytes[9:10] <- conv_random_bytes(2L)
      bytes
    }
  )
}

# `bytes`, a DBC file, with junk behind its stream up to the end of the
# stream's first 4096-byte chunk and then `extra` more bytes.  The stream
# must end inside that chunk.
conv_fill_chunk <- function(bytes, extra = 0L) {
  h <- as.integer(bytes[9]) + 256L * as.integer(bytes[10])
  junk <- h + 4L + 4096L - length(bytes)
  stopifnot(junk >= 0L)
  c(bytes, as.raw(seq_len(junk + extra) %% 256L))
}

# The seeds of the loop: the committed DBC fixtures in `dir`, and the
# smallest of them filled to its chunk's end with 10 bytes beyond.
conv_fuzz_seeds <- function(dir) {
  files <- list.files(dir, "^conv-.*\\.dbc$", full.names = TRUE)
  seeds <- lapply(files, function(p) readBin(p, "raw", file.size(p)))
  smallest <- seeds[[which.min(lengths(seeds))]]
  c(seeds, list(conv_fill_chunk(smallest, 10L)))
}

# Converts `rounds` mutants of the seed files (each mutant stacks one to
# three changes) with `convert` and returns how many calls ended in each way,
# by the patterns of `known`.  A message of no known form stops the loop with
# that message and the mutant's bytes in `input`, so it can be replayed.
# With `keeps_output`, an output that a failure changed stops it too.
conv_fuzz <- function(seeds, rounds, input = tempfile(fileext = ".dbc"),
                      output = tempfile(fileext = ".dbf"), convert = dbc2dbf,
                      known = conv_r_messages, keeps_output = TRUE) {
  kinds <- c("ok", names(known))
  counts <- setNames(integer(length(kinds)), kinds)
  for (i in seq_len(rounds)) {
    bytes <- seeds[[sample.int(length(seeds), 1L)]]
    for (k in seq_len(sample.int(3L, 1L))) bytes <- conv_mutate(bytes)
    writeBin(bytes, input)
    before <- if (keeps_output && file.exists(output)) readBin(output, "raw", file.size(output))
    message <- tryCatch({
      convert(input, output)
      NULL
    }, error = conditionMessage)
    kind <- if (is.null(message)) "ok" else conv_classify(message, known)
    if (kind == "unknown") {
      stop(sprintf("round %d: unexpected error: %s (mutant kept in %s)",
                   i, message, input), call. = FALSE)
    }
    if (kind != "ok" && !is.null(before) &&
        !identical(readBin(output, "raw", file.size(output)), before)) {
      stop(sprintf("round %d: the failure changed the output (mutant kept in %s)",
                   i, input), call. = FALSE)
    }
    counts[kind] <- counts[kind] + 1L
  }
  counts
}
