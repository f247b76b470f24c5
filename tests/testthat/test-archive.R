# dbc_to_parquet() into an archive: partition folders from the file names,
# one type per column across the folder.  The fixtures (tools/
# make-archive-fixtures.R) are DATASUS-named files whose fields change
# type from year to year.

archive_fixture <- function(name) fixture(file.path("archive", name))

# Copies of the fixtures `names` in a new scratch folder.
archive_inputs <- function(names, env = parent.frame()) {
  dir <- withr::local_tempdir(.local_envir = env)
  file.copy(archive_fixture(names), dir)
  file.path(dir, names)
}

types_of <- function(path) vapply(read_back(path), function(x) class(x)[1L], "")

convert_quietly <- function(...) {
  said <- messages_of(out <- dbc_to_parquet(...))
  list(output = out, said = said)
}

test_that("an archive's outputs hold what read_dbc() of all the files reads, one type a column", {
  inputs <- archive_inputs(c("DOAC2019.dbc", "DOAC2020.dbc", "DOAC2021.dbc", "DOSE2019.dbc"))
  out <- withr::local_tempdir()
  run <- convert_quietly(inputs, out, partition = c("uf", "year"))
  expect_identical(run$said, "4 files converted, 0 skipped as up to date, 0 failed")
  expect_identical(sub(paste0(out, "/"), "", run$output, fixed = TRUE),
                   c("uf=AC/year=2019/DOAC2019.parquet", "uf=AC/year=2020/DOAC2020.parquet",
                     "uf=AC/year=2021/DOAC2021.parquet", "uf=SE/year=2019/DOSE2019.parquet"))
  # N in one file and C in another: text; D and C: text; whole numbers and
  # fractions: doubles; ten digits past the integers in one file: doubles
  # in all, though only the decoding shows it.
  all <- suppressMessages(read_dbc(inputs, id = "file"))
  for (i in seq_along(inputs)) {
    got <- read_back(run$output[i])
    want <- all[all$file == inputs[i], names(got)]
    rownames(want) <- NULL
    expect_identical(got, want, label = basename(inputs[i]))
  }
  types <- unlist(lapply(run$output, types_of))
  expect_identical(tapply(types, names(types), function(t) length(unique(t))),
                   tapply(types, names(types), function(t) 1L))
  expect_identical(types_of(run$output[1L]),
                   c(CODMUNRES = "character", DTOBITO = "character", IDADE = "character",
                     PESO = "numeric", LINHAA = "character", NUMERODO = "numeric"))
  keys <- veltrano.mirok:::output_provenance(run$output[4L])
  expect_identical(keys[c("types", "partition.uf", "partition.year")],
                   c(types = "archive", partition.uf = "SE", partition.year = "2019"))
  expect_match(keys[["decoded.types"]], "\"CODMUNRES\":\"integer\"", fixed = TRUE)
  expect_match(keys[["column.types"]], "\"CODMUNRES\":\"character\"", fixed = TRUE)
})

test_that("a new input that widens a column converts again the outputs it changes, and only those", {
  inputs <- archive_inputs(c("DOAC2019.dbc", "DOAC2020.dbc", "DOAC2021.dbc"))
  out <- withr::local_tempdir()
  first <- convert_quietly(inputs[1:2], out, partition = "year")
  expect_identical(types_of(first$output[1L])[["PESO"]], "integer")
  stamp <- file.mtime(first$output)
  Sys.sleep(1.1)
  # 2021 weighs in fractions: 2019 is converted again, 2020 has no PESO.
  second <- convert_quietly(inputs, out, partition = "year")
  expect_identical(second$said, paste("2 files converted, 1 skipped as up to date, 0 failed;",
                                      "1 converted again: `PESO` is now double"))
  expect_identical(types_of(second$output[1L])[["PESO"]], "numeric")
  expect_true(file.mtime(second$output[1L]) > stamp[1L])
  expect_identical(file.mtime(second$output[2L]), stamp[2L])
  # What a killed run left in a partition folder goes; nothing is converted.
  left <- file.path(dirname(second$output[1L]),
                    paste0(".DOAC2019.parquet-k1ll", c(".lock", ".part", "_0001.dbf.part")))
  file.create(left)
  third <- convert_quietly(inputs, out, partition = "year")
  expect_identical(third$said, "0 files converted, 3 skipped as up to date, 0 failed")
  expect_false(any(file.exists(left)))
  # A file converted alone still takes the folder's types; an output of
  # the folder that the call cannot mend is named in a warning.
  alone <- withr::local_tempdir()
  convert_quietly(inputs[1L], alone)
  w <- expect_warning(messages_of(dbc_to_parquet(inputs[3L], alone)),
                      class = "veltrano.mirok_warning_archive")
  expect_identical(basename(w$outputs), "DOAC2019.parquet")
  expect_identical(w$columns, list(c(character = "CODMUNRES", numeric = "PESO")))
  expect_match(conditionMessage(w), "DOAC2019.parquet: `CODMUNRES` is now text, `PESO` is now double",
               fixed = TRUE)
})

