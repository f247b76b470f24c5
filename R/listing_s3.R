# Bucket listings for dbc_list() and datasus_files(): a folder of an
# S3-compatible bucket over HTTP(S) (AWS, DigitalOcean Spaces, MinIO,
# s3rver), listed with ListObjectsV2 (`list-type=2`, `prefix`,
# `delimiter=/`), page after page by continuation token; the keys right
# under the prefix are the files (`Size`, `LastModified`), the
# `CommonPrefixes` the folders.
#
# A bucket is told by its answers, never by the host's name: list_http()
# comes here when a folder's URL is answered in XML (a bucket answers a
# folder's URL with a NoSuchKey document, its root with a listing), and
# the two places a bucket can be are asked for a listing of the prefix:
# the host itself (virtual-hosted style, the bucket in the host's name)
# and the first folder of the path (path style).  The one that answers
# with a ListBucketResult is the bucket, kept in the session so that its
# other folders are listed straight away.  An ordinary server's pages are
# never XML, and are listed as before.
#
# The answers are read with regular expressions, not an XML parser: the
# documents are written by machines to one flat form (elements holding
# text only, no attributes read, no CDATA), so each value is the text
# between its tags, with XML's five entities and numeric references
# decoded.  That spares the package a dependency on libxml2 for a few
# tags.

# The statuses with which a bucket answers a folder's URL: no such key,
# or no access.
bucket_statuses <- c(403L, 404L)

# The rows of the folder `url` (ending in "/") if it is in a bucket, else
# NULL.  `type` is the Content-Type of the server's refusal of the
# folder's own URL: only an XML refusal makes the server worth asking.
# NULL for a folder's URL that was answered, with no index page: a bucket
# may hold an object there, the empty one that marks a folder.
bucket_listing <- function(session, url, type = NULL) {
  if (!is.null(bucket_endpoint(session, url))) return(list_bucket(session, url))
  if (!is.null(type) && (is.na(type) || !grepl("xml", type, ignore.case = TRUE))) return(NULL)
  found <- find_bucket(session, url)
  if (is.null(found)) return(NULL)
  list_bucket(session, url, found)
}

# The endpoint of the bucket known to the session that holds `url`, or NULL.
bucket_endpoint <- function(session, url) {
  known <- if (is.null(session$buckets)) character() else session$buckets
  at <- which(startsWith(url, known))
  if (length(at) == 0L) return(NULL)
  known[at[which.max(nchar(known[at]))]]
}

# The places where the bucket of the folder `url` may be: the host
# (virtual-hosted style) and the first folder of the path (path style),
# each as the endpoint's URL and the prefix of the folder under it.
bucket_places <- function(url) {
  site <- sub("^([A-Za-z][A-Za-z0-9+.-]*://[^/]*/).*$", "\\1", url)
  path <- substring(url, nchar(site) + 1L)
  places <- list(list(endpoint = site, prefix = curl::curl_unescape(path)))
  if (grepl("^[^/]+/", path)) {
    first <- sub("/.*$", "/", path)
    places[[2L]] <- list(endpoint = paste0(site, first),
                         prefix = curl::curl_unescape(substring(path, nchar(first) + 1L)))
  }
  places
}

# The bucket of the folder `url`, found by asking each place for a listing
# of its prefix: list(endpoint, prefix, page), the first page given; NULL
# when no place answers as a bucket does.  A place that answers with an
# S3 error (no such bucket, access denied) and none that lists is an error
# in words (bucket_refused()).
find_bucket <- function(session, url) {
  refusals <- list()
  for (place in bucket_places(url)) {
    answer <- bucket_answer(session, paste0(place$endpoint, "?", bucket_query(place$prefix, NULL)))
    if (is.null(answer)) next
    page <- read_bucket_page(response_text(answer))
    if (identical(page$kind, "listing")) {
      session$buckets <- c(session$buckets, place$endpoint)
      return(c(place, list(page = page)))
    }
    if (identical(page$kind, "error")) refusals[[length(refusals) + 1L]] <- c(page, status = answer$status_code)
  }
  if (length(refusals) == 0L) return(NULL)
  codes <- vapply(refusals, `[[`, "", "code")
  # The place that says the most: a refusal of access over a bucket that
  # is not there (AWS refuses an anonymous listing of its buckets).
  pick <- match(c("AccessDenied", "NoSuchBucket"), codes)
  pick <- if (all(is.na(pick))) 1L else pick[!is.na(pick)][1L]
  bucket_refused(url, refusals[[pick]], refusals[[pick]]$status)
}

