# FTP listings: MLSD where the server knows it, else LIST.
#
# FTP listings for dbc_list(): MLSD where the server knows it, else LIST in
# the Unix `ls -l` form or the DOS/IIS form.

# The rows of the FTP folder `url`.  A server that answers MLSD with "not
# understood" (500, 501, 502) or "not implemented" (504) is asked for LIST,
# and not asked for MLSD again in the same call.  The symbolic links whose
# names `keep` accepts (all when NULL) are followed (follow_links()).
list_ftp <- function(session, url, keep = NULL) {
  if (!isFALSE(session$mlsd)) {
    response <- listing_fetch(session, url, customrequest = "MLSD", nobody = FALSE,
                              declined = c(500L, 501L, 502L, 504L))
    session$mlsd <- !is.null(response)
    if (session$mlsd) return(follow_links(session, parse_mlsd(text_lines(response_text(response)), url), keep))
  }
  response <- listing_fetch(session, url, customrequest = "LIST", nobody = FALSE)
  follow_links(session, parse_list_lines(text_lines(response_text(response)), url), keep)
}

# The rows `rows` of an FTP listing with each symbolic link whose name
# `keep` accepts asked for the size of what it points to (SIZE, as a
# download's probe asks): a link that the server sizes is listed as the
# file it points to, with that size and time; one that it does not (a link
# to a folder, a broken link, a server that follows none) stays a link of
# unknown size.
follow_links <- function(session, rows, keep) {
  links <- which(rows$type == "link" & (if (is.null(keep)) TRUE else keep(rows$name)))
  rows$size[rows$type == "link"] <- NA_real_
  for (i in links) {
    head <- listing_fetch(session, rows$url[i], nobody = TRUE, customrequest = NULL,
                          declined = c(550L, 500L, 501L, 502L))
    if (is.null(head)) next
    headers <- curl::parse_headers_list(head$headers)
    size <- suppressWarnings(as.numeric(headers[["content-length"]]))
    if (length(size) != 1L || is.na(size)) next
    rows$size[i] <- size
    rows$type[i] <- "file"
    if (!is.null(headers[["last-modified"]])) rows$modified[i] <- curl::parse_date(headers[["last-modified"]])
  }
  rows
}

# The error about the line `line` of the listing of `url`, which could not
# be read.
listing_line_error <- function(url, line) {
  shown <- hide_credentials(url)
  abort("listing", sprintf("could not list %s: the server's listing holds a line that could not be read: \"%s\"",
                           shown, line), url = shown, line = line)
}

# The rows of MLSD lines: "fact=value;fact=value; name", the facts as
# RFC 3659 has them (type, size, modify as YYYYMMDDHHMMSS in UTC), their
# names in any case.
parse_mlsd <- function(lines, url) {
  pattern <- "^([^ ]*=[^ ]*;) (.+)$"
  ok <- grepl(pattern, lines, perl = TRUE)
  facts <- sub(pattern, "\\1", lines, perl = TRUE)
  name <- sub(pattern, "\\2", lines, perl = TRUE)
  fact <- function(key) {
    at <- regexpr(paste0("(?i)(^|;)", key, "=[^;]*"), facts, perl = TRUE)
    value <- rep(NA_character_, length(facts))
    value[at > 0L] <- sub("^;?[^=]*=", "", regmatches(facts, at))
    value
  }
  kind <- tolower(fact("type"))
  bad <- which(!ok | is.na(kind))
  if (length(bad) > 0L) listing_line_error(url, lines[bad[1L]])
  type <- ifelse(kind == "dir", "folder", ifelse(kind == "file", "file", "link"))
  keep <- !kind %in% c("cdir", "pdir") & !name %in% c(".", "..")
  size <- ifelse(type == "file", suppressWarnings(as.numeric(fact("size"))), NA_real_)
  modified <- as.numeric(as.POSIXct(substr(fact("modify"), 1L, 14L), tz = "UTC", format = "%Y%m%d%H%M%S"))
  listing_rows(url, name[keep], size[keep], modified[keep], type[keep])
}

# The rows of LIST lines.  Empty lines and a "total N" line are skipped,
# and so are the entries "." and "..".
parse_list_lines <- function(lines, url, now = Sys.time()) {
  lines <- lines[nzchar(trimws(lines)) & !grepl("^total\\s+\\d+\\s*$", lines)]
  rows <- unix_list_lines(lines, now)
  dos <- is.na(rows$name)
  if (any(dos)) {
    other <- dos_list_lines(lines[dos])
    for (column in names(rows)) rows[[column]][dos] <- other[[column]]
  }
  bad <- which(is.na(rows$name))
  if (length(bad) > 0L) listing_line_error(url, lines[bad[1L]])
  keep <- !rows$name %in% c(".", "..")
  listing_rows(url, rows$name[keep], rows$size[keep], rows$modified[keep], rows$type[keep])
}

