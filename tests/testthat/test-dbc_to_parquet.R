width <- function(file) dbc_info(file)$record_length

# The same DBC file with a header that declares `n` records.
with_records <- function(name, n, env = parent.frame()) {
  path <- scratch_copy(name, env = env)
  bytes <- readBin(path, "raw", file.size(path))
  bytes[5:8] <- writeBin(as.integer(n), raw(), size = 4L, endian = "little")
  writeBin(bytes, path)
  path
}

# What a call gives: its value, its warnings and its error, as text.
outcome <- function(expr) {
  warnings <- character()
  value <- tryCatch(
    withCallingHandlers(expr, warning = function(w) {
      warnings <<- c(warnings, conditionMessage(w))
      invokeRestart("muffleWarning")
    }),
    error = function(e) structure(conditionMessage(e), class = "failed")
  )
  list(value = value, warnings = warnings)
}


# dbc_to_parquet() of one file, read back, beside read_dbc() of it; `...`
# goes to both.
expect_same_as_read_dbc <- function(file, slice_size, ...) {
  out <- tempfile(fileext = ".parquet")
  on.exit(unlink(out))
  got <- outcome({
    dbc_to_parquet(file, out, slice_size = slice_size, ...)
    read_back(out)
  })
  expected <- outcome(read_dbc(file, ...))
  expect_identical(got, expected, label = file)
}

test_that("dbc_to_parquet writes what read_dbc() reads, whatever the slice", {
  slices <- fixture("parquet-slices.dbc")
  # Records per slice: one, two and three put deleted records on the
  # first and last places of slices, and a whole first slice of deleted
  # records; 2.5 records' worth of bytes is two records.
  for (records in c(1, 2, 2.5, 3, 1e6)) {
    expect_same_as_read_dbc(slices, records * width(slices))
  }
  # Per-column encodings found over the whole file; deleted records at both
  # ends; a plain DBF, read where it is.
  for (name in c("read-types.dbc", "read-deleted.dbc", "read-deleted-ends.dbc",
                 "read-empty.dbc", "read-other.dbc", "read-encodings.dbc",
                 "read-types.dbf")) {
    expect_same_as_read_dbc(fixture(name), 2 * width(fixture(name)))
  }
  expect_same_as_read_dbc(slices, 3 * 48, col_select = c("vivo", "LOCAL", "ID"))
  expect_same_as_read_dbc(slices, 3 * 48, col_select = c(6, 2))
  expect_same_as_read_dbc(fixture("read-encodings.dbc"), 100, encoding = "latin1")
  # warnings counted over the slices, given once for the file
  expect_same_as_read_dbc(bad_logical_dbf(), 2 * 52)
  expect_same_as_read_dbc(slices, 2 * 48, encoding = "UTF-8")
  # A body shorter than its header declares, and one longer.
  expect_same_as_read_dbc(with_records("parquet-slices.dbc", 13), 2 * 48)
  expect_same_as_read_dbc(with_records("parquet-slices.dbc", 11), 2 * 48)
})

test_that("each slice is a row group of its own", {
  slices <- fixture("parquet-slices.dbc")
  out <- withr::local_tempfile(fileext = ".parquet")
  dbc_to_parquet(slices, out, slice_size = 2 * width(slices))
  # Records 3-4, 5-6, 7-8, 9-10 and 11-12 less the deleted 5, 8 and 12;
  # 1-2 are all deleted.
  expect_identical(nanoparquet::read_parquet_metadata(out)$row_groups$num_rows,
                   c(2, 1, 1, 2, 1))
})

test_that("slice_size alone decides the slices of a conversion, also in an interactive session", {
  slices <- fixture("parquet-slices.dbc")
  out <- withr::local_tempfile(fileext = ".parquet")
  groups <- function() nanoparquet::read_parquet_metadata(out)$row_groups$num_rows
  # The slices foreign parses, counted.
  parses <- 0
  count <- function() parses <<- parses + 1
  ns <- asNamespace("veltrano.mirok")
  suppressMessages(trace("parse_slice", bquote(.(count)()), where = ns, print = FALSE))
  on.exit(suppressMessages(untrace("parse_slice", where = ns)))
  # An interactive session whose reads would take slices of one record;
  # its bar is never drawn.
  withr::local_options(rlang_interactive = TRUE, cli.progress_show_after = 1e6,
                       veltrano.mirok.slice_bytes = width(slices))
  # slice_size does not make an output out of date: `force` converts again.
  for (interactive in c(FALSE, TRUE)) {
    withr::local_options(rlang_interactive = interactive)
    parses <- 0
    suppressMessages(dbc_to_parquet(slices, out, slice_size = 1e9, force = TRUE))
    expect_identical(c(groups(), parses), c(7, 1), info = interactive)
    parses <- 0
    suppressMessages(dbc_to_parquet(slices, out, slice_size = 6 * width(slices), force = TRUE))
    expect_identical(list(groups(), parses), list(c(3, 4), 2), info = interactive)
  }
})

