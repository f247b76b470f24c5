# dbc_list(): the listing of a remote folder, over FTP or HTTP(S), as a data
# frame.  Every request of a call goes through one curl handle, and so over
# one connection to the server.
#
# FTP: the machine-readable listing (MLSD) where the server offers it; a
# server that does not know the command (vsftpd answers 500) is asked for
# LIST, whose lines come in the Unix `ls -l` form or the DOS/IIS form.  A
# line of either that cannot be read is an error quoting it: no file is
# dropped unseen.
# HTTP(S): the links of the folder's index page (nginx, Apache, lighttpd
# autoindex).  A size the page gives in bytes is taken as it is; a rounded
# one ("111K", "1.1M") is asked for with a HEAD request per file, once the
# names are filtered, so that a folder of thousands of files costs few.

#' List the files of a remote or local folder
#'
#' @description
#' Lists a folder of an FTP or HTTP(S) server, such as the agency's FTP server
#' or a mirror of it over HTTPS, of an S3-compatible bucket, or a folder on
#' this machine or a shared file system, as a data frame: the names, the URLs to give
#' [dbc_download()], the sizes and the times of the files.
#' @details
#' Every request of a call goes over one connection to the server, which is
#' closed when the call returns: a server that allows one connection per
#' client serves the next call at once. A server that refuses the connection
#' over its limit (FTP 421, HTTP 429) is asked again after a pause, twice, as
#' [dbc_download()] asks; a refusal to the end is an error of class
#' `veltrano.mirok_error_listing_limit`. The pauses are those of the
#' option `veltrano.mirok.download_pause`, and the requests take the
#' curl options of `veltrano.mirok.curl` (a proxy, a CA bundle,
#' timeouts; see [veltrano.mirok-options]).
#'
#' Over FTP, the listing is the machine-readable one (\samp{MLSD}) where the
#' server offers it. A server that does not (vsftpd, for one) is asked for
#' \samp{LIST}, whose lines come in the Unix \samp{ls -l} form
#' (\samp{-rw-r--r-- 1 ftp ftp 114153 Jan 05 2021 RDAC0801.dbc}) or in the
#' DOS form of Windows servers (\samp{12-15-22 10:20AM 1234567 RDSP2212.dbc});
#' both are read. A line that cannot be read is an error that quotes it: no
#' file is left out unseen. Times in a \samp{LIST} are taken as UTC, and a
#' Unix line's date without a year is of the last twelve months. A symbolic
#' link is followed where the server gives the size of what it points to
#' (\samp{SIZE}): it is listed as that file, with its size and time;
#' otherwise (a link to a folder, a broken link) it stays a `"link"` of
#' unknown size.
#'
#' A local folder is listed from the file system, with the same columns; its
#' URLs are \code{file://} URLs, which [dbc_download()] copies and
#' verifies as it downloads, and its symbolic links are followed.
#'
#' Over HTTP(S), the listing is the folder's index page, as nginx, Apache and
#' lighttpd write them: the links to files and folders right inside it. A
#' size the page gives in bytes is taken as it is; a rounded one
#' (\samp{111K}) is asked of the server with a \samp{HEAD} request per file,
#' after `pattern` has chosen the files, together with the file's exact
#' time.
#'
#' A folder of an S3-compatible bucket over HTTP(S) (AWS S3, DigitalOcean
#' Spaces, MinIO), in the host's name
#' (\samp{https://BUCKET.nyc3.digitaloceanspaces.com/SIM/CID10/DORES/},
#' virtual-hosted) or as the first folder of the path
#' (\samp{https://HOST/BUCKET/SIM/CID10/DORES/}, path style), is listed by
#' the bucket's own listing (ListObjectsV2), a thousand keys a page and
#' every page asked, so that a folder of 30,000 files comes whole: the keys
#' right under the folder are its files, with their sizes and times
#' (\samp{Size}, \samp{LastModified}), and the common prefixes its folders.
#' A bucket is told by its answer (the XML of a listing or of an S3 error),
#' never by the host's name. A bucket that refuses listing (AccessDenied)
#' is an error of class `veltrano.mirok_error_listing_denied`, which says
#' that its files can still be fetched by their URLs (and
#' [datasus_files()] takes a listing as a table); a folder under which the
#' bucket holds no key is an error of class
#' `veltrano.mirok_error_no_folder` that names the prefix. A private bucket
#' is read with curl's signing, given in the option `veltrano.mirok.curl`
#' (see [veltrano.mirok-options]).
#'
#' A folder that is not on the server is an error of class
#' `veltrano.mirok_error_no_folder` that names it and points to the
#' listing of its parent; other failures (a server that refuses the
#' connection, an unknown host, a listing cut short) are errors of class
#' `veltrano.mirok_error_listing`, in the words of
#' [dbc_download()].
#' @param url The \code{ftp://}, \code{http://} or \code{https://} URL of a
#'   folder; a missing \code{/} at its end is added. A user name and
#'   password in it are used, and left out of every message. Or a folder
#'   on this machine: its path, or its \code{file://} URL.
#' @param pattern `NULL` for every entry, or a regular expression
#'   (Perl's) that the names must match, whatever their case:
#'   \code{"\\\\.dbc$"} keeps the files ending in \file{.dbc} and \file{.DBC}.
#' @return
#' A data frame with a row per entry, sorted by name (byte by byte):
#' \item{name}{the name of the file or folder.}
#' \item{url}{its URL; a folder's ends in \code{/}.}
#' \item{size}{its size in bytes, `NA` for folders and where the server
#'   does not tell.}
#' \item{modified}{its modification time (`POSIXct`, UTC), `NA`
#'   where the server gives none.}
#' \item{type}{`"file"`, `"folder"`, or `"link"` for a
#'   symbolic link that could not be followed.}
#' @seealso
#' [datasus_files()], which finds a system's files by
#'   state and period; [dbc_download()].
#' @export
#' @examples
#' # The small mirror shipped with the package, as a folder on this machine
#' mirror <- system.file("extdata", "mirror", package = "veltrano.mirok")
#' dbc_list(mirror)
#' deaths <- dbc_list(file.path(mirror, "SIM", "CID10", "DORES"), pattern = "^DOAC.*\\.dbc$")
#' deaths[, c("name", "size")]
#' \dontrun{
#' root <- "ftp://ftp.datasus.gov.br/dissemin/publicos/"
#' dbc_list(root)
#' deaths <- dbc_list(paste0(root, "SIM/CID10/DORES/"), pattern = "^DOAC.*\\.dbc$")
#' dbc_download(deaths$url, tempdir())
#' }
dbc_list <- function(url, pattern = NULL) {
  mark_call()
  url <- folder_location(url, "url")
  check_string(pattern, "pattern", "`pattern` must be NULL or a single regular expression",
               null = TRUE, empty = TRUE)
  keep <- NULL
  if (!is.null(pattern)) {
    valid <- tryCatch({
      grepl(pattern, "", ignore.case = TRUE, perl = TRUE)
      TRUE
    }, error = function(e) FALSE, warning = function(w) FALSE)
    if (!valid) abort_argument("pattern", sprintf("`pattern` is not a valid regular expression: %s", pattern))
    keep <- function(name) grepl(pattern, name, ignore.case = TRUE, perl = TRUE)
  }
  options <- call_options()
  session <- listing_session(options$download_pause, options$curl)
  list_folder(session, url, keep)
}

