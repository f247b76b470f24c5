# The proxy that curl goes through for a request, so that a proxy that
# cannot be reached is named as such, not taken for the server: the one
# that the option veltrano.mirok.curl gives (`proxy`), else the one of the
# environment variables that libcurl reads (http_proxy, https_proxy,
# ftp_proxy, all_proxy), unless `noproxy` or no_proxy exempts the host.
# Used by the words of failed downloads and listings; it calls nothing of
# theirs.

# The proxy of a request of `url` with the caller's curl options `curl`
# (the option veltrano.mirok.curl, as given or as checked): list(proxy =
# its address without credentials, where = what sets it, in words), or
# NULL when the request goes straight to the server.
request_proxy <- function(url, curl) {
  scheme <- tolower(sub("^([A-Za-z][A-Za-z0-9+.-]*)://.*$", "\\1", url))
  if (!grepl("^(ftp|https?)$", scheme)) return(NULL)
  if (length(curl) > 0L) names(curl) <- tolower(sub("^curlopt_", "", names(curl), ignore.case = TRUE))
  if (!is.null(curl$proxy)) {
    # An empty proxy turns off those of the environment too.
    if (!is.character(curl$proxy) || !nzchar(curl$proxy[1L])) return(NULL)
    proxy <- curl$proxy[1L]
    where <- "the option veltrano.mirok.curl"
  } else {
    # libcurl reads http_proxy in lower case only.
    names <- unique(c(paste0(scheme, "_proxy"), if (scheme != "http") toupper(paste0(scheme, "_proxy")),
                      "all_proxy", "ALL_PROXY"))
    values <- Sys.getenv(names)
    set <- which(nzchar(values))
    if (length(set) == 0L) return(NULL)
    proxy <- values[[set[1L]]]
    where <- sprintf("the environment variable %s", names[set[1L]])
  }
  exempt <- if (!is.null(curl$noproxy)) curl$noproxy else {
    values <- Sys.getenv(c("no_proxy", "NO_PROXY"))
    values[nzchar(values)][1L]
  }
  if (proxy_exempt(url_host(url), exempt)) return(NULL)
  list(proxy = sub("^([A-Za-z][A-Za-z0-9+.-]*://)?[^/?#@]*@", "\\1", proxy), where = where)
}

# The host of `url`, in lower case, without brackets.
url_host <- function(url) {
  host <- sub("^[A-Za-z][A-Za-z0-9+.-]*://([^/?#]*@)?(\\[[^]/]*\\]|[^:/?#]*).*$", "\\2", url)
  tolower(gsub("^\\[|\\]$", "", host))
}

# Whether the list `exempt` (no_proxy's form: names separated by commas,
# "*" for every host) names `host` or a domain above it.
proxy_exempt <- function(host, exempt) {
  if (is.null(exempt) || is.na(exempt) || !nzchar(exempt)) return(FALSE)
  names <- tolower(sub("^\\.", "", trimws(strsplit(exempt, "[, ]+")[[1L]])))
  names <- names[nzchar(names)]
  any(names == "*") || any(host == names | endsWith(host, paste0(".", names)))
}

# The words for a request that failed with curl's class `curl_class` (and
# `status`, `connected`: whether a connection was made) because its proxy
# `proxy` (request_proxy()) could not be reached or would not open the way
# to the server; NULL where the failure is not the proxy's.
proxy_reason <- function(proxy, curl_class, status, connected) {
  if (is.null(proxy)) return(NULL)
  said <- sprintf("the proxy %s (set by %s)", proxy$proxy, proxy$where)
  is <- function(...) curl_class %in% paste0("curl_error_", c(...))
  if (is("couldnt_resolve_proxy")) {
    return(sprintf("unknown host: the name of %s could not be resolved", said))
  }
  if (is("couldnt_connect") && !connected) return(sprintf("%s refused the connection", said))
  if (is("operation_timedout") && !connected) {
    return(sprintf("%s did not answer: the connection timed out", said))
  }
  # A tunnel that the proxy refused (it answered CONNECT with an error)
  # leaves no status of the server.
  if (is("http_returned_error", "couldnt_connect") && status == 0) {
    return(sprintf("%s would not open a connection to the server", said))
  }
  NULL
}
