\name{veltrano.mirok-options}
\alias{veltrano.mirok-options}
\title{Options of veltrano.mirok}
\description{
Every option that the package reads, with its default. Set them with
\code{options()}, for example \code{options(veltrano.mirok.tmpdir = "/data/tmp")}.
}
\section{Where they apply}{
Each call reads the options of the session it is called in, once, when it
starts: setting an option while a call runs changes nothing for it. The
options of the caller's session hold wherever the work of the call runs.
\code{dbc_to_parquet()} and \code{dbc_check()} send them to the \pkg{mirai}
daemons with each file, so the options that a daemon's own session may
have set (with \code{mirai::everywhere()}, or in a profile) are never
read: set the options in the session that makes the call. A folder named
by \code{veltrano.mirok.tmpdir} must exist where the work runs, on a daemon
too; \code{NULL} there means that process's own \code{tempdir()}.
\code{veltrano.mirok.daemon_grace} applies in the session alone, which
waits for the daemons, and \code{veltrano.mirok.download_pause} and
\code{veltrano.mirok.curl} to \code{dbc_download()}, \code{dbc_list()}
and \code{datasus_files()}, which run in the session.
}
\section{Options}{
\describe{
  \item{\code{veltrano.mirok.tmpdir}}{An existing folder for the temporary
    files of reads and checks (the decoded table, its slices):
    \code{read_dbc()} in the session, \code{dbc_check()} and the check of
    \code{dbc_download()} in the session or on the daemons. Default
    \code{NULL}: R's \code{tempdir()}. A large table needs about twice its
    decoded size there. \code{dbc_to_parquet()} puts its temporary files
    beside its outputs instead.}
  \item{\code{veltrano.mirok.slice_bytes}}{Bytes of records parsed at a time
    by a read in slices, the read that shows a progress bar; also the
    size from which \code{dbc2dbf()} shows a line while it decodes. Default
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
    A private S3 bucket is read with curl's own signing (AWS Signature
    Version 4), its key and secret as \code{userpwd}:
    \preformatted{options(veltrano.mirok.curl = list(
  aws_sigv4 = "aws:amz:us-east-1:s3",
  userpwd = "ACCESS_KEY:SECRET_KEY"))}
    with the bucket's region in place of \code{us-east-1}; the package
    adds the header \code{x-amz-content-sha256} that S3 wants signed and
    that older libcurls leave out. Every listing, probe and transfer is
    then signed; a key or secret that the bucket refuses is said in its
    words (\samp{SignatureDoesNotMatch}, \samp{InvalidAccessKeyId}).
    The options that the package sets for each request itself (such as
    \code{url}, \code{nobody}, \code{resume_from_large},
    \code{forbid_reuse}) are refused. Read when the call starts.}
  \item{\code{veltrano.mirok.chunk_bytes}}{Bytes of records read at a time
    by the pass over a decoded table, in every read, conversion and check,
    in the session or on the daemons. Default \code{2^18}.}
  \item{\code{veltrano.mirok.parse_limit}}{The largest table, in bytes, that
    is parsed in one piece; larger tables are read or converted in slices,
    in the session or on the daemons. Default \code{2^31 - 1}, the limit
    of foreign's seeks.}
  \item{\code{veltrano.mirok.prefix_bytes}}{Compressed bytes decoded first
    when \code{n_max} asks \code{read_dbc()} for the first records only. Default \code{NULL}:
    sized from the file's own compression ratio.}
}
The last three exist for tests and benchmarks; there is rarely a reason to
change them.
}
\seealso{\code{\link{read_dbc}}, \code{\link{dbc_to_parquet}},
  \code{\link{dbc_download}}, \code{\link{dbc_list}}}
\keyword{misc}