# The parts `groups` (numbers of the groups of `pattern`) of the lines
# that match `pattern`: a list of character vectors, NA where a line does
# not match.
line_parts <- function(lines, pattern, groups) {
  ok <- grepl(pattern, lines, perl = TRUE)
  lapply(groups, function(k) {
    value <- rep(NA_character_, length(lines))
    value[ok] <- sub(pattern, paste0("\\", k), lines[ok], perl = TRUE)
    value
  })
}

# Lines in the Unix `ls -l` form, as vsftpd and most servers send them:
#   -rw-r--r--   1 ftp  ftp   114153 Jan 05  2021 RDAC0801.dbc
#   drwxr-xr-x   2 ftp  ftp     4096 Dec 15 10:20 Dados
# The owner and the group may be missing.  A date within the last half
# year carries a time and no year: its year is the one that does not put
# it more than a day ahead of `now`.  Times are taken as UTC.  The name is
# NA where a line is not of this form.
unix_list_lines <- function(lines, now) {
  pattern <- paste0("^([-dlcbps])[-rwxsStTlL]{9}[.+@]?\\s+\\d+\\s+(?:\\S+\\s+){0,2}?(\\d+)\\s+",
                    "([A-Za-z]{3})\\s+(\\d{1,2})\\s+(\\d{1,2}:\\d{2}|\\d{4})\\s(.+)$")
  p <- line_parts(lines, pattern, 1:6)
  month <- match(tolower(p[[3L]]), tolower(month.abb))
  clock <- grepl(":", p[[5L]], fixed = TRUE)
  this_year <- as.integer(format(now, "%Y", tz = "UTC"))
  stamp <- function(year) {
    as.POSIXct(sprintf("%s-%02d-%02d %s", year, month, as.integer(p[[4L]]), ifelse(clock, p[[5L]], "00:00")),
               tz = "UTC", format = "%Y-%m-%d %H:%M")
  }
  modified <- stamp(ifelse(clock, this_year, p[[5L]]))
  ahead <- which(clock & !is.na(modified) & modified > now + 86400)
  modified[ahead] <- stamp(this_year - 1L)[ahead]
  type <- ifelse(p[[1L]] == "d", "folder", ifelse(p[[1L]] == "l", "link", "file"))
  name <- ifelse(type %in% "link", sub(" -> .*$", "", p[[6L]]), p[[6L]])
  name[is.na(modified)] <- NA_character_
  list(name = name, size = ifelse(type == "folder", NA_real_, as.numeric(p[[2L]])),
       modified = as.numeric(modified), type = type)
}

# Lines in the DOS form of IIS and Windows servers, month first:
#   12-15-22  10:20AM             1234567 RDSP2212.dbc
#   12-15-2022  22:20       <DIR>          Dados
# A two-digit year below 70 is of the 2000s, else of the 1900s.  The name
# is NA where a line is not of this form or its date or time is not one.
dos_list_lines <- function(lines) {
  pattern <- paste0("^(\\d{2})-(\\d{2})-(\\d{2}|\\d{4})\\s+(\\d{1,2}):(\\d{2})\\s*([AaPp][Mm])?",
                    "\\s+(<DIR>|\\d+)\\s+(.+)$")
  p <- line_parts(lines, pattern, 1:8)
  year <- as.integer(p[[3L]])
  year <- ifelse(year < 100L, year + ifelse(year < 70L, 2000L, 1900L), year)
  hour <- as.integer(p[[4L]])
  twelve <- !is.na(p[[6L]]) & nzchar(p[[6L]])
  wrong_hour <- twelve & (hour < 1L | hour > 12L)
  hour <- ifelse(twelve, hour %% 12L + ifelse(toupper(p[[6L]]) == "PM", 12L, 0L), hour)
  modified <- as.POSIXct(sprintf("%d-%s-%s %02d:%s", year, p[[1L]], p[[2L]], hour, p[[5L]]),
                         tz = "UTC", format = "%Y-%m-%d %H:%M")
  real <- !is.na(modified) & !wrong_hour &
    format(modified, "%m-%d", tz = "UTC") == paste0(p[[1L]], "-", p[[2L]])
  folder <- p[[7L]] %in% "<DIR>"
  list(name = ifelse(real, p[[8L]], NA_character_),
       size = ifelse(folder, NA_real_, suppressWarnings(as.numeric(p[[7L]]))),
       modified = as.numeric(modified), type = ifelse(folder, "folder", "file"))
}
