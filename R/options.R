# Every option that the package reads, with its default; documented in
# ?veltrano.mirok-options.  Read them with package_option() only, so that
# this list and that page stay the whole story.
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
