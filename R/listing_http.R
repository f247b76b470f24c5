# HTTP(S) listings for dbc_list(): the links of a folder's index page, as
# nginx, Apache and lighttpd write them (autoindex, mod_autoindex,
# mod_dirlisting).

# The rows of the HTTP folder `url` whose names `keep` accepts (all when
# NULL).  A file whose size the page gives rounded is asked for it with a
# HEAD request.
list_http <- function(session, url, keep) {
  # A folder of a bucket (R/listing_s3.R) answers in XML, or is one that
  # the session already knows.
  if (!is.null(bucket_endpoint(session, url))) return(list_bucket(session, url))
  response <- listing_fetch(session, url, nobody = FALSE, httpget = TRUE, declined = bucket_statuses)
  if (is.null(response)) {
    answer <- curl::handle_data(session$handle)[c("status_code", "type")]
    rows <- bucket_listing(session, url, answer$type)
    if (!is.null(rows)) return(rows)
    listing_failure(url, NULL, answer$status_code, session$handle)
  }
  type <- curl::parse_headers_list(response$headers)[["content-type"]]
  if (is.null(type) || !grepl("html", type, ignore.case = TRUE)) {
    rows <- bucket_listing(session, url)
    if (!is.null(rows)) return(rows)
    shown <- hide_credentials(url)
    abort("listing", sprintf("could not list %s: the server sent %s, not the index page of a folder",
                             shown, if (is.null(type)) "no page" else type), url = shown)
  }
  base <- if (identical(folder_url(response$url), hide_credentials(url))) url else folder_url(response$url)
  rows <- parse_index_page(response_text(response), base)
  if (!is.null(keep)) rows <- rows[keep(rows$name), , drop = FALSE]
  ask <- which(rows$type == "file" & !rows$exact)
  for (i in ask) {
    head <- listing_fetch(session, rows$url[i], nobody = TRUE, declined = c(404L, 405L, 501L))
    if (is.null(head)) next
    headers <- curl::parse_headers_list(head$headers)
    size <- suppressWarnings(as.numeric(headers[["content-length"]]))
    rows$size[i] <- if (length(size) == 1L) size else NA_real_
    if (!is.null(headers[["last-modified"]])) {
      rows$modified[i] <- curl::parse_date(headers[["last-modified"]])
    }
  }
  rows$exact <- NULL
  rows
}

# The rows of the index page `html` of the folder `base`: one per link to
# a file or folder right inside it, with the time written after the link on
# its line and the size written after the time.  `exact` tells a size in
# bytes from none or a rounded one.
parse_index_page <- function(html, base) {
  chunks <- strsplit(html, "<[aA][[:space:]]")[[1L]][-1L]
  tags <- sub(">.*$", "", chunks)
  has_href <- grepl("href\\s*=\\s*[\"'][^\"']*[\"']", tags, ignore.case = TRUE, perl = TRUE)
  chunks <- chunks[has_href]
  href <- sub("^.*?href\\s*=\\s*[\"']([^\"']*)[\"'].*$", "\\1", tags[has_href],
              ignore.case = TRUE, perl = TRUE)
  href <- html_unescape(href)
  relative <- inside_folder(href, base)
  tails <- sub("\n.*$", "", sub("^.*?</a>", "", chunks, ignore.case = TRUE, perl = TRUE))
  tails <- trimws(gsub("\\s+", " ", html_unescape(gsub("<[^>]*>", " ", tails))))
  keep <- !is.na(relative) & !duplicated(relative, fromLast = TRUE)
  relative <- relative[keep]
  tails <- tails[keep]
  folder <- grepl("/$", relative)
  name <- curl::curl_unescape(sub("/$", "", relative))
  facts <- index_facts(tails)
  exact <- !folder & grepl("^\\d+$", facts$size)
  rows <- listing_rows(base, name, ifelse(exact, suppressWarnings(as.numeric(facts$size)), NA_real_),
                       facts$modified, ifelse(folder, "folder", "file"))
  rows$exact <- exact
  rows
}

# The paths of the links `href` inside the folder `base` (ending in "/"
# for a folder), NA for links elsewhere: the parent, the sorting links,
# other sites.
inside_folder <- function(href, base) {
  path <- sub("^[A-Za-z][A-Za-z0-9+.-]*://[^/]*", "", base)
  site <- substr(base, 1L, nchar(base) - nchar(path))
  at_site <- nzchar(site) & startsWith(href, site)
  href[at_site] <- substring(href[at_site], nchar(site) + 1L)
  rooted <- startsWith(href, "/")
  inside <- !rooted | startsWith(href, path)
  href[rooted & inside] <- substring(href[rooted & inside], nchar(path) + 1L)
  href <- sub("^\\./", "", href)
  ok <- inside & grepl("^[^/?#:]+/?$", href) & !href %in% c("..", "../", ".", "./")
  ifelse(ok, href, NA_character_)
}

# The times written beside the links, taken as UTC, or NA: "15-Dec-2026
# 23:14" (nginx, Apache's plain list), "2026-12-15 23:14" (Apache's
# table), "2026-Dec-15 23:14:00" (lighttpd); and the word after the time,
# where every one of them writes the size.  Each form's groups are given
# in the order year, month, day, hour, minute, second, size.
index_facts <- function(text) {
  after <- "(?: (\\S+))?"
  forms <- list(list(paste0("(\\d{2})-([A-Za-z]{3})-(\\d{4}) (\\d{2}):(\\d{2})()", after), c(3L, 2L, 1L, 4:7)),
                list(paste0("(\\d{4})-(\\d{2})-(\\d{2}) (\\d{2}):(\\d{2})()", after), 1:7),
                list(paste0("(\\d{4})-([A-Za-z]{3})-(\\d{2}) (\\d{2}):(\\d{2}):(\\d{2})", after), 1:7))
  modified <- rep(NA_real_, length(text))
  size <- rep(NA_character_, length(text))
  for (form in forms) {
    todo <- which(is.na(modified) & grepl(form[[1L]], text, perl = TRUE))
    if (length(todo) == 0L) next
    part <- function(k) {
      sub(paste0("^.*?", form[[1L]], ".*$"), paste0("\\", form[[2L]][k]), text[todo], perl = TRUE)
    }
    month <- part(2L)
    named <- grepl("[A-Za-z]", month)
    month[named] <- match(tolower(month[named]), tolower(month.abb))
    second <- part(6L)
    second[!nzchar(second)] <- "0"
    stamp <- sprintf("%s-%s-%s %s:%s:%s", part(1L), month, part(3L), part(4L), part(5L), second)
    modified[todo] <- as.numeric(as.POSIXct(stamp, tz = "UTC", format = "%Y-%m-%d %H:%M:%S"))
    size[todo] <- part(7L)
  }
  list(modified = modified, size = size)
}

# `text` with the entities of an index page decoded.
html_unescape <- function(text) {
  entities <- c("&nbsp;" = " ", "&lt;" = "<", "&gt;" = ">", "&quot;" = "\"", "&#39;" = "'",
                "&amp;" = "&")
  for (e in names(entities)) text <- gsub(e, entities[[e]], text, fixed = TRUE)
  text
}
