# The map of the code in CONTRIBUTING.md stays true.  Its lines of files,
# "- `R/file.R`: its job", name every R file of R/ once, and each says what
# its file's first line says (the file opens with "# its job").  Every
# function that the map names as `name()` is defined in R/, or is one that
# R or an imported package provides (named as `pkg::name()`); one placed in
# a file, as `name()` (`R/file.R`) or `name()` in `R/file.R`, is defined in
# that file.
# Run from the package's root:
#   Rscript tools/check-map.R
map <- readLines("CONTRIBUTING.md", warn = FALSE)
sources <- list.files("R", "[.]R$", full.names = TRUE)

# The files: each once in the map, its line its first line.
form <- "^- `(R/[^`]+)`: (.*)$"
lines <- grep(form, map, value = TRUE)
mapped <- sub(form, "\\1", lines)
said <- sub(form, "\\2", lines)
opening <- vapply(sources, function(f) readLines(f, n = 1L, warn = FALSE)[1L], "")
unmapped <- setdiff(sources, mapped)
twice <- unique(mapped[duplicated(mapped)])
gone <- setdiff(mapped, sources)
here <- mapped %in% sources
differs <- mapped[here][paste("#", said[here]) != opening[mapped[here]]]

# The functions it names.
named <- unique(unlist(regmatches(map, gregexpr("`[A-Za-z0-9_.:]+\\(\\)`", map))))
named <- sub("\\(\\)`$", "", sub("^`", "", named))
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

checks <- length(sources) + length(gone) + length(named) + length(placed)
wrong <- length(unmapped) + length(twice) + length(gone) + length(differs) + length(missing) +
  length(misplaced)
cat(sprintf("map: %d passed, %d failed\n", checks - wrong, wrong))
report <- function(what, x) if (length(x)) message(what, paste(x, collapse = ", "))
report("CONTRIBUTING.md has no line for ", unmapped)
report("CONTRIBUTING.md has more than one line for ", twice)
report("CONTRIBUTING.md has a line for a file that does not exist: ", gone)
report("CONTRIBUTING.md says another thing than the first line of ", differs)
report("CONTRIBUTING.md names functions that do not exist: ", paste0(missing, if (length(missing)) "()"))
report("CONTRIBUTING.md places functions in files that do not define them: ", misplaced)
if (wrong > 0L) quit(status = 1L)
