footer <- function(path) {
  bytes <- readBin(path, "raw", file.size(path))
  n <- length(bytes)
  length <- readBin(bytes[n - 7:4], "integer", size = 4L, endian = "little")
  bytes[(n - 7 - length):(n - 8)]
}

test_that("slices added one after another read back as one table", {
  # More than 15 columns and row groups, so that the footer holds long
  # lists; dictionary pages (repeated text) and plain ones; empty slices.
  n <- 200L
  table <- data.frame(
    id = seq_len(n),
    text = rep(c("S\u00e3o Paulo", "Bel\u00e9m", NA, "Acre"), length.out = n),
    unique = sprintf("%06d", sample.int(1e6, n)),
    weight = c(NA, runif(n - 1L)),
    day = as.Date("2000-01-01") + c(seq_len(n - 1L), NA),
    alive = rep(c(TRUE, FALSE, NA), length.out = n),
    stringsAsFactors = FALSE
  )
  for (i in 1:14) table[[paste0("code", i)]] <- rep(c(sprintf("%02d", i), NA), length.out = n)
  sizes <- c(0L, 1L, 30L, 0L, rep(10L, 16L), 9L)
  stopifnot(sum(sizes) == n)
  path <- withr::local_tempfile(fileext = ".parquet")
  out <- parquet_begin(path)
  ends <- cumsum(sizes)
  for (i in seq_along(sizes)) parquet_add(out, table[seq_len(sizes[i]) + ends[i] - sizes[i], ])
  parquet_end(out)

  back <- as.data.frame(nanoparquet::read_parquet(path))
  back$day <- structure(as.double(back$day), class = "Date")
  expect_identical(back, table)
  expect_identical(nanoparquet::read_parquet_metadata(path)$row_groups$num_rows,
                   as.double(sizes[sizes > 0L]))
  expect_identical(thrift_encode(thrift_decode(footer(path))), footer(path))
})

test_that("the Thrift codec gives back what it read", {
  # field ids that jump by more than 15 or go back, negative and large
  # integers, booleans as fields and in lists, binaries, a nested struct
  field <- function(id, type, value) list(id = id, type = type, value = value)
  struct <- list(
    field(1L, 5L, -3),
    field(40L, 6L, 2^52 + 1),
    field(2L, 1L, TRUE),
    field(3L, 2L, FALSE),
    field(4L, 9L, list(type = 1L, items = list(TRUE, FALSE, TRUE))),
    field(5L, 8L, charToRaw("S\u00e3o Paulo")),
    field(6L, 12L, list(field(1L, 4L, 0), field(17L, 3L, 255L))),
    field(7L, 9L, list(type = 5L, items = as.list(c(0, -1, 1e9, seq_len(20)))))
  )
  expect_identical(thrift_decode(thrift_encode(struct)), struct)
})

test_that("key-value metadata is read from the footer alone, ours first or another maker's last", {
  ns <- asNamespace("veltrano.mirok")
  path <- withr::local_tempfile(fileext = ".parquet")
  table <- data.frame(a = 1:5, b = letters[1:5])
  out <- ns$parquet_begin(path)
  ns$parquet_add(out, table[1:2, ])
  ns$parquet_add(out, table[3:5, ])
  ns$parquet_end(out, c(first = "1", "second key" = "\u00e9"))
  expect_identical(as.data.frame(nanoparquet::read_parquet(path)), table)
  kv <- ns$parquet_key_values(path)
  expect_identical(kv[names(kv) != "ARROW:schema"], c(first = "1", "second key" = "\u00e9"))
  expect_identical(nanoparquet::read_parquet_metadata(path)$file_meta_data$key_value_metadata[[1]]$key,
                   names(kv))
  # The row groups wiped: the footer still tells.
  bytes <- readBin(path, "raw", file.size(path))
  footer <- readBin(bytes[length(bytes) - 7:4], "integer", size = 4L, endian = "little")
  bytes[5:(length(bytes) - 8 - footer)] <- as.raw(0)
  writeBin(bytes, path)
  expect_identical(ns$parquet_key_values(path), kv)
  # nanoparquet writes its key-value metadata behind the row groups.
  nanoparquet::write_parquet(table, path, metadata = c(theirs = "x"))
  expect_identical(ns$parquet_key_values(path)[["theirs"]], "x")
  for (bytes in list(charToRaw("PAR1"), charToRaw("not a Parquet file at all"))) {
    writeBin(bytes, path)
    expect_error(ns$parquet_key_values(path), "is not a Parquet file", fixed = TRUE,
                 class = "veltrano.mirok_error_parquet")
  }
})
