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

# Daemons as launchers on other machines start them: this session listens
# at tcp://127.0.0.1 (listen_daemons(), which returns the address), and
# each daemon is a process of its own (start_daemon()), in the working
# folder `wd`, seeing the libraries `libs` and no others.  With `cover`,
# the daemon runs in a mount namespace of its own with an empty tmpfs over
# that folder: a folder of the same name that this session does not see.
# Daemons stop, and are killed by their ids, when the test ends.
listen_daemons <- function(env = parent.frame()) {
  mirai::daemons(url = "tcp://127.0.0.1:0")
  withr::defer(mirai::daemons(0), envir = env)
  mirai::status()$daemons
}

start_daemon <- function(url, libs = .libPaths(), wd = withr::local_tempdir(.local_envir = env),
                         cover = NULL, env = parent.frame()) {
  files <- withr::local_tempdir(.local_envir = env)
  pid_file <- file.path(files, "pid")
  script <- paste('echo $$ > "$1"; cd "$2" || exit 1',
                  'if [ -n "$5" ]; then mount -t tmpfs tmpfs "$5" || exit 1; fi',
                  'exec "$3" -e "mirai::daemon(\\"$4\\")"', sep = "; ")
  args <- c("-c", script, "sh", pid_file, wd, file.path(R.home("bin"), "Rscript"), url,
            if (is.null(cover)) "" else cover)
  command <- if (is.null(cover)) "sh" else "unshare"
  if (!is.null(cover)) args <- c("--mount", "sh", args)
  connected <- mirai::info()[["connections"]]
  withr::with_envvar(
    c(R_LIBS = paste(libs, collapse = .Platform$path.sep), R_LIBS_USER = "NULL",
      R_LIBS_SITE = "NULL", R_TESTS = ""),
    system2(command, shQuote(args), stdout = file.path(files, "log"),
            stderr = file.path(files, "log"), wait = FALSE))
  wait_until(function() file.exists(pid_file) && length(readLines(pid_file)) == 1L,
             "a daemon to start")
  pid <- as.integer(readLines(pid_file))
  withr::defer(tools::pskill(pid, tools::SIGKILL), envir = env)
  wait_until(function() mirai::info()[["connections"]] > connected, "a daemon to connect")
  pid
}

# The libraries of this session less the one that holds this package; the
# test is skipped when mirai is not left in them.
libs_without_package <- function() {
  has <- function(package, libs) length(find.package(package, libs, quiet = TRUE)) > 0L
  libs <- Filter(function(lib) !has("veltrano.mirok", lib), .libPaths())
  skip_if(!has("mirai", c(libs, .Library)) || has("veltrano.mirok", .Library),
          "needs the package in a library of its own, apart from mirai")
  libs
}

# Skips unless this process may give a daemon a mount namespace of its own.
skip_without_mounts <- function() {
  skip_on_os(c("windows", "mac"))
  skip_if(Sys.info()[["effective_user"]] != "root" || !nzchar(Sys.which("unshare")),
          "needs root and unshare(1) to give a daemon a folder of its own")
  works <- suppressWarnings(system2("unshare", c("--mount", "true"), stdout = FALSE,
                                    stderr = FALSE))
  skip_if(!identical(works, 0L), "unshare --mount is not allowed here")
}

# Daemons load the package as installed: not so under load_all().
skip_without_daemons <- function() {
  skip_if_not_installed("mirai")
  skip_if(length(find.package("veltrano.mirok", .libPaths(), quiet = TRUE)) == 0L)
}
