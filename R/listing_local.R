# Local listings: a folder on this machine, named by a file:// URL.
#
# Local listings for dbc_list() and datasus_files(): a folder on this
# machine or on a shared file system, named by a file:// URL
# (folder_location() makes one of a path), with the same rows as a
# server's listing.  A symbolic link is followed: it is listed as what it
# points to, and a broken one as a link of unknown size.

# The rows of the folder of the file:// URL `url` (ending in "/").
list_local <- function(url) {
  path <- local_path(url)
  if (!dir.exists(path)) local_no_folder(url)
  if (file.access(path, 5L) != 0L) {
    abort("listing", sprintf("could not list %s: the folder could not be read (no permission)", url),
          url = url, reason = "no permission", status = NA_integer_)
  }
  name <- list.files(path, no.. = TRUE)
  info <- file.info(file.path(path, name), extra_cols = FALSE)
  type <- ifelse(is.na(info$isdir), "link", ifelse(info$isdir, "folder", "file"))
  listing_rows(url, name, ifelse(type == "file", info$size, NA_real_), as.numeric(info$mtime), type)
}

# The path of the file:// URL `url`.
local_path <- function(url) {
  path <- curl::curl_unescape(sub("^file://", "", url, ignore.case = TRUE))
  if (grepl("^/[A-Za-z]:", path)) path <- substring(path, 2L)
  path
}

# The error of a local folder that does not exist: it names the nearest
# folder above it that does.
local_no_folder <- function(url) {
  above <- url
  repeat {
    above <- sub("[^/]+/$", "", above)
    if (dir.exists(local_path(above)) || !grepl("[^/]/$", above)) break
  }
  reason <- sprintf("there is no such folder; dbc_list(\"%s\") shows what %s holds", above,
                    if (above == sub("[^/]+/$", "", url)) "its parent" else "the nearest folder above it")
  abort(c("no_folder", "listing"), sprintf("could not list %s: %s", url, reason), url = url,
        reason = reason, status = NA_integer_)
}