test_that("outputs go beside the inputs, into a folder, or where they are named", {
  upper <- scratch_copy("read-types.dbc", "TYPES.DBC")
  dotted <- scratch_copy("read-other.dbc", "other.2020.dbc")
  expect_invisible(paths <- dbc_to_parquet(c(upper, dotted), types = "file"))
  expect_identical(paths, file.path(dirname(c(upper, dotted)),
                                    c("TYPES.parquet", "other.2020.parquet")))
  expect_identical(read_back(paths[1]), read_dbc(upper))

  folder <- withr::local_tempdir()
  paths <- dbc_to_parquet(c(upper, dotted), folder, types = "file")
  expect_identical(paths, file.path(folder, c("TYPES.parquet", "other.2020.parquet")))
  expect_identical(read_back(paths[2]), read_dbc(dotted))

  named <- file.path(folder, c("a.parquet", "b.pq"))
  expect_identical(dbc_to_parquet(c(upper, dotted), named, types = "file"), named)
  expect_identical(read_back(named[2]), read_dbc(dotted))
  expect_setequal(list.files(folder, all.files = TRUE, no.. = TRUE),
                  c("a.parquet", "b.pq", "other.2020.parquet", "TYPES.parquet"))
})

test_that("dbc_to_parquet checks its arguments before converting anything", {
  types <- fixture("read-types.dbc")
  folder <- withr::local_tempdir()
  nowhere <- file.path(folder, "nowhere")
  cases <- list(
    list(list(1), "`input` must be a character vector of file paths, not a double vector"),
    list(list(c(types, NA)), "`input` must not contain NA or empty strings"),
    list(list(nowhere), paste("`input` names a file that does not exist:", nowhere)),
    list(list(types, 1), "`output` must be a character vector of file paths, not a double vector"),
    list(list(c(types, types), file.path(folder, c("a", "b", "c"))),
         "`output` must be NULL, one existing folder, or one path for each input: 3 paths for 2 inputs"),
    list(list(types, file.path(nowhere, "a.parquet")),
         paste("`output` names a file in a folder that does not exist:",
               file.path(nowhere, "a.parquet"))),
    list(list(c(types, types), c(folder, file.path(folder, "a"))),
         paste("`output` names a directory, not a file:", folder)),
    list(list(c(types, types), folder),
         paste("`output` names the same file more than once:",
               file.path(folder, "read-types.parquet"))),
    list(list(types, types), paste("`output` names its own input:", types)),
    list(list(types, folder, col_select = TRUE),
         "`col_select` must be NULL, column names or column positions"),
    list(list(types, folder, encoding = 1),
         "`encoding` must be NULL, \"auto\" or a single encoding name such as \"latin1\""),
    list(list(types, folder, slice_size = 0), "`slice_size` must be a single number of bytes, at least 1"),
    list(list(types, folder, slice_size = NA_real_), "`slice_size` must be a single number of bytes, at least 1"),
    list(list(types, folder, on_error = "ignore"), "`on_error` must be \"stop\" or \"skip\"")
  )
  for (case in cases) {
    expect_error(do.call(dbc_to_parquet, case[[1]]), case[[2]], fixed = TRUE)
  }
  expect_length(list.files(folder, all.files = TRUE, no.. = TRUE), 0L)
})

# Three files of which the second fails: its header declares more records
# than its body holds.  Its output already exists, from before.
failing_batch <- function(env = parent.frame()) {
  folder <- withr::local_tempdir(.local_envir = env)
  input <- c(fixture("read-types.dbc"), with_records("parquet-slices.dbc", 20, env),
             fixture("read-other.dbc"))
  output <- file.path(folder, c("types.parquet", "bad.parquet", "other.parquet"))
  writeBin(as.raw(1:10), output[2])
  list(input = input, output = output, folder = folder,
       cause = outcome(read_dbc(input[2]))$value)
}

test_that("a failing file stops the conversion and leaves nothing half-written", {
  batch <- failing_batch()
  expect_s3_class(batch$cause, "failed")
  got <- outcome(dbc_to_parquet(batch$input, batch$output, slice_size = 2 * 48))
  expect_identical(got$value, batch$cause)
  expect_identical(read_back(batch$output[1]), read_dbc(batch$input[1]))
  expect_identical(readBin(batch$output[2], "raw", 100), as.raw(1:10))
  expect_identical(list.files(batch$folder, all.files = TRUE, no.. = TRUE),
                   c("bad.parquet", "types.parquet"))
})

