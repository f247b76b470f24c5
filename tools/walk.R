# The walk of one call through the package's R files: every function of
# the namespace traced, the file of each one called taken from its source
# reference (or, for a package installed without them, from the sources in
# R/ of the folder this runs in), and the files entered in the order of the
# calls.  Prints the functions called, the files entered, the returns to a
# file the walk had left, and the walk itself.  Run from the package's
# root, with the library to trace first in R_LIBS:
#   Rscript tools/walk.R path/to/FILE.dbc           a plain read_dbc(FILE)
#   Rscript tools/walk.R path/to/FILE.dbc 'dbc_to_parquet(file, tempfile(fileext = ".parquet"))'
args <- commandArgs(trailingOnly = TRUE)
if (!length(args)) stop("usage: Rscript tools/walk.R FILE [CALL]")
file <- args[1L]
call <- str2lang(if (length(args) > 1L) args[2L] else "read_dbc(file)")

ns <- asNamespace("veltrano.mirok")
# The file of each function from the sources here, where the installed
# package kept no source references.
source_files <- list()
for (f in list.files("R", "[.]R$", full.names = TRUE)) {
  for (e in as.list(parse(f, keep.source = FALSE))) {
    if (is.call(e) && as.character(e[[1L]]) %in% c("<-", "=") && is.name(e[[2L]])) {
      source_files[[as.character(e[[2L]])]] <- sub("[.]R$", "", basename(f))
    }
  }
}
file_of <- function(name) {
  src <- utils::getSrcFilename(get(name, envir = ns), full.names = FALSE)
  if (length(src) && nzchar(src)) sub("[.]R$", "", basename(src)) else source_files[[name]] %||% "?"
}
`%||%` <- function(x, y) if (is.null(x)) y else x

called <- character()
log_call <- function(name) called[[length(called) + 1L]] <<- name
names <- Filter(function(n) is.function(get(n, envir = ns)), ls(ns, all.names = TRUE))
quiet <- function(expr) invisible(utils::capture.output(suppressMessages(expr), type = "output"))
for (n in names) {
  quiet(trace(n, tracer = as.call(list(log_call, n)), where = ns, print = FALSE))
}
env <- list2env(list(file = file), parent = ns)
result <- withCallingHandlers(eval(call, env), warning = function(w) invokeRestart("muffleWarning"))
for (n in names) quiet(untrace(n, where = ns))

# The root's own file is where the walk starts, not a file it enters.
called <- called[-1L]
# Each function counted where it is first called: a loop over the chunks
# of a table walks the same steps again, and each time would count.
called <- unique(called)
files <- vapply(called, file_of, "")
steps <- files[c(TRUE, files[-1L] != files[-length(files)])]
returns <- sum(duplicated(steps))
cat(sprintf("functions: %d\nfiles: %d\nreturns: %d\n", length(called),
            length(unique(files)), returns))
cat("walk:", paste(steps, collapse = " > "), "\n")