# The query of a ListObjectsV2 request of `prefix`, from the token
# `token` on (NULL for the first page): its parameters sorted by name and
# each value escaped as SigV4 signs them, so that curl's signing of the
# URL as it is (options(veltrano.mirok.curl = list(aws_sigv4 = ...)))
# gives the signature the server computes.
bucket_query <- function(prefix, token) {
  parts <- c(if (!is.null(token)) paste0("continuation-token=", curl::curl_escape(token)),
             "delimiter=%2F", "list-type=2",
             if (nzchar(prefix)) paste0("prefix=", curl::curl_escape(prefix)))
  paste(parts, collapse = "&")
}

# The server's answer to `url`, whatever its status (an S3 error document
# comes with a 4xx), or NULL when the request failed.
bucket_answer <- function(session, url) {
  on.exit(curl::handle_setopt(session$handle, failonerror = TRUE), add = TRUE)
  tryCatch(listing_fetch(session, url, nobody = FALSE, httpget = TRUE, failonerror = FALSE),
           veltrano.mirok_error_listing = function(e) NULL)
}

# The rows of the folder `url` of a bucket, page after page; `found` is
# find_bucket()'s answer, whose first page is used, or NULL for a bucket
# that the session knows.  `fetch` asks for a page (bucket_page()).
list_bucket <- function(session, url, found = NULL, fetch = bucket_page) {
  if (is.null(found)) {
    endpoint <- bucket_endpoint(session, url)
    found <- list(endpoint = endpoint,
                  prefix = curl::curl_unescape(substring(url, nchar(endpoint) + 1L)))
  }
  prefix <- found$prefix
  page <- found$page
  pages <- list()
  token <- NULL
  last <- NULL
  repeat {
    if (is.null(page)) page <- fetch(session, url, found$endpoint, prefix, token)
    if (!identical(page$prefix, prefix)) {
      bucket_odd(url, sprintf("the bucket answered with the keys under the prefix \"%s\", not \"%s\"",
                              page$prefix, prefix))
    }
    # Each page goes on from where the one before it ended, in the order
    # of the keys' bytes; a server that gives keys again (one that does not
    # follow its tokens) would list for ever.
    here <- sort(page$keys, method = "radix")
    if (length(here) > 0L) {
      if (!is.null(last) && !bytes_after(here[1L], last)) {
        bucket_odd(url, "the bucket gave again keys that an earlier page of its listing gave")
      }
      last <- here[length(here)]
    }
    pages[[length(pages) + 1L]] <- page
    if (!page$truncated) break
    if (is.na(page$token) || !nzchar(page$token) || identical(page$token, token)) {
      bucket_odd(url, "the bucket said that its listing goes on, and gave no new token to ask for the rest")
    }
    token <- page$token
    page <- NULL
  }
  bucket_rows(url, prefix, pages)
}

# Whether the text `x` comes after the text `y`, byte by byte.
bytes_after <- function(x, y) {
  a <- as.integer(charToRaw(x))
  b <- as.integer(charToRaw(y))
  n <- min(length(a), length(b))
  differ <- which(a[seq_len(n)] != b[seq_len(n)])
  if (length(differ)) a[differ[1L]] > b[differ[1L]] else length(a) > length(b)
}

# One page of the listing of `prefix` from the token `token`, or the
# bucket's refusal in words.
bucket_page <- function(session, url, endpoint, prefix, token) {
  request <- paste0(endpoint, "?", bucket_query(prefix, token))
  response <- listing_fetch(session, request, nobody = FALSE, httpget = TRUE, declined = bucket_statuses)
  if (is.null(response)) {
    status <- curl::handle_data(session$handle)$status_code
    answer <- bucket_answer(session, request)
    said <- if (is.null(answer)) NULL else read_bucket_page(response_text(answer))
    if (!identical(said$kind, "error")) said <- list(code = NA_character_, message = NA_character_)
    bucket_refused(url, said, status)
  }
  page <- read_bucket_page(response_text(response))
  if (!identical(page$kind, "listing")) {
    bucket_odd(url, "the bucket's answer to a listing is not a ListBucketResult document")
  }
  page
}