test_that("on_error = \"skip\" converts the rest and lists the failures in one warning", {
  batch <- failing_batch()
  # read-types.dbc has no column LOCAL.
  got <- outcome(dbc_to_parquet(batch$input, batch$output, col_select = "LOCAL",
                                on_error = "skip"))
  expect_identical(got$value, c(NA, NA, batch$output[3]))
  expect_identical(got$warnings, paste0(
    "2 of 3 files were not converted:\n",
    "* ", batch$input[1], ": `col_select` names columns that are not in the data: LOCAL\n",
    "* ", batch$cause
  ))
  expect_identical(read_back(batch$output[3]), read_dbc(batch$input[3], col_select = "LOCAL"))
  expect_identical(readBin(batch$output[2], "raw", 100), as.raw(1:10))
  expect_identical(list.files(batch$folder, all.files = TRUE, no.. = TRUE),
                   c("bad.parquet", "other.parquet"))
})

test_that("daemons write the same files as the session, and fail the same way", {
  skip_if_not_installed("mirai")
  # The daemons load the package as installed: not so under load_all().
  skip_if(length(find.package("veltrano.mirok", .libPaths(), quiet = TRUE)) == 0L)
  input <- c(fixture("parquet-slices.dbc"), fixture("read-deleted.dbc"),
             fixture("read-empty.dbc"))
  here <- withr::local_tempdir()
  there <- withr::local_tempdir()
  batch <- failing_batch()
  dbc_to_parquet(input, here, slice_size = 100)

  # Daemons that find the libraries this session uses.
  local_daemons(2, .libPaths())
  dbc_to_parquet(input, there, slice_size = 100)
  failed <- outcome(dbc_to_parquet(batch$input, batch$output))
  skipped <- outcome(dbc_to_parquet(batch$input, batch$output, on_error = "skip"))

  for (name in list.files(here)) {
    expect_identical(readBin(file.path(there, name), "raw", 1e5),
                     readBin(file.path(here, name), "raw", 1e5))
  }
  expect_identical(list.files(there, all.files = TRUE, no.. = TRUE),
                   c("parquet-slices.parquet", "read-deleted.parquet", "read-empty.parquet"))
  expect_identical(failed$value, batch$cause)
  expect_identical(readBin(batch$output[2], "raw", 100), as.raw(1:10))
  expect_identical(skipped$warnings,
                   paste0("1 of 3 files were not converted:\n* ", batch$cause))
  expect_identical(skipped$value, c(batch$output[1], NA, batch$output[3]))
  expect_identical(list.files(batch$folder, all.files = TRUE, no.. = TRUE),
                   c("bad.parquet", "other.parquet", "types.parquet"))
  # Errors and warnings come from the daemons with their classes.
  expect_identical(class(tryCatch(dbc_to_parquet(batch$input, batch$output), error = identity)),
                   class(tryCatch(read_dbc(batch$input[2]), error = identity)))
  expect_warning(suppressMessages(dbc_to_parquet(batch$input, batch$output, on_error = "skip")),
                 class = "veltrano.mirok_warning_failed")
  expect_warning(suppressMessages(dbc_to_parquet(bad_logical_dbf(), withr::local_tempdir())),
                 class = "veltrano.mirok_warning_logical")
})

# What each daemon of the session is: its process id and its temporary
# folder.
daemon_facts <- function() {
  facts <- mirai::everywhere(list(pid = Sys.getpid(), tmp = tempdir()))[]
  list(pid = vapply(facts, `[[`, 0L, "pid"), tmp = vapply(facts, `[[`, "", "tmp"))
}

# Sends, on a daemon of a profile of its own, a watch that kills with
# SIGKILL the first `n` of the processes `pids` seen holding a temporary
# file of `folder` open, that is daemons in the middle of a file; its value
# is their ids and the outputs they were writing.  The open files are read
# from /proc.
kill_when_busy <- function(pids, folder, n) {
  mirai::mirai({
    deadline <- Sys.time() + 60
    repeat {
      held <- lapply(pids, function(pid) {
        # A file closed after the listing reads as NA.
        links <- Sys.readlink(list.files(file.path("/proc", pid, "fd"), full.names = TRUE))
        links[which(startsWith(links, paste0(folder, "/.")) & endsWith(links, ".part"))]
      })
      busy <- which(lengths(held) > 0L)[seq_len(n)]
      if (!anyNA(busy)) {
        tools::pskill(pids[busy], tools::SIGKILL)
        names <- vapply(held[busy], `[`, "", 1L)
        return(list(pid = pids[busy],
                    output = file.path(folder, sub("^[.](.*)-[^-]*$", "\\1", basename(names)))))
      }
      if (Sys.time() > deadline) return(NULL)
      Sys.sleep(0.02)
    }
  }, pids = pids, folder = normalizePath(folder), n = n, .compute = "killer")
}

