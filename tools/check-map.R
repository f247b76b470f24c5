# The map of the code in CONTRIBUTING.md stays true: every function that it
# names as `name()` is defined in R/, or is one that R or an imported
# package provides (named as `pkg::name()`); one placed in a file, as
# `name()` (`R/file.R`) or `name()` in `R/file.R`, is defined in that file.
# Run from the package's root:
#   Rscript tools/check-map.R
map <- readLines("CONTRIBUTING.md", warn = FALSE)
named <- unique(unlist(regmatches(map, gregexpr("`[A-Za-z0-9_.:]+\\(\\)`", map))))
named <- sub("\\(\\)`$", "", sub("^`", "", named))

sources <- list.files("R", "[.]R$", full.names = TRUE)
defined <- lapply(sources, function(f) {
  exprs <- parse(f, keep.source = FALSE)
  vapply(exprs, function(e) {
    if (is.call(e) && as.character(e[[1]]) %in% c("<-", "=") && is.name(e[[2]])) {
      as.character(e[[2]])
    } else {
      NA_character_
    }
  }, "")
})
names(defined) <- sources
placed <- unlist(regmatches(map, gregexpr("`[A-Za-z0-9_.]+\\(\\)`\\s*(\\(|in +)`R/[^`]+`", map)))
misplaced <- placed[!vapply(placed, function(p) {
  name <- sub("^`([^(]+)\\(.*$", "\\1", p)
  file <- sub("^.*`(R/[^`]+)`$", "\\1", p)
  name %in% defined[[file]]
}, NA)]
defined <- unlist(defined)

exists_outside <- function(name) {
  parts <- strsplit(name, "::", fixed = TRUE)[[1]]
  if (length(parts) == 2L) {
    return(requireNamespace(parts[1], quietly = TRUE) &&
             exists(parts[2], envir = asNamespace(parts[1]), inherits = FALSE))
  }
  exists(name, envir = baseenv())
}

missing <- named[!named %in% defined & !vapply(named, exists_outside, NA)]
checks <- length(named) + length(placed)
wrong <- length(missing) + length(misplaced)
cat(sprintf("map: %d passed, %d failed\n", checks - wrong, wrong))
if (length(missing) > 0L) {
  message("CONTRIBUTING.md names functions that do not exist: ",
          paste0(missing, "()", collapse = ", "))
}
if (length(misplaced) > 0L) {
  message("CONTRIBUTING.md places functions in files that do not define them: ",
          paste(misplaced, collapse = "; "))
}
if (wrong > 0L) quit(status = 1L)