test_that("partition folders come from the names, by the catalogue's rules", {
  inputs <- archive_inputs(c("RDAC2101.dbc", "DOSE2019.dbc"))
  out <- withr::local_tempdir()
  run <- convert_quietly(inputs[1L], out, partition = c("system", "uf", "year", "month"))
  expect_identical(sub(paste0(out, "/"), "", run$output, fixed = TRUE),
                   "system=SIH-RD/uf=AC/year=2021/month=1/RDAC2101.parquet")
  unknown <- file.path(dirname(inputs[1L]), "notes2019.dbc")
  file.copy(inputs[2L], unknown)
  cases <- list(list(file = unknown, partition = "uf", missing = "uf"),
                list(file = inputs[2L], partition = c("year", "month"), missing = "month"))
  for (case in cases) {
    err <- expect_error(dbc_to_parquet(c(inputs[1L], case$file), out, partition = case$partition),
                        class = "veltrano.mirok_error_partition")
    expect_identical(err$file, case$file)
    expect_identical(err$partition, case$missing)
    expect_match(conditionMessage(err), paste0(case$file, ": its name gives no ", case$missing),
                 fixed = TRUE)
  }
  expect_false(dir.exists(file.path(out, "uf=AC")))
  # on_error = "skip": the others are converted.
  w <- expect_warning(said <- messages_of(
    got <- dbc_to_parquet(c(unknown, inputs[1L]), out, partition = "uf", on_error = "skip")),
    class = "veltrano.mirok_warning_failed")
  expect_identical(said, "1 file converted, 0 skipped as up to date, 1 failed")
  expect_s3_class(w$errors[[1L]], "veltrano.mirok_error_partition")
  expect_identical(is.na(got), c(TRUE, FALSE))
  expect_error(dbc_to_parquet(inputs, out, partition = "state"),
               class = "veltrano.mirok_error_argument")
  expect_error(dbc_to_parquet(inputs, c(out, out), partition = "uf"),
               class = "veltrano.mirok_error_argument")
  expect_error(dbc_to_parquet(inputs, out, types = "own"), class = "veltrano.mirok_error_argument")
})

test_that("types = \"file\" keeps each file's types, \"text\" the text each field stores", {
  inputs <- archive_inputs(c("DOAC2019.dbc", "DOAC2020.dbc", "text-types.dbf"))
  out <- withr::local_tempdir()
  run <- convert_quietly(inputs[1:2], out, types = "file")
  expect_identical(read_back(run$output[1L]), read_dbc(inputs[1L]))
  expect_identical(types_of(run$output[1L])[["CODMUNRES"]], "integer")
  # Asking other types converts again.
  again <- convert_quietly(inputs[1:2], out)
  expect_identical(again$said, "2 files converted, 0 skipped as up to date, 0 failed")
  before <- tools::md5sum(inputs[3L])
  text <- convert_quietly(inputs[c(1L, 3L)], out, types = "text")
  expect_identical(unname(tools::md5sum(inputs[3L])), unname(before))
  expect_identical(read_back(text$output[2L]), data.frame(
    CODE = c("0012", "7", NA), COUNT = c("000000042", "-3", NA), BIG = c("1234567890", "12", NA),
    RATE = c("1.50", "-0.25", NA), RATIO = c("0.125", "2", NA), DAY = c("20240229", "19991231", NA),
    FLAG = c("T", "n", NA)))
  expect_identical(read_back(text$output[1L])$CODMUNRES, c("120040", "120001", NA, "120070"))
})

test_that("the types foreign gives are the types a header promises", {
  files <- c(archive_fixture(c("DOAC2019.dbc", "DOAC2020.dbc", "DOAC2021.dbc", "RDAC2101.dbc",
                               "text-types.dbf")),
             fixture(c("read-types.dbc", "read-other.dbc", "conv-small.dbf")))
  for (file in files) {
    read <- suppressWarnings(read_dbc(file))
    expect_identical(veltrano.mirok:::header_types(file, NULL, "auto"),
                     vapply(read, function(x) class(x)[1L], ""), label = basename(file))
  }
  # Ten digits or more without decimals: integers unless a value does not fit.
  expect_identical(class(read_dbc(archive_fixture("DOSE2019.dbc"))$NUMERODO), "numeric")
})

test_that("the types in a footer read back whatever the column names hold", {
  names <- c("a\"b", "c\\d", "e\u00e9", "f\001g", "plain")
  types <- c("character", "integer", "numeric", "Date", "logical")
  written <- veltrano.mirok:::json_object(names, types)
  expect_identical(veltrano.mirok:::json_object_read(written), stats::setNames(types, names))
})