# The folder `x` (the argument `arg`, which names `what`) as the URL that
# the listings take, ending in "/": an ftp://, http:// or https:// URL as
# it is, a file:// URL or the path of an existing folder on this machine as
# a file:// URL of its absolute path.
folder_location <- function(x, arg, what = "a folder") {
  said <- function(why = "") {
    sprintf("`%s` must be a single ftp://, http://, https:// or file:// URL of %s, or its path on this machine%s",
            arg, what, why)
  }
  refuse <- function(why = "") abort_argument(arg, said(why))
  check_string(x, arg, said())
  if (grepl("^(ftp|https?)://[^/]", x, ignore.case = TRUE)) return(folder_url(x))
  if (grepl("^file://", x, ignore.case = TRUE)) {
    if (!grepl("^file://(localhost)?/", x, ignore.case = TRUE)) refuse(sprintf(", and %s names another machine", x))
    return(folder_url(sub("^file://(localhost)?", "file://", x, ignore.case = TRUE)))
  }
  if (grepl("^[A-Za-z][A-Za-z0-9+.-]*://", x)) refuse(sprintf(", not %s", hide_credentials(x)))
  if (!dir.exists(x)) refuse(sprintf(": there is no folder %s", x))
  local_folder_url(x)
}

# The file:// URL of the folder at the path `path`, ending in "/".
local_folder_url <- function(path) {
  path <- normalizePath(path, winslash = "/", mustWork = TRUE)
  parts <- strsplit(path, "/", fixed = TRUE)[[1L]]
  escaped <- vapply(parts, function(p) if (grepl("^[A-Za-z]:$", p)) p else curl::curl_escape(p), "")
  folder_url(paste0("file://", if (startsWith(path, "/")) "" else "/", paste(escaped, collapse = "/")))
}

# The listing of the folder `url` (ending in "/"): the rows whose names
# `keep` accepts (all when NULL), sorted by name.
list_folder <- function(session, url, keep = NULL) {
  rows <- if (grepl("^ftp://", url, ignore.case = TRUE)) {
    list_ftp(session, url, keep)
  } else if (grepl("^file://", url, ignore.case = TRUE)) {
    list_local(url)
  } else {
    list_http(session, url, keep)
  }
  if (!is.null(keep)) rows <- rows[keep(rows$name), , drop = FALSE]
  rows <- rows[order(rows$name, method = "radix"), , drop = FALSE]
  rownames(rows) <- NULL
  rows
}