# The rows of the folder `url`, the keys under `prefix` of the pages
# `pages`.  The keys right under the prefix are its files; the common
# prefixes, and the first part of any deeper key (a server that ignores
# the delimiter), its folders.  A key that is the prefix itself is the
# empty object that marks a folder.  No key and no folder under the
# prefix is no such folder, except at the bucket's root.
bucket_rows <- function(url, prefix, pages) {
  keys <- unlist(lapply(pages, `[[`, "keys"))
  sizes <- unlist(lapply(pages, `[[`, "sizes"))
  times <- unlist(lapply(pages, `[[`, "modified"))
  folders <- unlist(lapply(pages, `[[`, "prefixes"))
  marked <- keys == prefix
  if (length(keys) - sum(marked) == 0L && length(folders) == 0L && !any(marked) && nzchar(prefix)) {
    bucket_missing(url, prefix)
  }
  names <- substring(keys[!marked], nchar(prefix) + 1L)
  sizes <- sizes[!marked]
  times <- times[!marked]
  deep <- grepl("/", names, fixed = TRUE)
  folders <- c(substring(folders, nchar(prefix) + 1L), sub("/.*$", "/", names[deep]))
  folders <- unique(sub("/$", "", folders[nzchar(folders) & folders != "/"]))
  files <- !deep
  listing_rows(url, c(names[files], folders), c(as.numeric(sizes[files]), rep(NA_real_, length(folders))),
               c(times[files], rep(NA_real_, length(folders))),
               c(rep("file", sum(files)), rep("folder", length(folders))))
}

# What the XML document `xml` is: list(kind = "listing", prefix, keys,
# sizes, modified (seconds, UTC, whole), prefixes, truncated, token) for a
# ListBucketResult; list(kind = "error", code, message) for an S3 error;
# list(kind = NA) for anything else.
read_bucket_page <- function(xml) {
  head <- gsub("<\\?.*?\\?>|<!--.*?-->", "", substr(xml, 1L, 4096L), perl = TRUE)
  root <- sub("^.*:", "", substring(regmatches(head, regexpr("<[A-Za-z_][A-Za-z0-9_.:-]*", head)), 2L))
  if (identical(root, "Error")) {
    return(list(kind = "error", code = xml_text(xml, "Code")[1L], message = xml_text(xml, "Message")[1L]))
  }
  if (!identical(root, "ListBucketResult")) return(list(kind = NA_character_))
  contents <- xml_blocks(xml, "Contents")
  common <- xml_blocks(xml, "CommonPrefixes")
  top <- gsub("(?s)<(Contents|CommonPrefixes)>.*?</\\1>", "", xml, perl = TRUE)
  keys <- xml_field(contents, "Key")
  size <- suppressWarnings(as.numeric(xml_field(contents, "Size")))
  if (anyNA(keys) || anyNA(size)) {
    return(list(kind = "error", code = NA_character_,
                message = "a key of the listing has no name or no size"))
  }
  truncated <- xml_text(top, "IsTruncated")[1L]
  list(kind = "listing", prefix = coalesce_text(xml_text(top, "Prefix")[1L]), keys = keys, sizes = size,
       modified = s3_time(xml_field(contents, "LastModified")),
       prefixes = xml_field(common, "Prefix"),
       truncated = identical(tolower(truncated), "true"),
       token = xml_text(top, "NextContinuationToken")[1L])
}

coalesce_text <- function(x) if (is.na(x)) "" else x

# The whole elements `tag` of `xml`, each as its text.
xml_blocks <- function(xml, tag) {
  found <- regmatches(xml, gregexpr(sprintf("(?s)<%s>.*?</%s>", tag, tag), xml, perl = TRUE))[[1L]]
  found
}

# The text of each element `tag` in `xml`, decoded (NA for none; an empty
# element is "").
xml_text <- function(xml, tag) {
  pattern <- sprintf("<%s>([^<]*)</%s>|<%s/>", tag, tag, tag)
  found <- regmatches(xml, gregexpr(pattern, xml, perl = TRUE))[[1L]]
  if (length(found) == 0L) return(NA_character_)
  xml_decode(sub(sprintf("^<%s/?>(.*?)(</%s>)?$", tag, tag), "\\1", found, perl = TRUE))
}

# The text of the element `tag` in each block of `blocks`, decoded; NA
# where a block has none.
xml_field <- function(blocks, tag) {
  pattern <- sprintf("(?s)^.*?<%s>([^<]*)</%s>.*$", tag, tag)
  has <- grepl(pattern, blocks, perl = TRUE)
  out <- rep(NA_character_, length(blocks))
  out[has] <- xml_decode(sub(pattern, "\\1", blocks[has], perl = TRUE))
  empty <- !has & grepl(sprintf("<%s/>", tag), blocks, fixed = TRUE)
  out[empty] <- ""
  out
}

