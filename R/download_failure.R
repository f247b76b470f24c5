# What a failed request means, for probes, transfers and listings alike:
# its kind (the class of the file's error), its reason in words, and
# whether another try may do better, told from curl's class of the error
# and the server's status (request_failure(), failure_of()); the words for
# a refusal over the server's limit and for a certificate that could not
# be verified.

# A failed request of the file `f` in words: its `kind` (the class of the
# file's error), `reason`, whether another try may do better (`retry`) and
# whether the partial file must go first (`fresh`: the server cannot
# resume it).  `error` is curl's, classed by libcurl's error code.
request_failure <- function(f, error, handle) {
  data <- curl::handle_data(handle)
  connected <- data$times[["connect"]] > 0
  failure_of(f, class(error)[1L], data$status_code, connected, conditionless(error))
}

# curl's error as the text it holds, for the one case that it is shown.
conditionless <- function(error) paste(sub("\\s+$", "", unclass(error)), collapse = " ")

failure_of <- function(f, curl_class, status, connected, text) {
  out <- function(kind, reason, retry, fresh = FALSE) {
    list(kind = kind, reason = reason, retry = retry, fresh = fresh)
  }
  is <- function(...) curl_class %in% paste0("curl_error_", c(...))
  ftp <- is_ftp(f$url)
  if (ftp && status == 421 || !ftp && status == 429) return(out("limit", limit_reason(ftp, status), retry = TRUE))
  proxy <- proxy_reason(request_proxy(f$url, f$options$curl), curl_class, status, connected)
  if (!is.null(proxy)) return(out("proxy", proxy, retry = !is("couldnt_resolve_proxy")))
  if (curl_class %in% certificate_errors) {
    return(out("certificate", certificate_reason(curl_class), retry = FALSE))
  }
  if (is("remote_file_not_found", "remote_access_denied") && ftp) {
    if (f$seen) {
      return(out("refused", "the server refused to send the file, which it has (FTP 550)", retry = FALSE))
    }
    return(out("missing", "the server has no such file, or does not let it be read (FTP 550)",
               retry = FALSE))
  }
  if (is("file_couldnt_read_file")) {
    return(out("missing", "there is no such file on this machine, or it cannot be read", retry = FALSE))
  }
  if (is("http_returned_error")) return(http_failure(out, status))
  if (is("couldnt_resolve_host")) {
    return(out("unreachable", "unknown host: the server's name could not be resolved", retry = FALSE))
  }
  if (is("couldnt_connect")) return(out("unreachable", "the server refused the connection", retry = TRUE))
  if (is("operation_timedout") && !connected) {
    return(out("unreachable", "the server did not answer: the connection timed out", retry = TRUE))
  }
  if (is("operation_timedout")) {
    return(out("stall", "the transfer stalled: no data came for too long (see `stall`)", retry = TRUE))
  }
  if (is("range_error", "bad_download_resume", "ftp_couldnt_use_rest")) {
    return(out("cut", "the server could not resume the transfer", retry = TRUE, fresh = TRUE))
  }
  if (is("login_denied")) {
    return(out("refused", "the server refused access to the file: the login was denied", retry = FALSE))
  }
  if (is("partial_file", "recv_error", "send_error", "got_nothing", "ftp_accept_failed",
         "ftp_accept_timeout", "ftp_cant_get_host")) {
    return(out("cut", "the transfer was cut before the end of the file", retry = TRUE))
  }
  out("failed", text, retry = TRUE)
}

# A refusal over the server's limit of connections per client in words.
limit_reason <- function(ftp, status) {
  sprintf("the server refused the connection: it limits how many one client may open (%s %d)",
          if (ftp) "FTP" else "HTTP", status)
}

# curl's classes of a server's certificate that could not be verified, and
# of a CA bundle that could not be read.
certificate_errors <- c("curl_error_peer_failed_verification", "curl_error_ssl_cacert",
                        "curl_error_ssl_cacert_badfile")

# The words for such a failure, of curl's class `curl_class`: how to give
# curl the authority of a mirror that has its own.
certificate_reason <- function(curl_class) {
  if (identical(curl_class, "curl_error_ssl_cacert_badfile")) {
    return(paste("the CA bundle given to curl could not be read: the option veltrano.mirok.curl's",
                 "`cainfo` must be the path of a file of certificates in PEM form"))
  }
  paste("the server's certificate could not be verified: it is not signed by an authority that this",
        "machine trusts, or not for this server's name; for a mirror with its own certificate",
        "authority, give its certificate (a PEM file) with",
        "options(veltrano.mirok.curl = list(cainfo = \"/path/to/ca.pem\")), see ?\"veltrano.mirok-options\"")
}

# An HTTP error status in words.
http_failure <- function(out, status) {
  if (status %in% c(404, 410)) {
    return(out("missing", sprintf("there is no such file on the server (HTTP %d)", status), retry = FALSE))
  }
  if (status == 416) return(out("cut", "the server could not resume the transfer", retry = TRUE, fresh = TRUE))
  if (status %in% c(401, 403)) {
    return(out("refused", sprintf("the server refused access to the file (HTTP %d)", status), retry = FALSE))
  }
  if (status >= 500) {
    return(out("busy", sprintf("the server answered HTTP %d: it is busy or failing", status), retry = TRUE))
  }
  out("failed", sprintf("the server answered HTTP %d", status), retry = FALSE)
}
