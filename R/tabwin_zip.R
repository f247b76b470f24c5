# A TabWin package that comes as a ZIP is unpacked whole into a
# temporary folder before any of it is read, and each member verified
# against the size and the CRC-32 that the archive's central directory
# records for it: a TabWin package damaged in transit is refused, never
# half read.

# Unpacks `zip` into a new folder under `into`; gives the folder.
unpack_tabwin <- function(zip, into = tempfile("tabwin-")) {
  members <- zip_members(zip)
  dir.create(into, recursive = TRUE)
  ok <- FALSE
  on.exit(if (!ok) unlink(into, recursive = TRUE))
  files <- members$name[!endsWith(members$name, "/")]
  tryCatch(
    suppressWarnings(utils::unzip(zip, files = files, exdir = into, junkpaths = FALSE)),
    error = function(e) zip_damaged(zip, sprintf("could not be unpacked: %s", conditionMessage(e))))
  for (i in which(!endsWith(members$name, "/"))) {
    verify_member(zip, into, members[i, ])
  }
  ok <- TRUE
  into
}

# The members that the central directory lists: name, size and CRC-32
# (8 hex digits).
zip_members <- function(zip) {
  size <- file.size(zip)
  if (is.na(size)) abort_tabwin("unreadable", zip, "does not exist")
  refuse_text_page(zip, size)
  con <- file(zip, "rb")
  on.exit(close(con))
  tail_size <- min(size, 65557)
  seek(con, size - tail_size)
  tail <- readBin(con, "raw", tail_size)
  at <- rev(which(tail[-(length(tail) - 0:2)] == as.raw(0x50) &
                    tail[-c(1L, length(tail) - 0:1)] == as.raw(0x4b) &
                    tail[-c(1:2, length(tail))] == as.raw(0x05) &
                    tail[-(1:3)] == as.raw(0x06)))
  if (!length(at) || at[1L] + 21L > length(tail)) {
    zip_damaged(zip, "is no ZIP archive, or one cut short: its central directory is missing")
  }
  end <- tail[at[1L] + 0:21]
  count <- uint(end[11:12])
  dir_size <- uint(end[13:16])
  dir_at <- uint(end[17:20])
  if (dir_at + dir_size > size) zip_damaged(zip, "is cut short: its central directory lies past its end")
  seek(con, dir_at)
  central <- readBin(con, "raw", dir_size)
  parse_central(zip, central, count)
}

parse_central <- function(zip, central, count) {
  name <- character(count)
  crc <- character(count)
  length <- numeric(count)
  p <- 1L
  for (i in seq_len(count)) {
    if (p + 45L > length(central) ||
        !identical(central[p + 0:3], as.raw(c(0x50, 0x4b, 0x01, 0x02)))) {
      zip_damaged(zip, "has a damaged central directory")
    }
    crc[i] <- hex32(central[p + 16:19])
    length[i] <- uint(central[p + 24:27])
    n <- uint(central[p + 28:29])
    skip <- uint(central[p + 30:31]) + uint(central[p + 32:33])
    name[i] <- rawToChar(central[p + 46L + seq_len(n) - 1L])
    p <- p + 46L + n + skip
  }
  unsafe <- grepl("(^|[/\\\\])\\.\\.([/\\\\]|$)", name) | grepl("^([/\\\\]|[A-Za-z]:)", name)
  if (any(unsafe)) zip_damaged(zip, sprintf("names a member outside its folder: %s", name[unsafe][1L]))
  data.frame(name = name, length = length, crc = crc, stringsAsFactors = FALSE)
}

verify_member <- function(zip, into, member) {
  path <- file.path(into, member$name)
  size <- file.size(path)
  if (is.na(size) || size != member$length) {
    zip_damaged(zip, sprintf("is damaged: its member %s unpacks to %s bytes, not the %.0f it records",
                             member$name, if (is.na(size)) "no" else format(size), member$length),
                member = member$name)
  }
  found <- crc32_file(path)
  if (found != member$crc) {
    zip_damaged(zip, sprintf("is damaged: its member %s has CRC-32 %s, not the %s it records",
                             member$name, found, member$crc), member = member$name)
  }
}

zip_damaged <- function(zip, message, ...) abort_tabwin("damaged", zip, message, ...)

# Stops, quoting its first line, when `zip` is a web page or other text,
# as a server sends in place of a file it does not have: no ZIP starts so.
refuse_text_page <- function(zip, size) {
  start <- readBin(zip, "raw", min(size, 512))
  if (!length(start) || identical(start[1:2], charToRaw("PK"))) return(invisible())
  markup <- looks_like_markup(start)
  if (!markup && !looks_like_text(utils::head(c(start, rep(as.raw(0x20), 32L)), 32L))) {
    return(invisible())
  }
  abort_tabwin("not_zip", zip, sprintf(
    "is not a ZIP archive but %s: perhaps an error page in place of the package (its first line is \"%s\")",
    if (markup) "a web page (HTML or XML)" else "a text page", first_line(start, size)))
}

# The first line of a text, for a message: up to 120 characters of its
# printable ASCII, and "..." where it goes on.
first_line <- function(bytes, size) {
  ends <- which(bytes %in% as.raw(c(0x0a, 0x0d)))
  whole <- length(ends) > 0L || length(bytes) == size
  if (length(ends)) bytes <- bytes[seq_len(ends[1L] - 1L)]
  bytes <- bytes[bytes >= as.raw(0x20) & bytes <= as.raw(0x7e) | bytes == as.raw(0x09)]
  line <- trimws(rawToChar(bytes))
  if (nchar(line) > 120L) {
    line <- substr(line, 1L, 120L)
    whole <- FALSE
  }
  paste0(line, if (!whole) "...")
}
