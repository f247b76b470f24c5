# A conversion applied to codes: each record's code, matched, a factor.
#
# Applying a conversion to codes.  The code of a record is the `width`
# characters of its text from the field's start plus (start - 1), which
# may run across the fields after it.  The work is done on the distinct
# codes, then spread to the records by their index.

# The span of a variable's code in the record: from and to, character
# positions in the record's fields (the deletion flag left out), and the
# fields it covers.  `fields` is a header's field table.
code_span <- function(fields, entry, conv, file) {
  at <- match(toupper(entry$field), toupper(fields$name))
  if (is.na(at)) {
    abort_tabwin("field", file, sprintf("has no field %s, which the variable \"%s\" reads",
                                        entry$field, entry$label),
                 field = entry$field, variable = entry$label)
  }
  ends <- cumsum(fields$length)
  starts <- ends - fields$length + 1L
  from <- starts[at] + entry$start - 1L
  to <- from + conv$width - 1L
  if (to > ends[length(ends)] || entry$start < 1L) {
    abort_tabwin("span", file, sprintf(paste(
      "has records of %d characters, and the variable \"%s\" reads %d from character %d of",
      "%s (%d from the record's start), past their end"),
      ends[length(ends)], entry$label, conv$width, entry$start, fields$name[at], from),
      field = entry$field, variable = entry$label)
  }
  covered <- which(starts <= to & ends >= from)
  list(from = from, to = to, fields = covered, offset = starts[covered])
}

# The level (an index into conv$levels) of each of the distinct codes
# `codes`, NA where no line matches.
match_codes <- function(conv, codes) {
  if (conv$kind == "dbf") {
    return(rev(conv$level)[match(trimws(codes), rev(conv$keys))])
  }
  keys <- if (conv$text) codes else gsub(" ", "0", codes, fixed = TRUE)
  line <- if (conv$bands) band_lines(conv, keys) else winning_lines(conv, keys)
  conv$categories$level[line]
}

# The last line whose codes hold each key.
winning_lines <- function(conv, keys) {
  single <- conv$lo == conv$hi
  win <- rev(conv$line[single])[match(keys, rev(conv$lo[single]))]
  win[is.na(win)] <- 0L
  ranges <- which(!single)
  if (length(ranges) && length(keys)) {
    rank <- key_ranks(c(keys, conv$lo[ranges], conv$hi[ranges]))
    n <- length(keys)
    ord <- order(rank[seq_len(n)])
    sorted <- rank[seq_len(n)][ord]
    lo <- rank[n + seq_along(ranges)]
    hi <- rank[n + length(ranges) + seq_along(ranges)]
    first <- findInterval(lo - 0.5, sorted) + 1L
    last <- findInterval(hi, sorted)
    for (r in which(first <= last)) {
      at <- ord[first[r]:last[r]]
      win[at] <- pmax(win[at], conv$line[ranges[r]])
    }
  }
  win[win == 0L] <- NA_integer_
  win
}

# Bands: a key falls in the first band whose upper limit is not below it.
band_lines <- function(conv, keys) {
  rank <- key_ranks(c(keys, conv$hi))
  n <- length(keys)
  limits <- rank[-seq_len(n)]
  ord <- order(limits)
  at <- findInterval(rank[seq_len(n)] - 0.5, limits[ord]) + 1L
  out <- rep(NA_integer_, n)
  inside <- at <= length(ord)
  out[inside] <- conv$line[ord[at[inside]]]
  out
}

# Ranks of keys compared byte by byte, whatever the locale's collation.
key_ranks <- function(keys) {
  u <- unique(keys)
  match(keys, u[order(u, method = "radix")])
}

# The factor of a variable from the codes of the records: `index` gives
# each record's code among the distinct `codes`.  Codes that no line
# matches are NA, counted in one warning.
label_factor <- function(conv, index, codes, entry, column, file) {
  level <- match_codes(conv, codes)
  lost <- which(is.na(level))
  if (length(lost)) {
    counts <- tabulate(index, length(codes))[lost]
    unmatched <- codes[lost][counts > 0L]
    records <- sum(counts)
    if (records > 0L) {
      shown <- paste0("\"", utils::head(unmatched, 5L), "\"", collapse = ", ")
      warn("tabwin_unmatched", sprintf(
        "%s: %d records have codes of \"%s\" that %s does not match (%d distinct: %s%s); their %s is NA",
        file, records, entry$label, conv$file, length(unmatched), shown,
        if (length(unmatched) > 5L) ", ..." else "", column),
        file = file, variable = entry$label, column = column, records = records,
        codes = unmatched)
    }
  }
  structure(level[index], levels = conv$levels, class = "factor")
}
