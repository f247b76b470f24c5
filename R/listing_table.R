# A listing given as a table, for datasus_files(listing = ): the files of
# the tree as rows of `path`, `size` and `modified`, a data frame or a CSV
# file, such as the agency's daily listing that a public project
# publishes.  For a mirror that lets its files be read and not listed (a
# bucket that refuses listing), or a machine that reaches a mirror's files
# but no listing at all.  The catalogue's rules read the paths as they
# read a server's folders, and each file's URL is its path resolved
# against `base`.

# The table `listing` (a data frame, or the path of a CSV file, which may
# be compressed) as a data frame of `path`, `size` (bytes, NA unknown) and
# `modified` (seconds, UTC, NA unknown), or an argument error.
read_listing_table <- function(listing) {
  refuse <- function(why) abort_argument("listing", paste0("`listing` must be ", why))
  if (is.character(listing) && length(listing) == 1L && !is.na(listing)) {
    if (!file.exists(listing) || dir.exists(listing)) {
      refuse(sprintf("a data frame or the path of a CSV file, and there is no file %s", listing))
    }
    listing <- tryCatch(utils::read.csv(listing, colClasses = "character", na.strings = c("", "NA")),
                        error = function(e) refuse(sprintf("a CSV file of `path`, `size` and `modified`: %s",
                                                           conditionMessage(e))))
  }
  if (!is.data.frame(listing)) refuse("NULL, a data frame of `path`, `size` and `modified`, or the path of a CSV file of them")
  if (!"path" %in% names(listing) || !is.character(listing$path) || anyNA(listing$path)) {
    refuse("a table with a column `path` of text, the files' paths in the tree (as \"SIM/CID10/DORES/DOAC2019.dbc\" or \"/dissemin/publicos/SIM/CID10/DORES/DOAC2019.dbc\")")
  }
  size <- if ("size" %in% names(listing)) listing$size else rep(NA_real_, nrow(listing))
  if (is.character(size)) size <- suppressWarnings(as.numeric(ifelse(is.na(size) | !nzchar(size), NA, size)))
  if (is.logical(size) && all(is.na(size))) size <- as.numeric(size)
  bad <- !is.numeric(size) || any(!is.na(size) & (size < 0 | size != floor(size)))
  if (!bad && "size" %in% names(listing) && is.character(listing$size)) {
    bad <- any(is.na(size) & !is.na(listing$size) & nzchar(listing$size))
  }
  if (bad) refuse("a table whose column `size` holds whole numbers of bytes, or NA")
  modified <- listing_times(if ("modified" %in% names(listing)) listing$modified else rep(NA, nrow(listing)))
  data.frame(path = listing$path, size = as.numeric(size), modified = modified, stringsAsFactors = FALSE)
}

# The times `x` of a listing's column `modified` as seconds since 1970,
# UTC: POSIXct as it is, text as "2026-04-30T10:56:00" or "2026-04-30
# 10:56:00" (seconds and a final "Z" may be left out), taken as UTC.
listing_times <- function(x) {
  if (inherits(x, "POSIXt")) return(as.numeric(x))
  if (is.logical(x) && all(is.na(x))) return(rep(NA_real_, length(x)))
  if (!is.character(x)) {
    abort_argument("listing", "`listing`'s column `modified` must hold times (POSIXct) or text such as \"2026-04-30T10:56:00\"")
  }
  text <- sub("Z$", "", sub("T", " ", trimws(x), fixed = TRUE))
  out <- rep(NA_real_, length(x))
  for (format in c("%Y-%m-%d %H:%M:%OS", "%Y-%m-%d %H:%M")) {
    todo <- is.na(out) & !is.na(text) & nzchar(text)
    out[todo] <- as.numeric(as.POSIXct(text[todo], tz = "UTC", format = format))
  }
  bad <- which(is.na(out) & !is.na(text) & nzchar(text))
  if (length(bad) > 0L) {
    abort_argument("listing", sprintf("`listing`'s column `modified` holds %s, which is not a time such as \"2026-04-30T10:56:00\"",
                                      encodeString(x[bad[1L]], quote = "\"")))
  }
  out
}

# A lister of the folders of the table `table` under the folder URL
# `base`, in place of a server's listing: lister(url, keep) gives the rows
# of the folder `url` whose names `keep` accepts, as list_folder() does,
# or the error of a folder that the table does not name.  A path of the
# agency's own form, under /dissemin/publicos/, is taken relative to that
# folder; another path starting with "/" is outside the tree and left
# out.
table_lister <- function(table, base) {
  path <- sub("^/dissemin/publicos/", "", table$path)
  inside <- !startsWith(path, "/") & !grepl("/$", path)
  table <- table[inside, , drop = FALSE]
  path <- path[inside]
  folder <- ifelse(grepl("/", path, fixed = TRUE), sub("[^/]*$", "", path), "")
  escaped <- vapply(strsplit(folder, "/", fixed = TRUE), function(p) paste0(curl::curl_escape(p), "/", collapse = ""), "")
  urls <- paste0(base, escaped)
  name <- sub("^.*/", "", path)
  function(url, keep) {
    here <- which(urls == url)
    if (length(here) == 0L) {
      reason <- "the listing given names no file in this folder"
      abort(c("no_folder", "listing"), sprintf("could not list %s: %s", hide_credentials(url), reason),
            url = hide_credentials(url), reason = reason, status = NA_integer_)
    }
    rows <- listing_rows(url, name[here], table$size[here], table$modified[here], rep("file", length(here)))
    if (!is.null(keep)) rows <- rows[keep(rows$name), , drop = FALSE]
    rows <- rows[order(rows$name, method = "radix"), , drop = FALSE]
    rownames(rows) <- NULL
    rows
  }
}
