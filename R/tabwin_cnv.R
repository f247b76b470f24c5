# Conversion files (.CNV) of a TabWin package: codes to categories.
#
# A header line gives the number of categories and the width of the
# codes, then flags: L (codes compared as text) and F (the codes are the
# upper limits of bands).  A leading N marks the wide layout; blank lines
# and comments (;) may stand before the header.  Each line after it holds,
# in fixed columns, a parent category (the line of a subtotal's child),
# the category's number (its place in the display), its label and, from
# the last column on, its codes:
#
#   layout   parent   number   label     codes
#   common   1-3      4-7      10-59     61-
#   wide     1-4      5-9      12-111    113-
#
# Codes are items separated by commas: a code, a range lo-hi, or a run of
# spaces, the blank code.  A trailing comma, and the spaces after it, add
# nothing; an item of dashes alone (----) marks a subtotal's heading line,
# which has no codes of its own.  Where two lines match one code, the
# later wins.
#
# read_cnv() gives the conversion as a list:
#   kind       "cnv"
#   file       the path it was read from
#   width      the width of the codes
#   text       TRUE under L: codes compared as text
#   bands      TRUE under F
#   levels     the labels of the categories, in the order of their numbers
#   categories a data frame, one row per line: number, parent, label, and
#              level (the line's place in `levels`)
#   lo, hi     the keys of the codes, item by item (lo == hi for a single
#              code), and `line`, the line of each item, as keys compare
#              (cnv_key())

cnv_layouts <- list(
  common = list(parent = c(1L, 3L), number = c(4L, 7L), label = c(10L, 59L), codes = 61L),
  wide = list(parent = c(1L, 4L), number = c(5L, 9L), label = c(12L, 111L), codes = 113L)
)

read_cnv <- function(path, name = basename(path)) {
  lines <- read_latin1_lines(path)
  body <- which(!is_blank_or_comment(lines))
  if (!length(body)) {
    abort_tabwin("header", name, "has no header line", line = NA_character_)
  }
  header <- cnv_header(name, lines[body[1L]], body[1L])
  rows <- body[-1L]
  layout <- cnv_layouts[[if (header$wide) "wide" else "common"]]
  parts <- cnv_columns(name, lines, rows, layout, header)
  items <- cnv_items(name, lines, rows, parts$codes, header)
  categories <- cnv_categories(parts)
  c(list(kind = "cnv", file = name, width = header$width, text = header$text,
         bands = header$bands, levels = categories$levels,
         categories = categories$table),
    items)
}

# The lines of a Latin-1 text file in UTF-8, their line ends (LF or CR
# LF) cut.  Latin-1 has one byte a character: the columns stay in place.
read_latin1_lines <- function(path) {
  bytes <- readBin(path, "raw", file.size(path))
  bytes <- bytes[bytes != as.raw(0x0d) & bytes != as.raw(0x1a)]
  text <- iconv(rawToChar(bytes), "latin1", "UTF-8")
  strsplit(text, "\n", fixed = TRUE)[[1L]]
}

is_blank_or_comment <- function(lines) {
  grepl("^[[:space:]]*$", lines, perl = TRUE) | startsWith(lines, ";")
}

cnv_header <- function(name, line, at) {
  form <- paste0("^[[:space:]]*(N[[:space:]]+)?([0-9]+)[[:space:]]+([0-9]+)",
                 "[[:space:]]*([A-Za-z[:space:]]*)$")
  m <- regmatches(line, regexec(form, line))[[1L]]
  if (!length(m) || as.integer(m[4L]) < 1L) {
    abort_tabwin("header", name, sprintf("has a header that cannot be read, line %d: \"%s\"",
                                         at, line), line = line)
  }
  flags <- strsplit(toupper(gsub("[[:space:]]", "", m[5L])), "")[[1L]]
  list(count = as.integer(m[3L]), width = as.integer(m[4L]), wide = nzchar(m[2L]),
       text = "L" %in% flags, bands = "F" %in% flags)
}

# The fixed columns of the category lines.  Where the column before the
# codes' is not blank, the label is longer than its columns: it runs into
# the blank column, the codes in place right after it (some real files
# have such lines), or further into the codes' columns, the codes then
# starting after the label's last word.  A line that holds no codes where its label
# holds a tab, or a word apart at its end, had its codes shifted into the
# label's columns: it is refused, never read into a level's name.
cnv_columns <- function(name, lines, rows, layout, header) {
  text <- lines[rows]
  cut <- function(range) substr(text, range[1L], range[2L])
  number <- suppressWarnings(as.integer(cut(layout$number)))
  parent <- trimws(cut(layout$parent))
  bad <- is.na(number) | (nzchar(parent) & !grepl("^[0-9]+$", parent, perl = TRUE))
  if (any(bad)) {
    i <- which(bad)[1L]
    abort_tabwin("codes", name, sprintf("has a line whose category number cannot be read, line %d: \"%s\"",
                                        rows[i], text[i]), line = text[i])
  }
  at <- layout$codes
  codes <- substring(text, at)
  label <- cut(layout$label)
  over <- !substr(text, at - 1L, at - 1L) %in% c(" ", "")
  label[over] <- substr(text[over], layout$label[1L], at - 1L)
  over <- over & !starts_with_code(codes, header)
  if (any(over)) {
    tail <- regmatches(codes[over], regexpr("^[^ ]*", codes[over]))
    label[over] <- paste0(label[over], tail)
    codes[over] <- sub("^[^ ]* +", "", codes[over], perl = TRUE)
  }
  lost <- !grepl("[^[:space:]]", codes, perl = TRUE) &
    grepl("\t[^[:space:]]|[^[:space:]][ \t]{2,}[^[:space:]]+[[:space:]]*$", label, perl = TRUE)
  if (any(lost)) {
    i <- which(lost)[1L]
    abort_tabwin("codes", name, sprintf(paste(
      "has a line whose codes cannot be read, line %d: \"%s\" (its codes stand in the label's",
      "columns, shifted or after a tab, not from column %d)"), rows[i], text[i], at), line = text[i])
  }
  list(number = number,
       parent = ifelse(nzchar(parent), suppressWarnings(as.integer(parent)), NA_integer_),
       label = trimws(label, whitespace = "[\\h\\v]"), codes = codes)
}

