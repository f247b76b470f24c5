# Calls run one way between the files of the read core: among the R files
# that read_dbc(), dbc_to_parquet() and dbc_check() reach (following every
# function a function names, as a call, a value or a string), no two use
# each other. Prints each pair that does and exits with a failure if any.
# Run from the package's root:
#   Rscript tools/check-layers.R
defs <- list()
for (f in list.files("R", "[.]R$", full.names = TRUE)) {
  for (e in as.list(parse(f, keep.source = FALSE))) {
    if (is.call(e) && as.character(e[[1]]) %in% c("<-", "=") && is.name(e[[2]])) {
      defs[[as.character(e[[2]])]] <- list(file = basename(f), expr = e[[3]])
    }
  }
}
known <- names(defs)

uses <- function(x) {
  out <- character()
  walk <- function(e) {
    if (is.call(e) || is.pairlist(e)) {
      for (y in as.list(e)) if (!missing(y)) walk(y)
    } else if (is.name(e)) {
      out <<- c(out, as.character(e))
    } else if (is.character(e) && length(e) == 1L) {
      out <<- c(out, e)
    }
  }
  walk(x)
  intersect(unique(out), known)
}

edges <- do.call(rbind, lapply(known, function(n) {
  u <- setdiff(uses(defs[[n]]$expr), n)
  if (length(u)) data.frame(from = n, to = u)
}))
roots <- c("read_dbc", "dbc_to_parquet", "dbc_check")
seen <- frontier <- intersect(roots, known)
while (length(frontier)) {
  nxt <- setdiff(unique(edges$to[edges$from %in% frontier]), seen)
  seen <- c(seen, nxt)
  frontier <- nxt
}
e <- edges[edges$from %in% seen & edges$to %in% seen, ]
e$a <- vapply(e$from, function(x) defs[[x]]$file, "")
e$b <- vapply(e$to, function(x) defs[[x]]$file, "")
files <- unique(c(e$a, e$b))
e <- unique(e[e$a != e$b, c("a", "b")])
both <- merge(e, e, by.x = c("a", "b"), by.y = c("b", "a"))
both <- both[both$a < both$b, ]
if (nrow(both)) cat(sprintf("  %s <-> %s\n", both$a, both$b), sep = "")
pairs <- length(files) * (length(files) - 1L) / 2L
cat(sprintf("layers: %d passed, %d failed\n", pairs - nrow(both), nrow(both)))
if (nrow(both) > 0L) quit(status = 1L)
