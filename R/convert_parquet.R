# A Parquet file written one slice at a time.  nanoparquet writes each slice
# as a complete Parquet file in memory; its row groups are copied here one
# after another, and the footer that closes the file lists them all, their
# offsets moved to where they now stand.  The footer's fields are kept as
# nanoparquet encoded them, found by stepping over their values
# (thrift_fields()); only the row groups of the slices after the first,
# whose offsets move, are decoded and encoded again.  nanoparquet's own
# append_parquet() is not used: it reads the file's metadata into data
# frames of the whole file's length on every call, so its memory and time
# grow with the file.
#
# Parquet file: "PAR1", the row groups, the footer (a FileMetaData in the
# Thrift compact protocol), the footer's length in 4 bytes, "PAR1".

parquet_begin <- function(path, what = path) {
  out <- new.env(parent = emptyenv())
  out$w <- writer_open(path, what = what)
  writer_write(out$w, charToRaw("PAR1"))
  out$at <- 4
  out$rows <- 0
  out$row_groups <- list()
  out$fields <- NULL
  out
}

parquet_add <- function(out, slice) {
  bytes <- nanoparquet::write_parquet(slice, ":raw:", schema = nullable(slice))
  n <- length(bytes)
  footer_length <- uint(bytes[n - 7:4])
  body_end <- n - 8 - footer_length
  fields <- thrift_fields(bytes[(body_end + 1):(n - 8)])
  ids <- vapply(fields, `[[`, 0L, "id")
  out$rows <- out$rows + thrift_value(fields[[match(3L, ids)]])
  groups <- fields[[match(4L, ids)]]
  # Row groups are kept as their encoded bytes: those of the first slice
  # stand where nanoparquet put them, the others' offsets are moved.
  shift <- out$at - 4
  out$row_groups <- c(out$row_groups, if (shift == 0) thrift_items(groups$value) else
    lapply(thrift_value(groups)$items, function(g) thrift_encode(move_row_group(g, shift))))
  if (is.null(out$fields)) out$fields <- fields
  if (body_end > 4) writer_write(out$w, raw_ranges(bytes, 4, body_end - 4))
  out$at <- out$at + body_end - 4
  invisible(out)
}

# `metadata`, a named character vector, joins the footer's key-value
# metadata (what the first slice's footer held, ARROW:schema).  The footer
# is the first slice's, its fields copied as they were encoded, but for
# the count of rows and the row groups of every slice.
parquet_end <- function(out, metadata = character()) {
  fields <- out$fields
  ids <- vapply(fields, `[[`, 0L, "id")
  if (length(metadata) > 0L) {
    kv <- list(type = 12L, items = c(if (5L %in% ids) thrift_value(fields[[match(5L, ids)]])$items,
                                     key_value_items(metadata)))
    fields <- c(list(list(id = 5L, type = 9L, value = thrift_value_bytes(9L, kv))),
                fields[ids != 5L])
  }
  parts <- vector("list", length(fields))
  last <- 0L
  for (i in seq_along(fields)) {
    f <- fields[[i]]
    value <- switch(as.character(f$id),
      "3" = thrift_value_bytes(f$type, out$rows),
      "4" = c(thrift_list_head(length(out$row_groups), 12L), unlist(out$row_groups)),
      f$value)
    parts[[i]] <- thrift_field_bytes(f$id, f$type, value, last)
    last <- f$id
  }
  footer <- c(unlist(parts), as.raw(0L))
  writer_write(out$w, c(footer, u32(length(footer)), charToRaw("PAR1")))
  writer_close(out$w)
}

parquet_abandon <- function(out) writer_abandon(out$w)

# FileMetaData field 5, key_value_metadata: a list of KeyValue structs,
# {1: key, 2: value} as binaries.  Ours is written first in the footer,
# ahead of the schema and the row groups (Thrift readers take the fields
# of a struct in any order), so that a rerun reads it without decoding the
# rest (parquet_key_values()).
key_value_items <- function(metadata) {
  pair <- function(key, value) {
    list(list(id = 1L, type = 8L, value = charToRaw(enc2utf8(key))),
         list(id = 2L, type = 8L, value = charToRaw(enc2utf8(value))))
  }
  unname(Map(pair, names(metadata), unname(metadata)))
}