# TRUE for texts that start with a whole code of the conversion: a first
# item as wide as its codes, and all of the text read as codes.  The texts
# are parsed at once, as parse_codes() parses a conversion's lines.
starts_with_code <- function(text, header) {
  parsed <- parse_codes(text, header$width, header$text)
  # The first item of each text, its lines' items coming in their order.
  first <- match(seq_along(text), parsed$line)
  out <- !is.na(first) & !seq_along(text) %in% parsed$bad
  out[out] <- nchar(parsed$lo[first[out]]) == header$width
  out
}

# One category per number and label, in the order of the numbers (then of
# the lines); lines that share a label share its level.  A number is
# meant to have one label, but real files give some numbers two.
cnv_categories <- function(parts) {
  pair <- paste(parts$number, parts$label, sep = "\r")
  first <- which(!duplicated(pair))
  first <- first[order(parts$number[first], first)]
  levels <- unique(parts$label[first])
  list(levels = levels,
       table = data.frame(number = parts$number, parent = parts$parent, label = parts$label,
                          level = match(parts$label, levels), stringsAsFactors = FALSE))
}

# The codes of every line as keys, item by item.
cnv_items <- function(name, lines, rows, codes, header) {
  parsed <- parse_codes(codes, header$width, header$text)
  if (length(parsed$bad)) {
    i <- parsed$bad[1L]
    abort_tabwin("codes", name, sprintf("has a line whose codes cannot be read, line %d: \"%s\"",
                                        rows[i], lines[rows[i]]), line = lines[rows[i]])
  }
  key <- function(x) cnv_key(x, header$width, header$text)
  list(lo = key(parsed$lo), hi = key(parsed$hi), line = parsed$line)
}

# The items of the codes of lines `codes`, as raw texts lo and hi (equal
# for a single code) and the line of each; `bad`, the lines whose codes
# cannot be read: an item wider than the codes, or half a range.  Spaces
# around an item go, but for a number's trailing spaces, which count as
# zeros (1981  -198112 is 198100-198112 in width 6).
parse_codes <- function(codes, width, text) {
  # Spaces after the last comma pad the line; a trailing comma ends it.
  codes <- sub("[[:space:]]+$", "", codes, perl = TRUE)
  split <- strsplit(codes, ",", fixed = TRUE)
  line <- rep(seq_along(codes), lengths(split))
  items <- unlist(split, use.names = FALSE)
  blank <- grepl("^ +$", items, perl = TRUE)
  keep <- blank | (nzchar(items) & !grepl("^ *-+ *$", items, perl = TRUE))
  items <- items[keep]
  blank <- blank[keep]
  line <- line[keep]
  range <- !blank & grepl("-", items, fixed = TRUE)
  lo <- hi <- items
  dash <- regexpr("-", items[range], fixed = TRUE)
  lo[range] <- substr(items[range], 1L, dash - 1L)
  hi[range] <- substring(items[range], dash + 1L)
  lo <- sub("^[[:space:]]+", "", lo, perl = TRUE)
  hi <- sub("^[[:space:]]+", "", hi, perl = TRUE)
  tail <- if (text) "[[:space:]]+$" else "[\t\r]+$"
  lo <- sub(tail, "", lo, perl = TRUE)
  hi <- sub(tail, "", hi, perl = TRUE)
  lo[blank | (range & !nzchar(lo))] <- strrep(" ", width)
  hi[blank] <- strrep(" ", width)
  wrong <- nchar(lo) > width | nchar(hi) > width | !nzchar(hi)
  list(lo = lo, hi = hi, line = line, bad = sort(unique(line[wrong])))
}

# The key that a code compares by, `width` bytes: as text (L), the code
# padded with spaces on the right; as a number, blanks count as zeros,
# and a code of digits shorter than the width is the same number with
# zeros in front.  Keys of one width compare as bytes in the order of
# their numbers.
cnv_key <- function(x, width, text) {
  short <- nchar(x, "chars") < width
  if (text) {
    x[short] <- paste0(x[short], strrep(" ", width - nchar(x[short], "chars")))
    return(x)
  }
  digits <- short & grepl("^[0-9]+$", x, perl = TRUE)
  x[digits] <- paste0(strrep("0", width - nchar(x[digits], "chars")), x[digits])
  short <- short & !digits
  x[short] <- paste0(x[short], strrep(" ", width - nchar(x[short], "chars")))
  gsub(" ", "0", x, fixed = TRUE)
}