# `text` with XML's entities decoded, each once: the five named ones and
# numeric character references ("&amp;lt;" is "&lt;").
xml_decode <- function(text) {
  if (!any(grepl("&", text, fixed = TRUE))) return(text)
  named <- c(lt = "<", gt = ">", quot = "\"", apos = "'", amp = "&")
  found <- gregexpr("&(#x[0-9A-Fa-f]+|#[0-9]+|[a-z]+);", text, perl = TRUE)
  regmatches(text, found) <- lapply(regmatches(text, found), function(m) {
    ref <- substr(m, 2L, nchar(m) - 1L)
    out <- unname(named[ref])
    hex <- startsWith(ref, "#x")
    dec <- startsWith(ref, "#") & !hex
    code <- rep(NA_integer_, length(ref))
    code[hex] <- strtoi(substring(ref[hex], 3L), 16L)
    code[dec] <- strtoi(substring(ref[dec], 2L), 10L)
    num <- hex | dec
    out[num] <- vapply(code[num], function(k) if (is.na(k) || k == 0L) "\uFFFD" else intToUtf8(k), "")
    # An entity XML does not know stays as it is.
    out[is.na(out)] <- m[is.na(out)]
    out
  })
  enc2utf8(text)
}

# S3's times ("2026-12-15T23:20:05.123Z", or with an offset) as whole
# seconds since 1970, UTC: the second that the object's Last-Modified
# header gives, so that a copy stamped by a download is not older than
# its own listing.
s3_time <- function(x) {
  pattern <- "^(\\d{4}-\\d{2}-\\d{2})T(\\d{2}:\\d{2}:\\d{2})(\\.\\d+)?(Z|([+-])(\\d{2}):?(\\d{2}))?$"
  ok <- !is.na(x) & grepl(pattern, x, perl = TRUE)
  out <- rep(NA_real_, length(x))
  if (!any(ok)) return(out)
  stamp <- sub(pattern, "\\1 \\2", x[ok], perl = TRUE)
  sign <- sub(pattern, "\\5", x[ok], perl = TRUE)
  shift <- ifelse(nzchar(sign), (as.numeric(sub(pattern, "\\6", x[ok], perl = TRUE)) * 3600 +
                                   as.numeric(sub(pattern, "\\7", x[ok], perl = TRUE)) * 60) *
                    ifelse(sign == "-", -1, 1), 0)
  out[ok] <- as.numeric(as.POSIXct(stamp, tz = "UTC", format = "%Y-%m-%d %H:%M:%S")) - shift
  out
}

# The error of a bucket that answered the listing of the folder `url`
# with the S3 error `said` (its code and message) and the HTTP `status`.
bucket_refused <- function(url, said, status) {
  shown <- hide_credentials(url)
  code <- if (is.null(said$code)) NA_character_ else said$code
  fail_bucket <- function(reason, kinds = "listing") {
    abort(kinds, sprintf("could not list %s: %s", shown, reason), url = shown, reason = reason,
          status = status, code = code)
  }
  if (identical(code, "AccessDenied") || (is.na(code) && status %in% c(401L, 403L))) {
    fail_bucket(paste("the bucket refuses to list its keys (AccessDenied): its files can still be fetched",
                      "by their URLs, and datasus_files(listing = ) takes the tree's listing as a table;",
                      "a private bucket takes curl's signing, see ?\"veltrano.mirok-options\""),
                c("listing_denied", "listing"))
  }
  if (identical(code, "NoSuchBucket")) {
    fail_bucket(sprintf("there is no such bucket on the server (NoSuchBucket%s)",
                        if (is.na(said$message)) "" else paste0(": ", said$message)),
                c("no_folder", "listing"))
  }
  if (!is.na(code)) {
    fail_bucket(sprintf("the bucket answered the listing with the error %s (HTTP %d)%s", code, status,
                        if (is.na(said$message)) "" else paste0(": ", said$message)))
  }
  fail_bucket(sprintf("the bucket answered the listing with HTTP %d", status))
}

# The error of the prefix `prefix` of the folder `url` under which the
# bucket holds no key: it names the prefix, and the folder above.
bucket_missing <- function(url, prefix) {
  shown <- hide_credentials(url)
  parent <- sub("[^/]+/$", "", shown)
  reason <- sprintf("the bucket holds no key under the prefix \"%s\" (no such folder); dbc_list(\"%s\") shows what its parent holds",
                    prefix, parent)
  abort(c("no_folder", "listing"), sprintf("could not list %s: %s", shown, reason), url = shown,
        reason = reason, status = 200L, prefix = prefix)
}

# The error of a bucket whose listing cannot be taken as it came, `why`.
bucket_odd <- function(url, why) {
  shown <- hide_credentials(url)
  abort("listing", sprintf("could not list %s: %s", shown, why), url = shown, reason = why,
        status = NA_integer_)
}
