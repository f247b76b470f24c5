# The help pages (man/) and NAMESPACE are what roxygen2 makes of the
# comments beside the code: roxygen2 runs on a copy of the package in a
# temporary folder, and each page of the copy must equal the page here,
# none missing, none left over. Prints the pages that differ and exits with
# a failure if any does. Run from the package's root:
#   Rscript tools/check-man.R
copy <- file.path(tempfile("check-man-"), "pkg")
dir.create(file.path(copy, "man"), recursive = TRUE)
# The sources alone: every page and NAMESPACE made afresh, so that a page
# written by hand, or one whose comments are gone, is found.
invisible(file.copy(c("DESCRIPTION", "R"), copy, recursive = TRUE))
# The R files are sourced, not built: the help needs the functions, not
# the native library.
log <- utils::capture.output(
  made <- tryCatch(roxygen2::roxygenise(copy, load_code = "source"), error = identity),
  type = "message")
if (inherits(made, "error")) {
  message(paste(log, collapse = "\n"))
  stop("roxygen2 failed: ", conditionMessage(made), call. = FALSE)
}

pages <- function(root) {
  c("NAMESPACE", file.path("man", list.files(file.path(root, "man"), "[.]Rd$")))
}
here <- pages(".")
made <- pages(copy)
same <- vapply(intersect(here, made), function(p) {
  identical(readLines(p, warn = FALSE), readLines(file.path(copy, p), warn = FALSE))
}, NA)
differ <- names(same)[!same]
missing <- setdiff(made, here)
extra <- setdiff(here, made)
failed <- length(differ) + length(missing) + length(extra)
cat(sprintf("man: %d passed, %d failed\n", sum(same), failed))
if (length(differ) > 0L) {
  message("not what roxygen2 makes of the sources: ", paste(differ, collapse = ", "))
}
if (length(missing) > 0L) {
  message("roxygen2 makes pages that are not here: ", paste(missing, collapse = ", "))
}
if (length(extra) > 0L) {
  message("pages that roxygen2 does not make (write them as roxygen2 comments): ",
          paste(extra, collapse = ", "))
}
if (failed > 0L) {
  message("run Rscript -e 'roxygen2::roxygenise()' and commit man/ and NAMESPACE")
  quit(status = 1L)
}
