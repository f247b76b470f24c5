# Helpers of the conversion tests (test-dbc_to_parquet.R, test-resume.R).

# A Parquet file as a data frame.  Parquet dates are whole days, which
# nanoparquet reads into integer Dates; read_dbc() gives double ones.
read_back <- function(path) {
  table <- as.data.frame(nanoparquet::read_parquet(path))
  table[] <- lapply(table, function(x) {
    if (inherits(x, "Date")) structure(as.double(x), class = "Date") else x
  })
  table
}

# A copy of a fixture in a new scratch folder, under another name if given.
scratch_copy <- function(name, as = name, env = parent.frame()) {
  dir <- withr::local_tempdir(.local_envir = env)
  path <- file.path(dir, as)
  file.copy(test_path("fixtures", name), path)
  path
}

# The messages of a call, each without its cli symbol and line end.
messages_of <- function(expr) {
  said <- character()
  withCallingHandlers(expr, message = function(m) {
    said <<- c(said, sub("^\\S+ ", "", sub("\n$", "", conditionMessage(m))))
    invokeRestart("muffleMessage")
  })
  said
}
