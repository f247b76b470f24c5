# A rerun of dbc_to_parquet() over the same archive: outputs up to date are
# skipped, the rest converted, and what a killed run left behind removed,
# never the files of a conversion still going on.

tally <- function(converted, skipped, failed = 0) {
  sprintf("%d file%s converted, %d skipped as up to date, %d failed", converted,
          if (converted == 1) "" else "s", skipped, failed)
}

# The package's keys in an output's footer, without their prefix.
provenance <- function(path) {
  kv <- nanoparquet::read_parquet_metadata(path)$file_meta_data$key_value_metadata[[1]]
  ours <- startsWith(kv$key, "veltrano.mirok.")
  stats::setNames(kv$value[ours], sub("^veltrano[.]mirok[.]", "", kv$key[ours]))
}

# An output given an old time, so that any write to it shows.
age <- function(paths) {
  Sys.setFileTime(paths, as.POSIXct("2001-01-01", tz = "UTC"))
  file.mtime(paths)
}

test_that("every output records its source and the settings it was made with", {
  input <- fixture(c("read-encodings.dbc", "read-other.dbc", "read-types.dbf"))
  folder <- withr::local_tempdir()
  out <- suppressMessages(dbc_to_parquet(input, folder, col_select = c(1, 3),
                                         encoding = "auto"))
  got <- lapply(out, provenance)
  common <- c(package = "veltrano.mirok",
              version = as.character(packageVersion("veltrano.mirok")),
              col_select = "[1,3]", encoding = "\"auto\"")
  for (i in seq_along(input)) {
    expect_identical(got[[i]][names(common)], common)
    expect_identical(got[[i]][c("source.name", "source.size")],
                     c(source.name = basename(input[i]),
                       source.size = as.character(file.size(input[i]))))
  }
  # A stored checksum, or the time of a source without one (00000000, or a
  # plain DBF).
  expect_identical(got[[1]][["source.checksum"]], dbc_info(input[1])$checksum)
  expect_false("source.mtime" %in% names(got[[1]]))
  for (i in 2:3) {
    expect_false("source.checksum" %in% names(got[[i]]))
    expect_identical(got[[i]][["source.mtime"]],
                     format(file.mtime(input[i]), "%Y-%m-%dT%H:%M:%OS6Z", tz = "UTC"))
  }
  # What was decoded and found: read-encodings.dbc has four records; its
  # text columns 1 and 3 are ASCII and Latin-1.
  dbf <- dbc2dbf(input[1], withr::local_tempfile(fileext = ".dbf"))
  expect_identical(got[[1]][c("decoded.size", "decoded.records", "encodings", "verified")],
                   c(decoded.size = as.character(file.size(dbf)),
                     decoded.records = "4",
                     encodings = "{\"CODIGO\":null,\"NOME\":\"latin1\"}",
                     verified = "true"))
  expect_identical(got[[3]][["decoded.size"]], as.character(file.size(input[3])))
  expect_identical(got[[2]][["verified"]], "false")
  # The rest of the footer as nanoparquet writes it.
  expect_true("ARROW:schema" %in%
                nanoparquet::read_parquet_metadata(out[1])$file_meta_data$key_value_metadata[[1]]$key)
})

test_that("a rerun skips outputs up to date, whatever the settings that do not shape them", {
  input <- fixture(c("parquet-slices.dbc", "read-other.dbc", "read-types.dbf"))
  folder <- withr::local_tempdir()
  expect_identical(messages_of(out <- dbc_to_parquet(input, folder)), tally(3, 0))
  before <- age(out)
  expect_identical(messages_of(again <- dbc_to_parquet(input, folder, slice_size = 48,
                                                       on_error = "skip")),
                   tally(0, 3))
  expect_identical(again, out)
  expect_identical(file.mtime(out), before)
  # verify = FALSE takes what verify = TRUE made.
  expect_identical(messages_of(dbc_to_parquet(input, folder, verify = FALSE)), tally(0, 3))
  expect_identical(messages_of(dbc_to_parquet(input[1:2], folder, force = TRUE)), tally(2, 0))
  expect_true(all(file.mtime(out[1:2]) > before[1:2]))
  expect_identical(file.mtime(out[3]), before[3])
  expect_error(dbc_to_parquet(input, folder, force = NA), "`force` must be TRUE or FALSE",
               fixed = TRUE)
  expect_identical(listing(folder), sort(basename(out)))
})

