# Starts `n` local daemons that see the libraries `libs` and no others, and
# waits until they are connected: a daemon that cannot start (say, without
# mirai in its libraries) fails the test rather than leaving it waiting.
# They stop when the test ends.  `compute` names a profile of their own.
local_daemons <- function(n, libs, compute = NULL, env = parent.frame()) {
  withr::local_envvar(R_LIBS = paste(libs, collapse = .Platform$path.sep),
                      R_LIBS_USER = "NULL", R_LIBS_SITE = "NULL", .local_envir = env)
  mirai::daemons(n, .compute = compute)
  withr::defer(mirai::daemons(0, .compute = compute), envir = env)
  wait_until(function() mirai::status(compute)$connections >= n, "the daemons to connect")
}

# Polls until `condition()` holds; fails after a minute, saying what it
# waited for.
wait_until <- function(condition, what) {
  deadline <- Sys.time() + 60
  while (!condition()) {
    if (Sys.time() > deadline) stop("waited a minute for ", what)
    Sys.sleep(0.05)
  }
}