# Two files that take seconds when cut into slices of 10 records (at
# slice_size = 500), then three small ones, which wait behind them on two
# daemons.  Outputs go to a new folder.  The inputs are named by absolute
# paths, as daemons are given them and name them.
slow_batch <- function(env = parent.frame()) {
  folder <- withr::local_tempdir(.local_envir = env)
  input <- file.path(normalizePath(test_path("fixtures")),
                     c("conv-large-ascii-1024.dbc", "conv-large-binary-4096.dbc",
                       "parquet-slices.dbc", "read-types.dbc", "read-other.dbc"))
  list(input = input, folder = folder,
       output = file.path(normalizePath(folder), sub("dbc$", "parquet", basename(input))))
}

died <- paste("the worker converting it stopped before it finished",
              "(it may have run out of memory or been killed)")

test_that("a daemon killed in the middle of a file fails that file alone and leaves nothing", {
  skip_without_daemons()
  skip_if_not(dir.exists("/proc/self/fd"), "needs /proc to see which daemon writes a file")
  batch <- slow_batch()
  local_daemons(2, .libPaths())
  daemons <- daemon_facts()
  local_daemons(1, .libPaths(), "killer")
  killer <- kill_when_busy(daemons$pid, batch$folder, 1)
  got <- outcome(dbc_to_parquet(batch$input, batch$folder, slice_size = 500, types = "file",
                                on_error = "skip"))
  killed <- killer[]
  expect_false(is.null(killed))
  lost <- match(killed$output, batch$output)
  expect_identical(got$value, replace(batch$output, lost, NA))
  expect_identical(got$warnings, paste0("1 of 5 files were not converted:\n* ",
                                        batch$input[lost], ": ", died))
  # The other daemon went on with the rest.
  for (i in seq_along(batch$input)[-lost]) {
    expect_identical(read_back(batch$output[i]), read_dbc(batch$input[i]))
  }
  expect_setequal(list.files(batch$folder, all.files = TRUE, no.. = TRUE),
                  basename(batch$output[-lost]))
  expect_length(list.files(daemons$tmp[daemons$pid == killed$pid], all.files = TRUE,
                           no.. = TRUE), 0L)
})

test_that("when every daemon is gone, the files still waiting fail after the grace period", {
  skip_without_daemons()
  skip_if_not(dir.exists("/proc/self/fd"), "needs /proc to see which daemon writes a file")
  batch <- slow_batch()
  local_daemons(2, .libPaths())
  withr::with_options(list(veltrano.mirok.daemon_grace = "soon"), expect_error(
    dbc_to_parquet(batch$input, batch$folder),
    "`options(veltrano.mirok.daemon_grace)` must be a number of seconds, at least 0, not a character vector",
    fixed = TRUE))
  withr::local_options(veltrano.mirok.daemon_grace = 2)
  daemons <- daemon_facts()
  local_daemons(1, .libPaths(), "killer")
  killer <- kill_when_busy(daemons$pid, batch$folder, 2)
  got <- outcome(dbc_to_parquet(batch$input, batch$folder, slice_size = 500,
                                on_error = "skip"))
  expect_setequal(killer[]$output, batch$output[1:2])
  left <- "no worker is left to convert it: every daemon stopped and none connected within 2 seconds"
  expect_identical(got$value, rep(NA_character_, 5))
  expect_identical(got$warnings, paste0("5 of 5 files were not converted:\n",
                                        paste0("* ", batch$input, ": ",
                                               c(died, died, left, left, left),
                                               collapse = "\n")))
  expect_length(list.files(c(batch$folder, daemons$tmp), all.files = TRUE, no.. = TRUE), 0L)
})

test_that("an interrupt of a session converting on daemons leaves nothing behind", {
  skip_without_daemons()
  skip_on_os("windows")
  batch <- slow_batch()
  # The child tells its process id once its daemons are up, and says how
  # the conversion ended; slices of two records make it last.
  child <- start_child(c(
    "mirai::daemons(2)",
    "while (mirai::status()$connections < 2) Sys.sleep(0.05)",
    "tell(as.character(Sys.getpid()), args[1])",
    "ended <- tryCatch({",
    "  veltrano.mirok::dbc_to_parquet(args[-(1:3)], args[3], slice_size = 100)",
    "  'finished'",
    "}, interrupt = function(e) 'interrupted')",
    "tell(ended, args[2])"), c(batch$folder, batch$input[1:2]),
    "the child to start its daemons")
  pid <- child$pid
  end_file <- child$end
  wait_until(function() length(list.files(batch$folder, "[.]part$", all.files = TRUE)) > 0L,
             "a conversion to start")
  tools::pskill(pid, tools::SIGINT)
  wait_until(function() file.exists(end_file), "the child to end")
  expect_identical(readLines(end_file), "interrupted")
  expect_length(list.files(batch$folder, all.files = TRUE, no.. = TRUE), 0L)
})