# read-types.dbc changed in its header's date of update, its checksum
# made again: the same size, another checksum.
redated <- function(path) {
  bytes <- readBin(path, "raw", file.size(path))
  bytes[2] <- as.raw(as.integer(bytes[2]) + 1L)
  writeBin(bytes, path)
  dbf <- withr::local_tempfile(fileext = ".dbf")
  dbc2dbf(path, dbf, verify = FALSE)
  crc <- gsub(" ", "0", sprintf("%8s", digest::digest(file = dbf, algo = "crc32",
                                                     serialize = FALSE)))
  # stored little-endian
  bytes[226:229] <- rev(as.raw(strtoi(substring(crc, c(1, 3, 5, 7), c(2, 4, 6, 8)), 16L)))
  writeBin(bytes, path)
}

test_that("an output is converted again when its source, its settings or its maker changed", {
  # Each case: what changes after a first conversion of a copy of the
  # source, and the arguments of the rerun.
  cases <- list(
    "new content and checksum" = list(change = function(source, out) {
      file.copy(fixture("read-deleted.dbc"), source, overwrite = TRUE)
    }),
    "same size, new checksum" = list(change = function(source, out) redated(source)),
    "a source without checksum touched" = list(name = "read-other.dbc",
      change = function(source, out) Sys.setFileTime(source, Sys.time() + 60)),
    "col_select" = list(args = list(col_select = c("PESO", "codigo"))),
    "col_select by position" = list(args = list(col_select = 1)),
    "encoding" = list(args = list(encoding = "latin1")),
    "made unverified" = list(first = list(verify = FALSE)),
    "another version" = list(change = function(source, out) {
      kv <- nanoparquet::read_parquet_metadata(out)$file_meta_data$key_value_metadata[[1]]
      kv <- kv[kv$key != "ARROW:schema", ]
      kv$value[kv$key == "veltrano.mirok.version"] <- "0.0.9"
      nanoparquet::write_parquet(nanoparquet::read_parquet(out), out,
                                 metadata = stats::setNames(kv$value, kv$key))
    }),
    "a Parquet file of another maker" = list(change = function(source, out) {
      nanoparquet::write_parquet(nanoparquet::read_parquet(out), out)
    }),
    "not a Parquet file" = list(change = function(source, out) writeLines("PAR1", out)),
    "no output" = list(change = function(source, out) unlink(out))
  )
  for (reason in names(cases)) {
    case <- cases[[reason]]
    source <- scratch_copy(if (is.null(case$name)) "read-types.dbc" else case$name)
    folder <- dirname(source)
    out <- suppressMessages(do.call(dbc_to_parquet, c(list(source, folder), case$first)))
    if (!is.null(case$change)) case$change(source, out)
    age(out[file.exists(out)])
    expect_identical(messages_of(do.call(dbc_to_parquet, c(list(source, folder), case$args))),
                     tally(1, 0), label = reason)
    expect_identical(read_back(out), do.call(read_dbc, c(list(source), case$args)), label = reason)
    expect_identical(provenance(out)[["source.size"]], as.character(file.size(source)),
                     label = reason)
    expect_identical(messages_of(do.call(dbc_to_parquet, c(list(source, folder), case$args))),
                     tally(0, 1), label = reason)
  }
})

skip_without_children <- function() {
  skip_on_os("windows")
  skip_if(length(find.package("veltrano.mirok", .libPaths(), quiet = TRUE)) == 0L)
}

