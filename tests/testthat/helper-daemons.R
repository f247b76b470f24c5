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

# Starts a child Rscript that sees this session's libraries and runs
# `body`, lines of R, behind a function tell(text, path) that writes a file
# whole; its arguments are a file for its process id, a file for its last
# word, then `args`.  The body must tell its process id (tell(pid, args[1]))
# once it is ready for what the test does; this waits for that, saying
# `what` if it never comes.  The child is killed, if still alive, when the
# test ends.  Returns its process id, the file of its last word and the
# folder of its files.
start_child <- function(body, args, what, env = parent.frame()) {
  files <- withr::local_tempdir(.local_envir = env)
  script <- file.path(files, "child.R")
  writeLines(c(
    "args <- commandArgs(TRUE)",
    "tell <- function(text, path) {",
    "  writeLines(text, paste0(path, '.new'))",
    "  file.rename(paste0(path, '.new'), path)",
    "}",
    body), script)
  pid_file <- file.path(files, "pid")
  end_file <- file.path(files, "end")
  withr::with_envvar(
    c(R_LIBS = paste(.libPaths(), collapse = .Platform$path.sep), R_LIBS_USER = "NULL",
      R_LIBS_SITE = "NULL", R_TESTS = ""),
    system2(file.path(R.home("bin"), "Rscript"),
            shQuote(c(script, pid_file, end_file, args)),
            stdout = file.path(files, "log"), stderr = file.path(files, "log"), wait = FALSE))
  wait_until(function() file.exists(pid_file), what)
  pid <- as.integer(readLines(pid_file))
  withr::defer(tools::pskill(pid, tools::SIGKILL), envir = env)
  list(pid = pid, end = end_file, files = files)
}