test_that("an interrupt just as a writer takes a lock leaves no lock behind", {
  skip_on_os("windows")
  input <- normalizePath(fixture("read-types.dbc"))
  # The interrupt comes as the lock is taken, before the writer holds it:
  # that of the output (inside claim_output(), as filelock returns), then
  # that of the temporary files' stem.  A cancelled task on a daemon is
  # interrupted so; a lock file left there is held by the daemon until its
  # next collection of garbage, and its session cannot remove it.
  cases <- list(list(fun = "lock", where = asNamespace("filelock")),
                list(fun = "claim_temps", where = asNamespace("veltrano.mirok")))
  for (case in cases) {
    folder <- withr::local_tempdir()
    once <- new.env()
    once$left <- 1L
    trace(case$fun, exit = bquote(if (.(once)$left > 0L) {
      assign("left", 0L, envir = .(once))
      tools::pskill(Sys.getpid(), tools::SIGINT)
      for (i in 1:1e6) i
    }), where = case$where, print = FALSE)
    got <- tryCatch(suppressMessages(dbc_to_parquet(input, folder)),
                    interrupt = function(e) "interrupted", finally = untrace(case$fun, where = case$where))
    expect_identical(got, "interrupted", label = case$fun)
    expect_identical(list.files(folder, all.files = TRUE, no.. = TRUE), character(),
                     label = case$fun)
  }
})


test_that("an interrupt that comes again while the writer cleans up still leaves nothing behind", {
  skip_on_os("windows")
  input <- normalizePath(fixture("parquet-slices.dbc"))
  # A cancelled task on a daemon is at times interrupted twice: the second
  # interrupt lands in the cleanup that the first one runs, here as the
  # writer lets go of its temporary files, then of its output's lock.
  for (fun in c("release_temps", "release_output")) {
    folder <- withr::local_tempdir()
    interrupts <- new.env()
    interrupts$left <- 2L
    again <- bquote(if (.(interrupts)$left > 0L) {
      assign("left", .(interrupts)$left - 1L, envir = .(interrupts))
      tools::pskill(Sys.getpid(), tools::SIGINT)
      for (i in 1:1e6) i
    })
    where <- asNamespace("veltrano.mirok")
    for (f in c("parquet_add", fun)) suppressMessages(trace(f, again, where = where, print = FALSE))
    got <- tryCatch(suppressMessages(dbc_to_parquet(input, folder, slice_size = 2)),
                    interrupt = function(e) "interrupted",
                    finally = for (f in c("parquet_add", fun)) suppressMessages(untrace(f, where = where)))
    expect_identical(got, "interrupted", label = fun)
    expect_identical(interrupts$left, 0L, label = fun)
    expect_identical(list.files(folder, all.files = TRUE, no.. = TRUE), character(), label = fun)
  }
})


test_that("two sessions converting one folder at once convert each file once between them", {
  skip_on_os("windows")
  batch <- slow_batch()
  input <- c(batch$input, normalizePath(fixture(c("read-deleted.dbc", "read-deleted-ends.dbc",
                                                  "read-encodings.dbc"))))
  marks <- file.path(withr::local_tempdir(), c("a", "b"))
  # Each child, once it has chosen the files to convert, none of them up to
  # date, waits until the other has too: both then convert at once.  It
  # tells the tally of its call.
  body <- c(
    "trace('run_files', bquote({",
    "  .(tell)('ready', .(args[4]))",
    "  while (!all(file.exists(.(args[4:5])))) Sys.sleep(0.02)",
    "}), where = asNamespace('veltrano.mirok'), print = FALSE)",
    "tell(as.character(Sys.getpid()), args[1])",
    "said <- character()",
    "withCallingHandlers(veltrano.mirok::dbc_to_parquet(args[-(1:5)], args[3], slice_size = 200),",
    "  message = function(m) said <<- c(said, conditionMessage(m)))",
    "tell(said, args[2])")
  children <- list(start_child(body, c(batch$folder, marks, input), "the first child to start"),
                   start_child(body, c(batch$folder, rev(marks), input), "the second child to start"))
  tallies <- lapply(children, function(child) {
    wait_until(function() file.exists(child$end), "a child to end")
    said <- grep("converted", readLines(child$end), value = TRUE)
    words <- "([0-9]+) files? converted, ([0-9]+) skipped as up to date, ([0-9]+) failed"
    as.integer(regmatches(said, regexec(words, said))[[1]][-1])
  })
  expect_identical(vapply(tallies, sum, 0L), rep(length(input), 2L))
  expect_identical(sum(vapply(tallies, `[`, 0L, 1L)), length(input))
  expect_identical(sum(vapply(tallies, `[`, 0L, 3L)), 0L)
  # The outputs, and nothing else, as one session alone makes them.
  alone <- suppressMessages(dbc_to_parquet(input, withr::local_tempdir(), slice_size = 200))
  expect_setequal(list.files(batch$folder, all.files = TRUE, no.. = TRUE), basename(alone))
  for (i in seq_along(input)) {
    expect_identical(read_back(file.path(batch$folder, basename(alone[i]))), read_back(alone[i]),
                     label = basename(input[i]))
  }
})