# The key-value metadata of the Parquet file `path`, as a named character
# vector: only its footer is read and decoded, a few kilobytes however
# large the file.  An error when it is no Parquet file.
parquet_key_values <- function(path) {
  size <- file.size(path)
  con <- file(path, "rb")
  on.exit(close(con))
  if (is.na(size) || size < 12) abort("parquet", paste(path, "is not a Parquet file"), file = path)
  seek(con, size - 8)
  tail <- readBin(con, "raw", 8L)
  length <- uint(tail[1:4])
  if (!identical(tail[5:8], charToRaw("PAR1")) || length < 0 || length > size - 12) {
    abort("parquet", paste(path, "is not a Parquet file"), file = path)
  }
  seek(con, size - 8 - length)
  kv <- thrift_get(thrift_decode(readBin(con, "raw", length), until = 5L), 5L)$items
  text <- function(pair, id) {
    value <- thrift_get(pair, id)
    if (is.raw(value)) rawToChar(value) else NA_character_
  }
  stats::setNames(vapply(kv, text, "", 2L), vapply(kv, text, "", 1L))
}

# Every column may hold missing values: left to itself nanoparquet makes
# the columns that have none in a slice required, and the slices would not
# agree on the schema.
# The schema depends on the names alone, and the files of an archive
# mostly share them: the last one made is kept.
nullable <- local({
  last <- new.env(parent = emptyenv())
  function(slice) {
    if (!identical(names(slice), last$names)) {
      column <- list("AUTO", repetition_type = "OPTIONAL")
      last$schema <- do.call(nanoparquet::parquet_schema,
                             stats::setNames(rep(list(column), ncol(slice)), names(slice)))
      last$names <- names(slice)
    }
    last$schema
  }
})

# The byte offsets within a row group (RowGroup 5 file_offset; ColumnChunk
# 2 file_offset, 4 and 6 the page indexes; ColumnMetaData 9, 10 and 11 the
# data, index and dictionary pages), moved by `shift`.
move_row_group <- function(group, shift) {
  group <- move_fields(group, 5L, shift)
  columns <- thrift_get(group, 1L)
  columns$items <- lapply(columns$items, function(chunk) {
    chunk <- move_fields(chunk, c(2L, 4L, 6L), shift)
    meta <- thrift_get(chunk, 3L)
    if (!is.null(meta)) chunk <- thrift_set(chunk, 3L, move_fields(meta, 9:11, shift))
    chunk
  })
  thrift_set(group, 1L, columns)
}

move_fields <- function(struct, ids, shift) {
  for (id in ids) {
    value <- thrift_get(struct, id)
    if (!is.null(value)) struct <- thrift_set(struct, id, value + shift)
  }
  struct
}

# Thrift compact protocol.  A struct is a list of fields, each a list of
# its id, its type and its value: a number for integers (exact up to 2^53,
# far beyond any offset), raw bytes for binaries and doubles, a struct, or
# for lists and sets the element type and the items.

thrift_get <- function(struct, id) {
  for (field in struct) if (field$id == id) return(field$value)
  NULL
}

thrift_set <- function(struct, id, value) {
  for (i in seq_along(struct)) {
    if (struct[[i]]$id == id) {
      struct[[i]]$value <- value
      return(struct)
    }
  }
  abort("internal", paste("no field", id, "to set"))
}

# The fields of a struct as they stand in `bytes`, each with its id, its
# type and, as `value`, the bytes that encode its value (none for a
# boolean, which travels in the type): found by stepping over the values
# without making them, which costs half a decoding.
thrift_fields <- function(bytes) {
  ints <- as.integer(bytes)
  at <- 1L
  step <- thrift_stepper(ints, function() at, function(to) at <<- to)
  fields <- list()
  id <- 0L
  repeat {
    head <- ints[at]
    if (is.na(head)) abort("parquet", "the Parquet footer ends early")
    at <- at + 1L
    if (head == 0L) return(fields)
    type <- head %% 16L
    delta <- head %/% 16L
    if (delta == 0L) {
      v <- thrift_varint(ints, at)
      at <- v[2L]
      id <- as.integer(unzigzag(v[1L]))
    } else {
      id <- id + delta
    }
    from <- at
    if (type != 1L && type != 2L) step(type)
    fields[[length(fields) + 1L]] <- list(id = id, type = type,
                                          value = if (at > from) bytes[from:(at - 1L)] else raw())
  }
}

