# Every option that the package reads, with its default; documented in
# ?veltrano.mirok-options.  Read them with package_option() only, so that
# this list and that page stay the whole story.
#
#   slice_bytes   read_dbc() reads a table in one slice, unless a progress
#     bar can show and its records to read take more than this: then in
#     slices of that size, or a tenth of the table if smaller but not under
#     1 MB, so that one slice in memory beside the columns weighs little
#     against them (read_slice_size()).  Tests set it to cut a table into
#     slices of a few records.
#   chunk_bytes   a quarter of a megabyte, large enough for few calls, small
#     enough that the vectors made for each read reuse freed memory rather
#     than fresh pages, whose faults cost more than the scan itself
#     (each_chunk()).  Tests set it to cut records at chunk edges.
#   parse_limit   foreign reads a DBF through seeks to offsets it holds in
#     32 bits: past 2^31 bytes they fail, and it fills the records there
#     with NA, saying so only on the console.  No file it parses may reach
#     that size (slice_step()).  Tests lower the limit.
#   prefix_bytes  tests set it to decode the start of a file from a few
#     bytes (decode_start()).
package_options <- list(
  tmpdir = NULL,          # folder for temporary files; NULL: tempdir()
  slice_bytes = 16e6,     # bytes of records parsed at a time by a read in slices
  daemon_grace = 60,      # seconds to wait for daemons that are all gone or never came,
                          # and for their answers to the probe
  download_pause = 5,     # seconds between the rounds of dbc_download() and of a listing
  curl = list(),          # curl options of every request (proxy, CA bundle, timeouts)
  chunk_bytes = 2^18,     # bytes of records read at a time by the pass over them
  parse_limit = 2^31 - 1, # the largest table foreign parses in one file
  prefix_bytes = NULL     # first part decoded for n_max; NULL: sized from the file
)

package_option <- function(name) {
  if (!name %in% names(package_options)) stop("no such option: ", name)
  getOption(paste0("veltrano.mirok.", name), package_options[[name]])
}

# The options of a call, as the session that makes it has them: read once
# by the exported function the user called, and handed down with the rest
# of its settings (read_settings(), and the settings of a job, which travel
# to the daemons with each file), so that the caller's options hold
# wherever the work runs.  No function below the exported ones reads an
# option.  A list of every option, by its name without the prefix; tmpdir
# NULL is tempdir() where a file is made.
call_options <- function() {
  stats::setNames(lapply(names(package_options), package_option), names(package_options))
}

#' Options of veltrano.mirok
#'
#' @description
#' Every option that the package reads, with its default. Set them with
#' `options()`, for example `options(veltrano.mirok.tmpdir = "/data/tmp")`.
#' @section Where they apply:
#' Each call reads the options of the session it is called in, once, when it
#' starts: setting an option while a call runs changes nothing for it. The
#' options of the caller's session hold wherever the work of the call runs.
#' `dbc_to_parquet()` and `dbc_check()` send them to the \pkg{mirai}
#' daemons with each file, so the options that a daemon's own session may
#' have set (with `mirai::everywhere()`, or in a profile) are never
#' read: set the options in the session that makes the call. A folder named
#' by `veltrano.mirok.tmpdir` must exist where the work runs, on a daemon
#' too; `NULL` there means that process's own `tempdir()`.
#' `veltrano.mirok.daemon_grace` applies in the session alone, which
#' waits for the daemons, and `veltrano.mirok.download_pause` and
#' `veltrano.mirok.curl` to `dbc_download()`, `dbc_list()`
#' and `datasus_files()`, which run in the session.
#' @section Options:
#' \describe{
#'   \item{`veltrano.mirok.tmpdir`}{An existing folder for the temporary
#'     files of reads and checks (the decoded table, its slices):
#'     `read_dbc()` in the session, `dbc_check()` and the check of
#'     `dbc_download()` in the session or on the daemons. Default
#'     `NULL`: R's `tempdir()`. A large table needs about twice its
#'     decoded size there. `dbc_to_parquet()` puts its temporary files
#'     beside its outputs instead.}
#'   \item{`veltrano.mirok.slice_bytes`}{Bytes of records parsed at a time
#'     by a read in slices, the read that shows a progress bar; also the
#'     size from which `dbc2dbf()` shows a line while it decodes. Default
#'     `16e6`. `dbc_to_parquet()` takes its own `slice_size`.}
#'   \item{`veltrano.mirok.daemon_grace`}{Seconds that `dbc_to_parquet()`
#'     and `dbc_check()` wait for \pkg{mirai} daemons when none is
#'     connected: at the start of a call, before it fails, and once every
#'     daemon has gone, before the files still waiting fail. Also the longest
#'     wait for the daemons' answers to the probe that precedes the work.
#'     Default `60`.}
#'   \item{`veltrano.mirok.download_pause`}{Seconds between the rounds of
#'     `dbc_download()` that fetch again what failed, and between the
#'     tries of a listing (`dbc_list()`, `datasus_files()`) that a
#'     server refused over its limit of connections; the pause grows with each
#'     round, up to four times this. Default `5`. Read when the call
#'     starts.}
#'   \item{`veltrano.mirok.curl`}{curl options set on every request of
#'     `dbc_download()`, `dbc_list()` and `datasus_files()`: a
#'     named list, by the names of `curl::curl_options()`, over the
#'     package's own. Default `list()`. For a proxy, a mirror whose
#'     certificate a private authority signed, or longer timeouts:
#'     \preformatted{options(veltrano.mirok.curl = list(
#'   proxy = "http://proxy.example.org:3128",
#'   cainfo = "/etc/ssl/private-ca.pem",
#'   connecttimeout = 120))}
#'     A private S3 bucket is read with curl's own signing (AWS Signature
#'     Version 4), its key and secret as `userpwd`:
#'     \preformatted{options(veltrano.mirok.curl = list(
#'   aws_sigv4 = "aws:amz:us-east-1:s3",
#'   userpwd = "ACCESS_KEY:SECRET_KEY"))}
#'     with the bucket's region in place of `us-east-1`; the package adds
#'     the header `x-amz-content-sha256` that S3 wants signed and that older
#'     libcurls leave out. Every listing, probe and transfer is then signed;
#'     a key or secret that the bucket refuses is said in its words
#'     (\samp{SignatureDoesNotMatch}, \samp{InvalidAccessKeyId}).
#'     The options that the package sets for each request itself (such as
#'     `url`, `nobody`, `resume_from_large`,
#'     `forbid_reuse`) are refused. Read when the call starts.}
#'   \item{`veltrano.mirok.chunk_bytes`}{Bytes of records read at a time
#'     by the pass over a decoded table, in every read, conversion and check,
#'     in the session or on the daemons. Default `2^18`.}
#'   \item{`veltrano.mirok.parse_limit`}{The largest table, in bytes, that
#'     is parsed in one piece; larger tables are read or converted in slices,
#'     in the session or on the daemons. Default `2^31 - 1`, the limit
#'     of foreign's seeks.}
#'   \item{`veltrano.mirok.prefix_bytes`}{Compressed bytes decoded first
#'     when `n_max` asks `read_dbc()` for the first records only. Default `NULL`:
#'     sized from the file's own compression ratio.}
#' }
#' The last three exist for tests and benchmarks; there is rarely a reason to
#' change them.
#' @seealso
#' [read_dbc()], [dbc_to_parquet()],
#'   [dbc_download()], [dbc_list()]
#' @keywords misc
#' @name veltrano.mirok-options
NULL
