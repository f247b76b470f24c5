\name{veltrano.mirok-options}
\alias{veltrano.mirok-options}
\title{Options of veltrano.mirok}
\description{
Every option that the package reads, with its default. Set them with
\code{options()}, for example \code{options(veltrano.mirok.tmpdir = "/data/tmp")}.
}
\section{Options}{
\describe{
  \item{\code{veltrano.mirok.tmpdir}}{An existing folder for the temporary
    files of reads and checks (the decoded table, its slices). Default
    \code{NULL}: R's \code{tempdir()}. A large table needs about twice its
    decoded size there.}
  \item{\code{veltrano.mirok.slice_bytes}}{Bytes of records parsed at a time
    by a read in slices, the read that shows a progress bar. Default
    \code{16e6}. \code{dbc_to_parquet()} takes its own \code{slice_size}.}
  \item{\code{veltrano.mirok.daemon_grace}}{Seconds that \code{dbc_to_parquet()}
    and \code{dbc_check()} wait for \pkg{mirai} daemons when none is
    connected: at the start of a call, before it fails, and once every
    daemon has gone, before the files still waiting fail. Also the longest
    wait for the daemons' answers to the probe that precedes the work.
    Default \code{60}.}
  \item{\code{veltrano.mirok.download_pause}}{Seconds between the rounds of
    \code{dbc_download()} that fetch again what failed, and between the
    tries of a listing (\code{dbc_list()}, \code{datasus_files()}) that a
    server refused over its limit of connections; the pause grows with each
    round, up to four times this. Default \code{5}. Read when the call
    starts.}
  \item{\code{veltrano.mirok.curl}}{curl options set on every request of
    \code{dbc_download()}, \code{dbc_list()} and \code{datasus_files()}: a
    named list, by the names of \code{curl::curl_options()}, over the
    package's own. Default \code{list()}. For a proxy, a mirror whose
    certificate a private authority signed, or longer timeouts:
    \preformatted{options(veltrano.mirok.curl = list(
  proxy = "http://proxy.example.org:3128",
  cainfo = "/etc/ssl/private-ca.pem",
  connecttimeout = 120))}
    The options that the package sets for each request itself (such as
    \code{url}, \code{nobody}, \code{resume_from_large},
    \code{forbid_reuse}) are refused. Read when the call starts.}
  \item{\code{veltrano.mirok.chunk_bytes}}{Bytes of records read at a time
    by the pass over a decoded table. Default \code{2^18}.}
  \item{\code{veltrano.mirok.parse_limit}}{The largest table, in bytes, that
    is parsed in one piece; larger tables are read in slices. Default
    \code{2^31 - 1}, the limit of foreign's seeks.}
  \item{\code{veltrano.mirok.prefix_bytes}}{Compressed bytes decoded first
    when \code{n_max} asks for the first records only. Default \code{NULL}:
    sized from the file's own compression ratio.}
}
The last three exist for tests and benchmarks; there is rarely a reason to
change them.
}
\seealso{\code{\link{read_dbc}}, \code{\link{dbc_to_parquet}},
  \code{\link{dbc_download}}, \code{\link{dbc_list}}}
\keyword{misc}