# The encoded items of a list whose encoding is `bytes`, each its own bytes.
thrift_items <- function(bytes) {
  ints <- as.integer(bytes)
  at <- 1L
  step <- thrift_stepper(ints, function() at, function(to) at <<- to)
  head <- ints[at]
  at <- at + 1L
  n <- head %/% 16L
  if (n == 15L) {
    v <- thrift_varint(ints, at)
    n <- v[1L]
    at <- v[2L]
  }
  type <- head %% 16L
  items <- vector("list", n)
  for (i in seq_len(n)) {
    from <- at
    step(type)
    items[[i]] <- bytes[from:(at - 1L)]
  }
  items
}

# A function that steps over one value of a type, from the position
# get() and to the one it gives set().
thrift_stepper <- function(ints, get, set) {
  varint <- function(at) {
    while (ints[at] >= 128L) at <- at + 1L
    at + 1L
  }
  count <- function(at) thrift_varint(ints, at)
  step <- function(type, at) {
    if (is.na(ints[at])) abort("parquet", "the Parquet footer ends early")
    if (type == 3L) return(at + 1L)
    if (type >= 4L && type <= 6L) return(varint(at))
    if (type == 7L) return(at + 8L)
    if (type == 8L) {
      n <- count(at)
      return(n[2L] + n[1L])
    }
    if (type == 9L || type == 10L) {
      head <- ints[at]
      at <- at + 1L
      n <- head %/% 16L
      if (n == 15L) {
        n <- count(at)
        at <- n[2L]
        n <- n[1L]
      }
      item <- head %% 16L
      if (item == 1L || item == 2L) return(at + n)
      for (i in seq_len(n)) at <- step(item, at)
      return(at)
    }
    if (type == 12L) {
      repeat {
        if (is.na(ints[at])) abort("parquet", "the Parquet footer ends early")
        head <- ints[at]
        at <- at + 1L
        if (head == 0L) return(at)
        if (head %/% 16L == 0L) at <- varint(at)
        type <- head %% 16L
        if (type != 1L && type != 2L) at <- step(type, at)
      }
    }
    abort("parquet", "a map in a Parquet footer")
  }
  function(type) set(step(type, get()))
}

# The value of a field of thrift_fields().
thrift_value <- function(field) {
  thrift_decode(c(as.raw(16L + field$type), field$value, as.raw(0)))[[1L]]$value
}

# The bytes that encode `value` of a type.
thrift_value_bytes <- function(type, value) {
  bytes <- thrift_encode(list(list(id = 1L, type = type, value = value)))
  bytes[-c(1L, length(bytes))]
}

# A field's header, after the field `last`, and its value's bytes.
thrift_field_bytes <- function(id, type, value, last) {
  delta <- id - last
  head <- if (delta > 0L && delta <= 15L) as.raw(delta * 16L + type) else
    c(as.raw(type), thrift_value_bytes(4L, id))
  c(head, value)
}

# The head of a list of `n` items of a type: a count from 15 on follows
# as a plain varint.
thrift_list_head <- function(n, type) {
  if (n < 15L) as.raw(n * 16L + type) else as.raw(c(15L * 16L + type, varint_numbers(n)))
}

# The varint at `ints[at]`: its value and where the next value starts.
thrift_varint <- function(ints, at) {
  value <- 0
  scale <- 1
  repeat {
    b <- ints[at]
    if (is.na(b)) abort("parquet", "the Parquet footer ends early")
    at <- at + 1L
    value <- value + (b %% 128L) * scale
    if (b < 128L) return(c(value, at))
    scale <- scale * 128
  }
}

