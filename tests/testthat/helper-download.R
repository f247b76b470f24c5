# Helpers of the download tests: local FTP and HTTP servers, started by the
# test on free ports of 127.0.0.1 and stopped when it ends, serving copies
# of the fixtures made by tools/make-download-fixtures.R.

dl_fixture <- function(name) test_path("fixtures", "download", name)

# The environment of the servers: this session's, less a sanitizer runtime
# preloaded into R (tests/sanitizers.sh), which Python does not survive.
dl_server_env <- c("current", LD_PRELOAD = "")

# Whether the process `pid` is the one that listens on `port` of
# 127.0.0.1: a port found free may be taken by another process (another
# test run's server) before the server started on it binds it, and that
# process then answers in its place.  On Linux, the listening socket's
# inode (/proc/net/tcp) is among the process's files; elsewhere, TRUE.
listens <- function(pid, port) {
  if (!file.exists("/proc/net/tcp")) return(TRUE)
  fields <- strsplit(trimws(readLines("/proc/net/tcp")[-1L]), " +")
  listening <- vapply(fields, function(f) f[4L] == "0A" && f[2L] == sprintf("0100007F:%04X", port), NA)
  inodes <- vapply(fields[listening], `[`, "", 10L)
  files <- suppressWarnings(Sys.readlink(list.files(sprintf("/proc/%d/fd", pid), full.names = TRUE)))
  any(sprintf("socket:[%s]", inodes) %in% files)
}

# Starts a server on a free port of 127.0.0.1 and waits until it is the
# one that listens there (listens()), `start(port, state)` launching it as
# a processx process, its files in the folder `state`, and
# `answers(port, state)` saying whether the port answers as it should.  A
# server whose port another process took gives up binding it and exits:
# it starts again on another port, up to three times, and the test is
# skipped with the words of its file `said` (in `state`) when it never
# comes up.  The server is stopped when the calling test ends.  Returns
# the process, its port and its folder.
serve_on_free_port <- function(what, start, answers, said, env) {
  for (attempt in 1:3) {
    state <- withr::local_tempdir(paste0(what, "-"), .local_envir = env)
    port <- curl::find_port()
    server <- start(port, state)
    withr::defer(if (server$is_alive()) server$kill(), envir = env)
    for (i in 1:200) {
      ours <- answers(port, state) && listens(server$get_pid(), port)
      if (ours || !server$is_alive()) break
      Sys.sleep(0.05)
    }
    if (ours) return(list(server = server, port = port, state = state))
    server$kill()
  }
  skip(paste(what, "did not start:", paste(readLines(file.path(state, said), warn = FALSE),
                                           collapse = " ")))
}

# A Python 3 that has pyftpdlib: Debian's own first, which need not be the
# first python3 on the PATH.
dl_python <- function() {
  for (python in unique(c("/usr/bin/python3", Sys.which("python3")))) {
    if (nzchar(python) && file.exists(python) &&
        processx::run(python, c("-c", "import pyftpdlib"), env = dl_server_env,
                      error_on_status = FALSE, timeout = 30)$status == 0L) {
      return(python)
    }
  }
  NULL
}

# A folder holding the fixtures `files`, named by the names they get on
# the server, if named.
dl_root <- function(files, env) {
  root <- withr::local_tempdir("dl-root-", .local_envir = env)
  names(files) <- if (is.null(names(files))) files else ifelse(nzchar(names(files)), names(files), files)
  for (name in names(files)) file.copy(dl_fixture(files[[name]]), file.path(root, name))
  root
}

# Starts the server `kind` ("ftp", "http", or "https", the HTTP server
# with the certificate that the tests' own authority signed,
# fixtures/tls/ca.pem) on a folder holding the fixtures `files` (named by
# the names they get on the server, if named), and stops it when the
# calling test ends.  Returns the folder, the server's URL of a file, and
# the server's log as lines.
dl_server <- function(kind, files = character(), env = parent.frame()) {
  tls <- kind == "https"
  if (tls) kind <- "http"
  skip_if_not_installed("processx")
  python <- dl_python()
  if (is.null(python)) skip("no local server: no python3 with pyftpdlib (Debian's python3-pyftpdlib)")
  root <- dl_root(files, env)
  state <- withr::local_tempdir("dl-state-", .local_envir = env)
  port_file <- file.path(state, "port")
  log <- file.path(state, "log")
  script <- test_path("servers", paste0(kind, "_server.py"))
  args <- c(normalizePath(script), root, port_file, log)
  if (tls) args <- c(args, normalizePath(test_path("fixtures", "tls", c("server.pem", "server-key.pem"))))
  server <- processx::process$new(python, args, env = dl_server_env, stdout = NULL,
                                  stderr = file.path(state, "err"))
  withr::defer(server$kill(), envir = env)
  for (i in 1:200) {
    if (file.exists(port_file) || !server$is_alive()) break
    Sys.sleep(0.05)
  }
  if (!file.exists(port_file)) {
    skip(paste("the local", kind, "server did not start:",
               paste(readLines(file.path(state, "err"), warn = FALSE), collapse = " ")))
  }
  port <- readLines(port_file, warn = FALSE)
  base <- sprintf("%s://127.0.0.1:%s/", if (tls) "https" else kind, port)
  list(
    root = root,
    url = function(name, mode = "files") {
      if (kind == "http") paste0(base, mode, "/", name) else paste0(base, name)
    },
    log = function() if (file.exists(log)) readLines(log, warn = FALSE) else character()
  )
}

