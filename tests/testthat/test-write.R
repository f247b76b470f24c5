test_that("a write that fails is an error naming the file and the cause, whenever it fails", {
  skip_if_not(file.exists("/dev/full"), "no /dev/full on this system")
  # /dev/full refuses every write with "no space left": a small write fails
  # only when the connection is closed, a large one at once, and the
  # Parquet writer fails like the others.
  cases <- list(
    small = function(w) writer_write(w, as.raw(1:10)),
    large = function(w) writer_write(w, raw(2^20)),
    patched = function(w) writer_patch(writer_write(w, raw(8)), 2, as.raw(1))
  )
  for (name in names(cases)) {
    w <- writer_open("/dev/full")
    err <- expect_error({
      cases[[name]](w)
      writer_close(w)
    }, class = "veltrano.mirok_error_write")
    writer_abandon(w)
    expect_identical(conditionMessage(err), "could not write /dev/full: the disk is full",
                     label = name)
  }
  out <- parquet_begin("/dev/full", what = "out.parquet")
  err <- expect_error({
    parquet_add(out, data.frame(x = 1:10))
    parquet_end(out)
  }, class = "veltrano.mirok_error_write")
  parquet_abandon(out)
  expect_identical(conditionMessage(err), "could not write out.parquet: the disk is full")
  expect_identical(err$reason, "the disk is full")
})

# Fills the disk of `dir`, less `free` bytes, with a file named filler.
fill_disk <- function(dir, free = 0) {
  gap <- file.path(dir, "gap")
  if (free > 0) writeBin(raw(free), gap)
  system2("dd", c("if=/dev/zero", paste0("of=", shQuote(file.path(dir, "filler"))), "bs=4k"),
          stdout = FALSE, stderr = FALSE)
  unlink(gap)
}

test_that("a full disk fails a read or a conversion, and leaves what was there as it was", {
  disk <- local_small_disk(256)
  old <- as.raw(1:100)
  for (name in c("old.dbf", "old.parquet")) writeBin(old, file.path(disk, name))
  dbf <- file.path(disk, "old.dbf")
  parquet <- file.path(disk, "old.parquet")
  full <- function(what) paste("could not write", what, "the disk is full")
  reading <- function(input) {
    full(sprintf("a temporary file in %s while reading %s:", disk, input))
  }
  cases <- list(
    list(function(f) dbc2dbf(f, dbf), "conv-large-binary-4096.dbc", full(paste0(dbf, ":"))),
    list(function(f) dbc_to_parquet(f, parquet), "read-types.dbc",
         paste0(fixture("read-types.dbc"), ": ", full(paste0(parquet, ":")))),
    # A plain DBF is not decoded: the Parquet writer is what fails.
    list(function(f) dbc_to_parquet(f, parquet), "read-types.dbf",
         paste0(fixture("read-types.dbf"), ": ", full(paste0(parquet, ":")))),
    list(function(f) read_dbc(f), "read-types.dbc", reading(fixture("read-types.dbc"))),
    # The cut file of a plain DBF with deleted records.
    list(function(f) read_dbc(f), "read-deleted-ends.dbf", reading(fixture("read-deleted-ends.dbf")))
  )
  withr::local_options(veltrano.mirok.tmpdir = disk)
  unchanged <- function(label) {
    expect_identical(listing(disk), c("filler", "old.dbf", "old.parquet"), label = label)
    expect_identical(readBin(dbf, "raw", 200), old, label = label)
    expect_identical(readBin(parquet, "raw", 200), old, label = label)
  }
  fill_disk(disk)
  for (case in cases) {
    err <- expect_error(case[[1]](fixture(case[[2]])))
    expect_identical(conditionMessage(err), case[[3]], label = case[[2]])
    unchanged(case[[2]])
  }
  # Room for two blocks: the 11 KB table fails after its first writes.
  unlink(file.path(disk, "filler"))
  fill_disk(disk, 8192)
  err <- expect_error(cases[[1]][[1]](fixture(cases[[1]][[2]])))
  expect_identical(conditionMessage(err), cases[[1]][[3]])
  unchanged("partly full")
})

test_that("a warning that is not the connection's is no write error, and passes on", {
  # A function whose first fetch an interrupt cut short (a daemon's task
  # cancelled as R fetched it) is fetched again by the next task, with R's
  # warning that it restarts: a write step that fetches it writes on.
  ns <- asNamespace("veltrano.mirok")
  real <- get("write_bytes", envir = ns)
  first <- new.env()
  first$fetch <- TRUE
  unlockBinding("write_bytes", ns)
  withr::defer({
    assign("write_bytes", real, envir = ns)
    lockBinding("write_bytes", ns)
  })
  delayedAssign("write_bytes", if (first$fetch) {
    first$fetch <- FALSE
    stop("cut short")
  } else real, assign.env = ns)
  expect_error(get("write_bytes", envir = ns), "cut short")
  input <- fixture("read-types.dbc")
  out <- withr::local_tempfile(fileext = ".parquet")
  warned <- list()
  withCallingHandlers(suppressMessages(dbc_to_parquet(input, out)), warning = function(w) {
    warned[[length(warned) + 1L]] <<- w
    invokeRestart("muffleWarning")
  })
  expect_length(warned, 1L)
  expect_identical(read_back(out), read_dbc(input))
})