test_that("a writer leaves alone an output that another process holds, or wrote since its session looked", {
  skip_on_os("windows")
  input <- normalizePath(fixture("read-types.dbc"))
  out <- file.path(normalizePath(withr::local_tempdir()), "types.parquet")
  convert <- function(seen = NULL) {
    convert_file(input, out, NULL, "auto", 16e6, TRUE, call_options(), seen = seen)
  }
  absent <- stats::setNames("", out)
  made <- convert(absent)
  expect_null(made$error)
  expect_identical(made$value, file.size(out))
  before <- output_state(out)
  # Seen absent, now there: another session made it.
  expect_identical(convert(absent)[c("value", "busy")], list(value = NULL, busy = TRUE))
  expect_identical(output_state(out), before)
  # Held by a process that then dies: waited for, its lock file removed.
  child <- start_child(c("held <- filelock::lock(args[3])", "tell(as.character(Sys.getpid()), args[1])",
                         "Sys.sleep(120)"), output_lock(out), "the child to lock the output")
  expect_true(convert(stats::setNames(before, out))$busy)
  tools::pskill(child$pid, tools::SIGKILL)
  wait_output(out)
  expect_false(file.exists(output_lock(out)))
  expect_null(convert(stats::setNames(before, out))$busy)
  expect_identical(list.files(dirname(out), all.files = TRUE, no.. = TRUE), "types.parquet")
})

# The tally of a call.
tally_of <- function(converted, skipped, failed = 0) {
  sprintf("%d file%s converted, %d skipped as up to date, %d failed", converted,
          if (converted == 1) "" else "s", skipped, failed)
}

test_that("daemons in another working folder get absolute paths, and write where the session looks", {
  skip_without_daemons()
  here <- withr::local_tempdir()
  there <- withr::local_tempdir()
  # A folder "pq" on the daemon's side too: outputs resolved against its
  # working folder would be lost to this session.
  for (side in c(here, there)) dir.create(file.path(side, "pq"))
  input <- c("read-types.dbc", "read-other.dbc")
  file.copy(fixture(input), here)
  url <- listen_daemons()
  start_daemon(url, wd = there)
  withr::local_dir(here)
  expect_identical(messages_of(out <- dbc_to_parquet(input, "pq", types = "file")), tally_of(2, 0))
  expect_identical(out, file.path("pq", c("read-types.parquet", "read-other.parquet")))
  for (i in 1:2) expect_identical(read_back(out[i]), read_dbc(input[i]))
  expect_length(list.files(file.path(there, "pq"), all.files = TRUE, no.. = TRUE), 0L)
  checked <- dbc_check(input)
  expect_identical(checked$file, input)
  expect_identical(checked$intact, c(TRUE, NA))
})

test_that("an output or an input that a worker and this session do not see alike fails in words", {
  folder <- withr::local_tempdir()
  input <- normalizePath(fixture("read-types.dbc"))
  output <- file.path(folder, "types.parquet")
  shared <- "daemons on other machines need the same paths (a shared file system)"
  # What a worker reports written, looked for here: missing, or of another
  # size, it is not the worker's output.
  for (size in c(NA, 3)) {
    if (!is.na(size)) writeBin(raw(size), output)
    got <- proven(list(error = NULL, warnings = list(), value = 100), input, output)
    expect_s3_class(got$error, "veltrano.mirok_error_unseen")
    expect_identical(conditionMessage(got$error), paste0(
      input, ": a worker wrote ", output, " where this session cannot see it: ", shared))
  }
  expect_null(proven(list(error = NULL, value = 3), input, output)$error)
  # A worker that does not see an input: dbc_check() says nothing of the file.
  for (case in list(list(file.path(folder, "nowhere.dbc"), "no such file there"),
                    list(input, "454 bytes there, not 455"))) {
    error <- run_task(check_file, case[[1]], NA, 455, list())$error
    expect_identical(worker_row(error), list(
      intact = NA, problem = "not seen by the worker",
      message = paste0(case[[1]], ": the worker cannot see it as this session does (",
                       case[[2]], "): ", shared)))
  }
})