# The bytes of file bodies that the server sent, from its log.
dl_sent <- function(server) {
  lines <- server$log()
  sum(as.numeric(sub(".* bytes=([0-9]+).*", "\\1", grep("^(SENT|GET) ", lines, value = TRUE))))
}

# A download test's folder, removed when the test ends.
dl_dir <- function(env = parent.frame()) withr::local_tempdir("dl-", .local_envir = env)

# Starts Debian's vsftpd on a free port of 127.0.0.1, anonymous and
# read-only, serving the folder `root`, by default one holding the fixtures
# `files` (as dl_server()), with the settings `conf` (a named list, e.g.
# max_per_ip, anon_max_rate) over the defaults; stops it by its pid when the calling test ends.
# Returns the folder, the server's URL of a file, and its log of commands
# and replies as lines.
dl_vsftpd <- function(files = character(), conf = list(), env = parent.frame(),
                      root = dl_root(files, env)) {
  skip_if_not_installed("processx")
  vsftpd <- Filter(file.exists, c(Sys.which("vsftpd"), "/usr/sbin/vsftpd"))
  if (length(vsftpd) == 0L || !nzchar(vsftpd[1])) skip("no vsftpd (Debian's vsftpd)")
  started <- serve_on_free_port("vsftpd", function(port, state) {
    dir.create(file.path(state, "empty"))
    passive <- curl::find_port(port + 1L)
    settings <- utils::modifyList(list(
      listen = "YES", listen_ipv6 = "NO", listen_address = "127.0.0.1", listen_port = port,
      background = "NO", anonymous_enable = "YES", no_anon_password = "YES", anon_root = root,
      local_enable = "NO", write_enable = "NO", pasv_enable = "YES",
      pasv_min_port = passive, pasv_max_port = passive + 40L, max_per_ip = 20,
      secure_chroot_dir = file.path(state, "empty"), seccomp_sandbox = "NO",
      run_as_launching_user = "YES", xferlog_enable = "YES", log_ftp_protocol = "YES",
      xferlog_std_format = "NO", vsftpd_log_file = file.path(state, "log")
    ), conf)
    writeLines(paste0(names(settings), "=", unlist(settings)), file.path(state, "vsftpd.conf"))
    processx::process$new(vsftpd[1], file.path(state, "vsftpd.conf"), env = dl_server_env,
                          stdout = file.path(state, "out"), stderr = "2>&1")
  }, function(port, state) {
    up <- tryCatch(curl::curl_fetch_memory(sprintf("ftp://127.0.0.1:%d/", port),
                                           curl::new_handle(forbid_reuse = TRUE, connecttimeout = 1)),
                   error = function(e) NULL)
    !is.null(up)
  }, said = "out", env = env)
  port <- started$port
  base <- sprintf("ftp://127.0.0.1:%d/", port)
  # The connection of that first look is gone before a test counts its own.
  Sys.sleep(0.2)
  log <- file.path(started$state, "log")
  list(root = root, port = port, url = function(name) paste0(base, name),
       log = function() if (file.exists(log)) readLines(log, warn = FALSE) else character())
}

# The FTP commands `command` (e.g. "RETR") that vsftpd logged, with their
# arguments, as "RETR dl-a.dbc".
dl_commands <- function(server, command) {
  lines <- grep(sprintf("FTP command: Client \"[^\"]*\", \"%s( |\")", command), server$log(), value = TRUE)
  sub("\"$", "", sub(".*FTP command: Client \"[^\"]*\", \"", "", lines))
}

# A child R process running `code` with this session's libraries; killed by
# its own pid when the calling test ends.
dl_child <- function(code, env = parent.frame()) {
  child <- processx::process$new(
    file.path(R.home("bin"), "Rscript"), c("-e", code),
    env = c("current", R_LIBS = paste(.libPaths(), collapse = .Platform$path.sep)),
    stdout = NULL, stderr = NULL
  )
  withr::defer(child$kill(), envir = env)
  child
}
