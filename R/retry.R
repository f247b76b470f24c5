# The one rule for requests tried again in rounds against a busy server.
#
# The one rule for requests tried again in rounds against a busy server, by
# the probes and the transfers of dbc_download() and by the listings: a
# pause before each round after the first, growing with each round up to
# four times `pause`; after a round that the server refused over its limit
# of connections per client, half as many connections (at least one); and
# such a refusal counts as a failed try only once no fewer connections are
# left to fall back to.

# Waits before the round `round` (1 for the first, which does not wait).
round_pause <- function(round, pause) {
  if (round > 1L) Sys.sleep(pause * min(round - 1L, 4L))
  invisible()
}

# The connections of the next round, after a round with `workers` that the
# server refused over its limit (`limited`) or not.
round_workers <- function(workers, limited) {
  if (limited) max(1L, workers %/% 2L) else workers
}

# Whether a round that failed, with `workers` connections, counts as a try.
counts_as_try <- function(limited, workers) !limited || workers == 1L
