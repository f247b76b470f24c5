# File locks let go: the lock file removed with its lock.
#
# A lock file is removed while it is still held, so that no other process
# takes it between the unlock and the removal; Windows removes no file
# that is open, so there it goes only once unlocked.  `held` is what
# filelock::lock() gave, NULL for a lock not taken.
release_lock <- function(lock, held) {
  if (is.null(held)) return(invisible())
  unlink(lock)
  filelock::unlock(held)
  if (.Platform$OS.type == "windows") unlink(lock)
  invisible()
}