test_that("a daemon that cannot load the package is named in one warning and gets no files", {
  skip_without_daemons()
  libs <- libs_without_package()
  input <- normalizePath(fixture(c("read-types.dbc", "read-other.dbc", "read-deleted.dbc",
                                   "parquet-slices.dbc")))
  folder <- withr::local_tempdir()
  url <- listen_daemons()
  pid <- start_daemon(url, libs)
  # The daemon quotes the name as its own locale does.
  unfit <- sprintf(paste("the daemon on %s, process %d: it cannot load veltrano.mirok",
                         "(there is no package called 'veltrano.mirok')"),
                   Sys.info()[["nodename"]], pid)
  quotes <- function(text) gsub("[\u2018\u2019]", "'", text)
  # Alone, it leaves no daemon to work: the call fails in words.
  error <- expect_error(dbc_check(input), class = "veltrano.mirok_error_daemons")
  expect_identical(quotes(conditionMessage(error)), paste0(
    "no daemon can check these files:\n* ", unfit, "\n",
    "Daemons need veltrano.mirok ", packageVersion("veltrano.mirok"), " and the same paths ",
    "as this session (on other machines, a shared file system); mirai::daemons(0) runs the ",
    "files in this session"))
  start_daemon(url)
  got <- outcome(messages_of(out <- dbc_to_parquet(input, folder, types = "file")))
  expect_identical(got$value, tally_of(4, 0))
  expect_identical(quotes(got$warnings),
                   paste0("1 of 2 daemons get no files, as they cannot convert them:\n* ", unfit))
  for (i in seq_along(input)) expect_identical(read_back(out[i]), read_dbc(input[i]))
})

test_that("a daemon that writes where this session cannot see gets no files: an error, not success", {
  skip_without_daemons()
  skip_without_mounts()
  folder <- withr::local_tempdir()
  input <- normalizePath(fixture(c("read-types.dbc", "read-other.dbc")))
  url <- listen_daemons()
  # The daemon has a folder of that name, empty, of its own.
  pid <- start_daemon(url, cover = folder)
  unfit <- sprintf(paste("the daemon on %s, process %d: what it writes into %s does not reach",
                         "this session (a folder of that name on its own machine or mount)"),
                   Sys.info()[["nodename"]], pid, folder)
  error <- expect_error(dbc_to_parquet(input, folder), class = "veltrano.mirok_error_daemons")
  expect_true(startsWith(conditionMessage(error),
                         paste0("no daemon can convert these files:\n* ", unfit, "\n")))
  expect_length(list.files(folder, all.files = TRUE, no.. = TRUE), 0L)
  # Beside a daemon that sees the folder, it is left out.
  start_daemon(url)
  got <- outcome(suppressMessages(out <- dbc_to_parquet(input, folder, types = "file")))
  expect_identical(got$warnings,
                   paste0("1 of 2 daemons get no files, as they cannot convert them:\n* ", unfit))
  for (i in seq_along(input)) expect_identical(read_back(out[i]), read_dbc(input[i]))
  expect_setequal(list.files(folder, all.files = TRUE, no.. = TRUE), basename(out))
})

test_that("daemons set that never connect end the call in words after the grace period", {
  skip_without_daemons()
  url <- listen_daemons()
  withr::local_options(veltrano.mirok.daemon_grace = 0.2)
  error <- expect_error(dbc_check(fixture("read-types.dbc")), class = "veltrano.mirok_error_daemons")
  expect_identical(conditionMessage(error), paste0(
    "mirai daemons are set, but none connected within 0.2 seconds, so no file was checked: ",
    "check that the daemons were launched and that they reach ", url, " (mirai::status() ",
    "shows the connections); options(veltrano.mirok.daemon_grace) sets a longer wait for ",
    "daemons that start late, and mirai::daemons(0) runs the files in this session"))
})

test_that("on_error = \"stop\" stops at the first failure known and cancels the files queued", {
  skip_without_daemons()
  batch <- slow_batch()
  # A file that fails at once, the second largest: the second daemon takes
  # it while the first converts the first file, slowly (22 slices of a
  # fifth of a second each).
  bad <- with_records("conv-large-binary-4096.dbc", 300)
  cause <- outcome(read_dbc(bad))$value
  input <- c(batch$input[1], bad, batch$input[3:5])
  local_daemons(2, .libPaths())
  mirai::everywhere(trace("parquet_add", quote(Sys.sleep(0.2)), print = FALSE,
                          where = asNamespace("veltrano.mirok")))[]
  got <- outcome(suppressMessages(dbc_to_parquet(input, batch$folder, slice_size = 500,
                                                 types = "file")))
  expect_identical(got$value, cause)
  # The first file was cancelled in the middle; whatever finished is whole.
  done <- list.files(batch$folder, all.files = TRUE, no.. = TRUE)
  expect_false(file.exists(batch$output[1]))
  expect_true(all(done %in% basename(batch$output[3:5])))
  mirai::everywhere(untrace("parquet_add", where = asNamespace("veltrano.mirok")))[]
  expect_identical(messages_of(dbc_to_parquet(input[-2], batch$folder, slice_size = 500,
                                               types = "file")),
                   tally_of(4 - length(done), length(done)))
  for (i in c(1, 3:5)) expect_identical(read_back(batch$output[i]), read_dbc(batch$input[i]))
})

