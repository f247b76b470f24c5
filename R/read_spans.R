# The text of byte spans of the records, taken as the pass reads them.
#
# The text of byte spans of the records, taken during the pass over them:
# the codes of the variables that a read labels (labels = in read_dbc()).
# A code is the record's own bytes, not a value parsed and written back, so
# that a number stored as "01" stays "01".  The work is on distinct codes:
# each span's bytes are read four at a time as integers (readBin() of the
# bytes as they lie, no arithmetic), and the records get the index of their
# code among the distinct ones; only a code seen for the first time is
# made a string.
#
# span_collector(spans, width)   spans: a list of c(from, to), byte
#   positions in a record of `width` bytes (the deletion flag is byte 1).
#   add(bytes, keep) takes a chunk of records, those at positions `keep`;
#   result() gives, for each span, list(index, codes): each kept record's
#   index among `codes`, the distinct codes as text in UTF-8 (read as
#   Latin-1, the encoding of the agency's conversion files).

span_collector <- function(spans, width) {
  rows <- unlist(lapply(spans, function(s) s[1L]:s[2L]))
  ends <- cumsum(vapply(spans, function(s) s[2L] - s[1L] + 1L, 0L))
  state <- lapply(seq_along(spans), function(i) {
    w <- spans[[i]][2L] - spans[[i]][1L] + 1L
    groups <- split(seq_len(w), (seq_len(w) - 1L) %/% 4L)
    list(at = ends[i] - w + seq_len(w), w = w, groups = groups,
         dicts = lapply(groups, function(g) id_dict()),
         pairs = lapply(groups, function(g) id_dict()),
         codes = new.env(parent = emptyenv()), index = new.env(parent = emptyenv()))
  })
  # The spans' bytes of the kept records, a matrix a chunk, made into
  # codes some megabytes at a time: fewer, longer vector operations.
  held <- list()
  bytes_held <- 0
  batches <- 0L
  flush <- function() {
    if (!length(held)) return()
    batches <<- batches + 1L
    m <- matrix(unlist(held, use.names = FALSE), length(rows))
    held <<- list()
    bytes_held <<- 0
    for (s in state) span_add(s, m, batches)
  }
  list(
    add = function(bytes, keep) {
      if (!length(keep)) return(invisible())
      dim(bytes) <- c(width, length(bytes) %/% width)
      held[[length(held) + 1L]] <<- bytes[rows, keep, drop = FALSE]
      bytes_held <<- bytes_held + length(rows) * length(keep)
      if (bytes_held >= 4e6) flush()
      invisible()
    },
    result = function() {
      flush()
      lapply(state, span_result, batches)
    }
  )
}

# A dictionary of numbers that only grows: dict_ids() gives each value's
# id, new values taking the next ones.
id_dict <- function() {
  env <- new.env(parent = emptyenv())
  env$u <- NULL
  env
}

# The ids of `x`, and `first`, the position of the first of each value new
# to the dictionary, in the order of their ids.
dict_ids <- function(dict, x) {
  id <- match(x, dict$u)
  new <- which(is.na(id))
  first <- integer()
  if (length(new)) {
    fresh <- unique(x[new])
    id[new] <- length(dict$u) + match(x[new], fresh)
    first <- new[match(fresh, x[new])]
    dict$u <- c(dict$u, fresh)
  }
  list(id = id, first = first)
}

# One span's codes in a batch: `m` holds the bytes of the spans, a column a
# record.
span_add <- function(s, m, batch) {
  n <- ncol(m)
  m <- m[s$at, , drop = FALSE]
  found <- NULL
  for (g in seq_along(s$groups)) {
    rows <- s$groups[[g]]
    part <- m[rows, , drop = FALSE]
    if (length(rows) < 4L) part <- rbind(matrix(as.raw(0), 4L - length(rows), n), part)
    key <- readBin(as.vector(part), "integer", n, size = 4L, endian = "big")
    ids <- dict_ids(s$dicts[[g]], key)
    found <- if (is.null(found)) ids else dict_ids(s$pairs[[g]], found$id * 2^26 + ids$id)
  }
  first <- found$first
  if (length(first)) {
    code <- m[, first, drop = FALSE]
    code[code == as.raw(0)] <- as.raw(0x20)
    text <- vapply(seq_along(first), function(j) rawToChar(code[, j]), "")
    s$codes$text <- c(s$codes$text, text)
  }
  assign(as.character(batch), found$id, envir = s$index)
}

span_result <- function(s, chunks) {
  index <- unlist(mget(as.character(seq_len(chunks)), envir = s$index, ifnotfound = list(NULL)),
                  use.names = FALSE)
  codes <- s$codes$text
  if (is.null(codes)) codes <- character()
  utf8 <- iconv(codes, "latin1", "UTF-8")
  list(index = as.integer(index), codes = ifelse(is.na(utf8), codes, utf8))
}