unzigzag <- function(n) if (n %% 2 == 0) n / 2 else -(n + 1) / 2

# The bytes of the varint of `n`, as numbers.
varint_numbers <- function(n) {
  if (n < 128) return(n)
  out <- numeric()
  while (n >= 128) {
    out <- c(out, n %% 128 + 128)
    n <- n %/% 128
  }
  c(out, n)
}

# With `until`, the outer struct is read only as far as that field.  The
# bytes are read as integers, one index at a time: a footer holds
# thousands of values, and each costs a few R calls.
thrift_decode <- function(bytes, until = NULL) {
  ints <- as.integer(bytes)
  end <- length(ints)
  at <- 1L
  byte <- function() {
    if (at > end) abort("parquet", "the Parquet footer ends early")
    at <<- at + 1L
    ints[at - 1L]
  }
  take <- function(n) {
    if (n == 0) return(raw())
    if (at + n - 1 > end) abort("parquet", "the Parquet footer ends early")
    at <<- at + n
    bytes[(at - n):(at - 1L)]
  }
  varint <- function() {
    v <- thrift_varint(ints, at)
    at <<- v[2L]
    v[1L]
  }
  zigzag <- function() unzigzag(varint())
  value <- function(type) {
    switch(type,
      byte() == 1L, byte() == 1L,    # 1-2: booleans, in lists a byte each
      byte(),                   # 3: byte
      zigzag(), zigzag(), zigzag(),  # 4-6: i16, i32, i64
      take(8L),                 # 7: double
      take(varint()),           # 8: binary
      list_value(), list_value(),    # 9-10: list, set
      abort("parquet", "a map in a Parquet footer"),
      struct()                  # 12
    )
  }
  list_value <- function() {
    head <- byte()
    n <- head %/% 16L
    if (n == 15L) n <- varint()
    type <- head %% 16L
    items <- vector("list", n)
    for (i in seq_len(n)) items[[i]] <- value(type)
    list(type = type, items = items)
  }
  struct <- function(until = NULL) {
    fields <- list()
    id <- 0L
    repeat {
      head <- byte()
      if (head == 0L) return(fields)
      type <- head %% 16L
      delta <- head %/% 16L
      id <- if (delta == 0L) as.integer(zigzag()) else id + delta
      value <- if (type == 1L || type == 2L) type == 1L else value(type)
      fields[[length(fields) + 1L]] <- list(id = id, type = type, value = value)
      if (identical(id, until)) return(fields)
    }
  }
  struct(until)
}

# The footer's bytes are made as numbers, turned into raw bytes once.
thrift_encode <- function(meta) {
  varint <- varint_numbers
  zigzag <- function(n) varint(if (n >= 0) 2 * n else -2 * n - 1)
  value <- function(type, v) {
    switch(type,
      if (v) 1 else 2, if (v) 1 else 2,
      v %% 256,
      zigzag(v), zigzag(v), zigzag(v),
      as.integer(v),
      c(varint(length(v)), as.integer(v)),
      list_value(v), list_value(v),
      abort("parquet", "a map in a Parquet footer"),
      struct(v)
    )
  }
  list_value <- function(v) {
    n <- length(v$items)
    head <- if (n < 15L) n * 16 + v$type else c(15 * 16 + v$type, varint(n))
    parts <- vector("list", n)
    for (i in seq_len(n)) parts[[i]] <- value(v$type, v$items[[i]])
    c(head, unlist(parts))
  }
  struct <- function(fields) {
    last <- 0L
    parts <- vector("list", length(fields))
    for (i in seq_along(fields)) {
      f <- fields[[i]]
      # booleans travel in the type of the field header
      type <- if (f$type == 1L || f$type == 2L) (if (f$value) 1L else 2L) else f$type
      delta <- f$id - last
      last <- f$id
      head <- if (delta > 0L && delta <= 15L) delta * 16 + type else c(type, zigzag(f$id))
      parts[[i]] <- if (type == 1L || type == 2L) head else c(head, value(type, f$value))
    }
    c(unlist(parts), 0)
  }
  as.raw(struct(meta))
}
