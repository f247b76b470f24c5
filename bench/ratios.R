# Timings shared by the benches: the elapsed seconds of an expression after
# a garbage collection, and the per-round ratios of two timings, the order
# alternating by round, printed as their median and range.
seconds <- function(expr) {
  gc()
  system.time(expr)[["elapsed"]]
}

# Per-round ratios of two timings, the order alternating by round.
ratios <- function(label, a, b, rounds) {
  r <- vapply(seq_len(rounds), function(i) {
    if (i %% 2L == 1L) {
      ta <- seconds(a())
      tb <- seconds(b())
    } else {
      tb <- seconds(b())
      ta <- seconds(a())
    }
    ta / tb
  }, 0)
  cat(sprintf("%-52s median %.3f  range %.3f-%.3f  (%d rounds)\n",
              label, median(r), min(r), max(r), rounds))
  invisible(r)
}
