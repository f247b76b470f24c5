# Calls run one way between the R files: no group of files reaches each
# other through calls, over every file of R/.  A file uses another when one
# of its functions names one defined there, as a call or as a value
# (lapply(x, f), `fun = f`); a name in a string does not count, nor one
# that the function binds itself (an argument, a local variable or
# function) or that follows `$` or `@`.  The groups are the strongly
# connected parts of that graph, found however long their cycles; each is
# printed with one cycle through it.  One check per file: it is in no
# group.  Exits with a failure if any.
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

# The names that `x` binds itself: the arguments of every function in it,
# and the targets of its assignments.
bound <- function(x) {
  out <- character()
  walk <- function(e) {
    if (!is.call(e)) return()
    head <- e[[1L]]
    if (identical(head, quote(`function`))) out <<- c(out, names(e[[2L]]))
    if (is.name(head) && as.character(head) %in% c("<-", "=", "<<-") && is.name(e[[2L]])) {
      out <<- c(out, as.character(e[[2L]]))
    }
    for (y in as.list(e)) if (!missing(y) && is.call(y)) walk(y)
    if (identical(head, quote(`function`))) {
      for (d in as.list(e[[2L]])) if (!missing(d) && is.call(d)) walk(d)
    }
  }
  walk(x)
  unique(out)
}

# The package's names that `x` uses.
uses <- function(x) {
  out <- character()
  walk <- function(e) {
    if (is.call(e)) {
      head <- e[[1L]]
      parts <- as.list(e)
      if (is.name(head) && as.character(head) %in% c("$", "@")) parts <- parts[-3L]
      for (y in parts) if (!missing(y)) walk(y)
    } else if (is.pairlist(e)) {
      for (y in as.list(e)) if (!missing(y)) walk(y)
    } else if (is.name(e)) {
      out <<- c(out, as.character(e))
    }
  }
  walk(x)
  setdiff(intersect(unique(out), known), bound(x))
}

arrows <- do.call(rbind, lapply(known, function(n) {
  u <- setdiff(uses(defs[[n]]$expr), n)
  if (length(u)) data.frame(from = n, to = u, stringsAsFactors = FALSE)
}))
arrows$a <- vapply(arrows$from, function(x) defs[[x]]$file, "")
arrows$b <- vapply(arrows$to, function(x) defs[[x]]$file, "")
arrows <- arrows[arrows$a != arrows$b, ]
next_files <- split(arrows$b, arrows$a)

# The files that `start` reaches, itself included.
reach <- function(start) {
  seen <- start
  frontier <- start
  while (length(frontier)) {
    found <- setdiff(unique(unlist(next_files[frontier])), seen)
    seen <- c(seen, found)
    frontier <- found
  }
  seen
}
files <- sort(unique(vapply(defs, `[[`, "", "file")))
reached <- stats::setNames(lapply(files, reach), files)
groups <- unique(lapply(files, function(f) {
  sort(Filter(function(g) f %in% reached[[g]], reached[[f]]))
}))
groups <- groups[lengths(groups) > 1L]

# One cycle through a group, from its first file, as the functions that
# make each step: the shortest way back, by a search across the group.
cycle_of <- function(group) {
  inside <- arrows[arrows$a %in% group & arrows$b %in% group, ]
  start <- group[1L]
  came <- stats::setNames(rep(NA_character_, length(group)), group)
  frontier <- start
  repeat {
    step <- inside[inside$a %in% frontier & is.na(came[inside$b]), ]
    step <- step[!duplicated(step$b), ]
    came[step$b] <- step$a
    if (start %in% step$b || !nrow(step)) break
    frontier <- step$b
  }
  path <- start
  repeat {
    before <- came[[path[1L]]]
    path <- c(before, path)
    if (before == start) break
  }
  steps <- vapply(seq_len(length(path) - 1L), function(i) {
    a <- inside[inside$a == path[i] & inside$b == path[i + 1L], ][1L, ]
    sprintf("%s (%s -> %s)", path[i + 1L], a$from, a$to)
  }, "")
  paste(c(start, steps), collapse = " > ")
}
for (g in groups) {
  cat(sprintf("  files that reach each other: %s\n    %s\n", paste(g, collapse = " "), cycle_of(g)))
}
looped <- length(unique(unlist(groups)))
cat(sprintf("layers: %d passed, %d failed\n", length(files) - looped, looped))
if (looped > 0L) quit(status = 1L)