test_that("daemons write the archive that the session writes", {
  skip_without_daemons()
  inputs <- archive_inputs(c("DOAC2019.dbc", "DOAC2020.dbc", "DOSE2019.dbc"))
  here <- withr::local_tempdir()
  there <- withr::local_tempdir()
  mine <- convert_quietly(inputs, here, partition = c("uf", "year"))$output
  local_daemons(2, .libPaths())
  theirs <- convert_quietly(inputs, there, partition = c("uf", "year"))$output
  expect_identical(substring(theirs, nchar(there) + 1L), substring(mine, nchar(here) + 1L))
  for (i in seq_along(mine)) expect_identical(file_bytes(theirs[i]), file_bytes(mine[i]))
})

test_that("an archive of two systems types each column within each system, with or without a system partition", {
  inputs <- archive_inputs(c("DOAC2021.dbc", "RDAC2102.dbc", "RDAC2101.dbc"))
  unread <- file.path(dirname(inputs[1L]), "admissions.dbc")
  file.copy(inputs[2L], unread)
  sim <- c(CODMUNRES = "character", DTOBITO = "Date", IDADE = "character", PESO = "numeric")
  sih <- c(N_AIH = "character", IDADE = "integer", VAL_TOT = "numeric", DT_INTER = "Date")
  cases <- list(
    list(partition = "system", mixed = character(),
         paths = c("system=SIM-DO/DOAC2021.parquet", "system=SIH-RD/RDAC2102.parquet",
                   "system=SIH-RD/RDAC2101.parquet")),
    list(partition = c("system", "uf", "year"), mixed = character(),
         paths = c("system=SIM-DO/uf=AC/year=2021/DOAC2021.parquet",
                   "system=SIH-RD/uf=AC/year=2021/RDAC2102.parquet",
                   "system=SIH-RD/uf=AC/year=2021/RDAC2101.parquet")),
    # one folder for both: each keeps its types, and a warning says that
    # a query over the folder would mix them
    list(partition = NULL, mixed = "", paths = c("DOAC2021.parquet", "RDAC2102.parquet", "RDAC2101.parquet")),
    list(partition = c("uf", "year"), mixed = "uf=AC/year=2021",
         paths = c("uf=AC/year=2021/DOAC2021.parquet", "uf=AC/year=2021/RDAC2102.parquet",
                   "uf=AC/year=2021/RDAC2101.parquet")))
  for (case in cases) {
    out <- withr::local_tempdir()
    warnings <- list()
    run <- withCallingHandlers(convert_quietly(inputs, out, partition = case$partition),
                               veltrano.mirok_warning_systems = function(w) {
                                 warnings[[length(warnings) + 1L]] <<- w
                                 invokeRestart("muffleWarning")
                               })
    label <- paste(c("partition", case$partition), collapse = " ")
    expect_identical(sub(paste0(out, "/"), "", run$output, fixed = TRUE), case$paths, label = label)
    # SIM's IDADE stays text, SIH's numbers; SIH's whole VAL_TOT takes the
    # doubles of the other SIH file
    expect_identical(types_of(run$output[1L]), sim, label = label)
    expect_identical(types_of(run$output[2L]), sih, label = label)
    expect_identical(read_back(run$output[2L])$IDADE, c(67L, 4L, NA))
    expect_identical(run$said, paste("3 files converted, 0 skipped as up to date, 0 failed;",
                                     "types by system: SIH-RD 2 files, SIM-DO 1 file"), label = label)
    expect_length(warnings, length(case$mixed))
    if (length(case$mixed)) {
      expect_identical(warnings[[1L]]$folders, sub("/$", "", file.path(out, case$mixed)))
      expect_identical(warnings[[1L]]$systems, list(c("SIH-RD", "SIM-DO")))
    }
  }
  # A file whose name no system reads is a group of its own, named
  out <- withr::local_tempdir()
  run <- suppressWarnings(convert_quietly(c(inputs[1L], unread), out))
  expect_identical(types_of(run$output[2L]), c(N_AIH = "character", IDADE = "integer",
                                               VAL_TOT = "integer", DT_INTER = "Date"))
  expect_identical(run$said, paste("2 files converted, 0 skipped as up to date, 0 failed;",
                                   "types by system: SIM-DO 1 file, 1 file of no system (admissions.dbc)"))
  # A later call into the folder types SIH's file with SIH's alone: the
  # file of no system, whose VAL_TOT is whole, is not converted again
  again <- suppressWarnings(convert_quietly(inputs[3L], out))
  expect_identical(again$said, "1 file converted, 0 skipped as up to date, 0 failed")
  expect_identical(types_of(again$output)[["VAL_TOT"]], "numeric")
  expect_identical(types_of(run$output[2L])[["VAL_TOT"]], "integer")
})