test_that("encoding = NULL writes the bytes of the text as they are, in binary columns", {
  input <- fixture("read-encodings.dbc")
  out <- withr::local_tempfile(fileext = ".parquet")
  suppressMessages(dbc_to_parquet(input, out, encoding = NULL, slice_size = 100, types = "file"))
  read <- read_dbc(input, encoding = NULL)
  schema <- nanoparquet::read_parquet_schema(out)[-1L, ]
  expect_identical(schema$type, rep("BYTE_ARRAY", 5))
  # No string annotation: the bytes are not said to be UTF-8.
  expect_true(all(is.na(schema$converted_type)))
  back <- nanoparquet::read_parquet(out)
  for (j in seq_along(read)) {
    bytes <- lapply(read[[j]], function(x) if (is.na(x)) NULL else charToRaw(x))
    expect_identical(unclass(back[[j]])[seq_along(bytes)], bytes, ignore_attr = TRUE,
                     label = names(read)[j])
  }
  # 0xA7, the ordinal of code page 850, stays one byte.
  expect_identical(back$JUSTIFICA[[1]][12], as.raw(0xa7))
})

test_that("names kept as their bytes, not valid in the session's encoding, match whatever their case", {
  input <- fixture("read-encodings.dbc")
  read <- read_dbc(input, encoding = NULL)
  # DESCRIÇÃO in code page 850.
  expect_false(validEnc(names(read)[5]))
  expect_identical(read_dbc(c(input, input), encoding = NULL), rbind(read, read))
  expect_identical(read_dbc(input, encoding = NULL, col_select = c("caixa", "codigo")),
                   read[c("CAIXA", "CODIGO")])
  # The archive's types, matched by name, and a rerun that finds the output up to date.
  folder <- withr::local_tempdir()
  expect_identical(messages_of(dbc_to_parquet(input, folder, encoding = NULL)),
                   "1 file converted, 0 skipped as up to date, 0 failed")
  expect_identical(messages_of(dbc_to_parquet(input, folder, encoding = NULL)),
                   "0 files converted, 1 skipped as up to date, 0 failed")
  back <- nanoparquet::read_parquet(file.path(folder, "read-encodings.parquet"))
  expect_identical(charToRaw(names(back)[5]), charToRaw(names(read)[5]))
})

test_that("an output that is neither a folder nor a Parquet file is refused, and nothing is written", {
  input <- normalizePath(fixture("read-types.dbc"))
  folder <- withr::local_tempdir()
  withr::local_dir(folder)
  writeBin(as.raw(1:3), "old-output")
  for (output in c("SIM-parquet", file.path(folder, "SIM-parquet"), "old-output")) {
    error <- expect_error(dbc_to_parquet(input, output), class = "veltrano.mirok_error_argument")
    expect_identical(conditionMessage(error), paste0(
      "`output` is neither an existing folder nor the name of a Parquet file (ending in ",
      ".parquet): ", output, "; make the folder first (dir.create()), or end the name in .parquet"))
  }
  expect_identical(list.files(folder, all.files = TRUE, no.. = TRUE), "old-output")
  # Once the folder is there, the output goes into it.
  dir.create("SIM-parquet")
  expect_identical(suppressMessages(dbc_to_parquet(input, "SIM-parquet")),
                   file.path("SIM-parquet", "read-types.parquet"))
})

test_that("a daemon gives the held warnings of a file once, counted over its slices", {
  skip_without_daemons()
  input <- normalizePath(fixture("read-overflow.dbc"))
  convert <- function() {
    out <- withr::local_tempfile(fileext = ".parquet")
    warnings <- list()
    withCallingHandlers(suppressMessages(dbc_to_parquet(input, out, slice_size = 1)),
                        warning = function(w) {
                          warnings[[length(warnings) + 1L]] <<-
                            c(w[c("message", "column", "values")], class = class(w)[1L])
                          invokeRestart("muffleWarning")
                        })
    warnings
  }
  here <- convert()
  expect_identical(vapply(here, `[[`, "", "column"), c("IDADE", "PESO"))
  expect_identical(vapply(here, `[[`, "", "class"), rep("veltrano.mirok_warning_overflow", 2))
  local_daemons(1, .libPaths())
  expect_identical(convert(), here)
})