# Starts a child R process that converts `input` into `folder` with
# slice_size = 500 (a slice for each record of the large fixtures), each
# slice slowed by `pause` seconds, and waits until it has said its process
# id; it is killed, if still alive, when the test ends.  Returns the id and
# the file in which the child says "finished" at its end.
start_converting <- function(input, folder, pause, env = parent.frame()) {
  child <- start_child(c(
    "ns <- asNamespace('veltrano.mirok')",
    "pause <- as.numeric(args[3])",
    "suppressMessages(trace('parquet_add', bquote(Sys.sleep(.(pause))), where = ns,",
    "                       print = FALSE))",
    "tell(as.character(Sys.getpid()), args[1])",
    "suppressMessages(veltrano.mirok::dbc_to_parquet(args[-(1:4)], args[4], slice_size = 500))",
    "tell('finished', args[2])"), c(pause, folder, input), "the child to start", env)
  child[c("pid", "end")]
}

# The temporary files of conversions into `output`, by name.
temporaries <- function(output) {
  names <- list.files(dirname(output), all.files = TRUE)
  names[startsWith(names, paste0(".", basename(output), "-"))]
}

test_that("a rerun after a conversion killed mid-archive converts only what is missing and leaves nothing", {
  skip_without_children()
  input <- fixture(c("parquet-slices.dbc", "read-types.dbf", "conv-large-ascii-1024.dbc",
                     "read-other.dbc", "read-deleted.dbc"))
  folder <- withr::local_tempdir()
  output <- file.path(folder, sub("\\.db[cf]$", ".parquet", basename(input)))
  child <- start_converting(input, folder, pause = 0.05)
  # The third file is being written: the two before it are done.
  wait_until(function() any(endsWith(temporaries(output[3]), ".part")),
             "the child to write the third file")
  tools::pskill(child$pid, tools::SIGKILL)
  wait_until(function() !tools::pskill(child$pid, 0L), "the child to die")
  left <- temporaries(output[3])
  expect_true(any(endsWith(left, ".lock")))
  expect_true(all(file.exists(output[1:2])))
  expect_false(any(file.exists(output[3:5])))
  done <- age(output[1:2])

  expect_identical(messages_of(dbc_to_parquet(input, folder, slice_size = 500)), tally(3, 2))
  expect_identical(file.mtime(output[1:2]), done)
  expect_identical(listing(folder), sort(basename(output)))
  clean <- withr::local_tempdir()
  suppressMessages(dbc_to_parquet(input, clean, slice_size = 500))
  for (i in seq_along(output)) {
    expect_identical(readBin(output[i], "raw", 1e6),
                     readBin(file.path(clean, basename(output[i])), "raw", 1e6))
  }
})

test_that("two sessions converting into one folder never remove each other's files", {
  skip_without_children()
  folder <- withr::local_tempdir()
  slow <- fixture("conv-large-ascii-1024.dbc")
  slow_output <- file.path(folder, "conv-large-ascii-1024.parquet")
  # What a killed run left, under a lock no one holds; and a file of the
  # same form of name but no lock, which is not known to be ours.
  dead <- file.path(folder, c(".gone.parquet-dead1.lock", ".gone.parquet-dead1.part",
                              ".gone.parquet-dead1_ab12.dbf.part"))
  stray <- file.path(folder, ".stray.parquet-a1.part")
  file.create(c(dead, stray))
  child <- start_converting(slow, folder, pause = 0.02)
  wait_until(function() any(endsWith(temporaries(slow_output), ".part")),
             "the other session to write")
  # Its lock and its Parquet file stay until it ends; its cut files come
  # and go.
  lock <- temporaries(slow_output)
  lock <- lock[endsWith(lock, ".lock")]
  writing <- c(lock, sub("lock$", "part", lock))
  # This session converts into the same folder while the other writes.
  expect_identical(messages_of(out <- dbc_to_parquet(fixture("read-types.dbc"), folder)),
                   tally(1, 0))
  expect_false(file.exists(child$end))
  expect_true(all(file.exists(file.path(folder, writing))))
  expect_false(any(file.exists(dead)))
  wait_until(function() file.exists(child$end), "the other session to finish")
  expect_identical(read_back(slow_output), read_dbc(slow))
  expect_identical(read_back(out), read_dbc(fixture("read-types.dbc")))
  expect_identical(listing(folder), sort(c(basename(c(slow_output, out)), basename(stray))))
})
