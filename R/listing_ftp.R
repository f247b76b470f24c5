# FTP listings for dbc_list(): MLSD where the server knows it, else LIST in
# the Unix `ls -l` form or the DOS/IIS form.

# The rows of the FTP folder `url`.  A server that answers MLSD with "not
# understood" (500, 501, 502) or "not implemented" (504) is asked for LIST,
# and not asked for MLSD again in the same call.
list_ftp <- function(session, url) {
  if (!isFALSE(session$mlsd)) {
    response <- listing_fetch(session, url, customrequest = "MLSD", nobody = FALSE,
                              declined = c(500L, 501L, 502L, 504L))
    session$mlsd <- !is.null(response)
    if (session$mlsd) return(parse_mlsd(text_lines(response_text(response)), url))
  }
  response <- listing_fetch(session, url, customrequest = "LIST", nobody = FALSE)
  parse_list_lines(text_lines(response_text(response)), url)
}

# The error about the line `line` of the listing of `url`, which could not
# be read.
listing_line_error <- function(url, line) {
  shown <- hide_credentials(url)
  abort("listing", sprintf("could not list %s: the server's listing holds a line that could not be read: \"%s\"",
                           shown, line), url = shown, line = line)
}

# The rows of MLSD lines: "fact=value;fact=value; name", the facts as
# RFC 3659 has them (type, size, modify as YYYYMMDDHHMMSS in UTC).
parse_mlsd <- function(lines, url) {
  rows <- lapply(lines, function(line) {
    parts <- regmatches(line, regexec("^([^ ]*=[^ ]*;) (.+)$", line))[[1L]]
    if (length(parts) == 0L) listing_line_error(url, line)
    facts <- strsplit(strsplit(parts[2L], ";", fixed = TRUE)[[1L]], "=", fixed = TRUE)
    value <- function(key) {
      for (f in facts) if (length(f) >= 2L && tolower(f[1L]) == key) return(paste(f[-1L], collapse = "="))
      NA_character_
    }
    kind <- tolower(value("type"))
    if (is.na(kind)) listing_line_error(url, line)
    if (kind %in% c("cdir", "pdir") || parts[3L] %in% c(".", "..")) return(NULL)
    type <- if (kind == "dir") "folder" else if (kind == "file") "file" else "link"
    list(name = parts[3L], size = if (type == "file") as.numeric(value("size")) else NA_real_, type = type,
         modified = as.numeric(strptime(substr(value("modify"), 1L, 14L), "%Y%m%d%H%M%S", tz = "UTC")))
  })
  stack_rows(url, rows)
}

# The rows of `rows`, each a list of name, size, modified and type.
stack_rows <- function(url, rows) {
  rows <- rows[!vapply(rows, is.null, NA)]
  pick <- function(key, empty) {
    if (length(rows) == 0L) return(empty)
    unlist(lapply(rows, function(r) r[[key]]))
  }
  listing_rows(url, pick("name", character()), pick("size", numeric()),
               pick("modified", numeric()), pick("type", character()))
}

# The rows of LIST lines.  Empty lines and a "total N" line are skipped,
# and so are the entries "." and "..".
parse_list_lines <- function(lines, url, now = Sys.time()) {
  lines <- lines[nzchar(trimws(lines)) & !grepl("^total\\s+\\d+\\s*$", lines)]
  rows <- lapply(lines, function(line) {
    row <- unix_list_line(line, now)
    if (is.null(row)) row <- dos_list_line(line)
    if (is.null(row)) listing_line_error(url, line)
    if (row$name %in% c(".", "..")) NULL else row
  })
  stack_rows(url, rows)
}

# A line in the Unix `ls -l` form, as vsftpd and most servers send it:
#   -rw-r--r--   1 ftp  ftp   114153 Jan 05  2021 RDAC0801.dbc
#   drwxr-xr-x   2 ftp  ftp     4096 Dec 15 10:20 Dados
# The owner and the group may be missing.  A date within the last half
# year carries a time and no year: its year is the one that does not put
# it more than a day ahead of `now`.  Times are taken as UTC.
unix_list_line <- function(line, now) {
  pattern <- paste0("^([-dlcbps])[-rwxsStTlL]{9}[.+@]?\\s+\\d+\\s+(?:\\S+\\s+){0,2}?(\\d+)\\s+",
                    "([A-Za-z]{3})\\s+(\\d{1,2})\\s+(\\d{1,2}:\\d{2}|\\d{4})\\s(.+)$")
  parts <- regmatches(line, regexec(pattern, line, perl = TRUE))[[1L]]
  if (length(parts) == 0L) return(NULL)
  month <- match(tolower(parts[4L]), tolower(month.abb))
  if (is.na(month)) return(NULL)
  day <- as.integer(parts[5L])
  modified <- if (grepl(":", parts[6L], fixed = TRUE)) {
    year <- as.integer(format(now, "%Y", tz = "UTC"))
    stamp <- function(y) as.POSIXct(sprintf("%d-%02d-%02d %s", y, month, day, parts[6L]), tz = "UTC")
    at <- stamp(year)
    if (!is.na(at) && at > now + 86400) at <- stamp(year - 1L)
    at
  } else {
    as.POSIXct(sprintf("%s-%02d-%02d", parts[6L], month, day), tz = "UTC")
  }
  if (is.na(modified)) return(NULL)
  type <- switch(parts[2L], d = "folder", l = "link", "file")
  name <- if (type == "link") sub(" -> .*$", "", parts[7L]) else parts[7L]
  list(name = name, size = if (type == "folder") NA_real_ else as.numeric(parts[3L]),
       modified = as.numeric(modified), type = type)
}

# A line in the DOS form of IIS and Windows servers, month first:
#   12-15-22  10:20AM             1234567 RDSP2212.dbc
#   12-15-2022  22:20       <DIR>          Dados
# A two-digit year below 70 is of the 2000s, else of the 1900s.
dos_list_line <- function(line) {
  pattern <- paste0("^(\\d{2})-(\\d{2})-(\\d{2}|\\d{4})\\s+(\\d{1,2}):(\\d{2})\\s*([AaPp][Mm])?",
                    "\\s+(<DIR>|\\d+)\\s+(.+)$")
  parts <- regmatches(line, regexec(pattern, line, perl = TRUE))[[1L]]
  if (length(parts) == 0L) return(NULL)
  year <- as.integer(parts[4L])
  if (year < 100L) year <- year + if (year < 70L) 2000L else 1900L
  hour <- as.integer(parts[5L])
  if (nzchar(parts[7L])) {
    if (hour < 1L || hour > 12L) return(NULL)
    hour <- hour %% 12L + if (toupper(parts[7L]) == "PM") 12L else 0L
  }
  modified <- as.POSIXct(sprintf("%d-%s-%s %02d:%s", year, parts[2L], parts[3L], hour, parts[6L]),
                         tz = "UTC", format = "%Y-%m-%d %H:%M")
  if (is.na(modified) || format(modified, "%m-%d", tz = "UTC") != paste0(parts[2L], "-", parts[3L])) {
    return(NULL)
  }
  folder <- parts[8L] == "<DIR>"
  list(name = parts[9L], size = if (folder) NA_real_ else as.numeric(parts[8L]),
       modified = as.numeric(modified), type = if (folder) "folder" else "file")
}
