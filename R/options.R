# Every option that the package reads, with its default.
#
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
