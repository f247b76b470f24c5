# Helpers of the bucket tests: npm's s3rver, an S3 server in node, started
# by the test on a free port of 127.0.0.1 and stopped by its pid when the
# test ends, holding one bucket, "mirror", reached both ways: path style
# (http://127.0.0.1:PORT/mirror/KEY) and virtual-hosted style
# (http://mirror.s3.localhost:PORT/KEY, the name given to curl as
# 127.0.0.1 with its `resolve` option).  Objects go in as users put them,
# with a PUT signed by curl's own SigV4.  s3rver is installed by
# tools/install-deps.sh into tests/s3rver/node_modules (pinned in its
# package-lock.json); VELTRANO_S3RVER names that folder where the tests
# run from elsewhere (R CMD check's copy; tests/run-all.sh sets it).
# And a gate (servers/s3_gate.py) that a test may put before the bucket:
# it logs each request, and may refuse listings, or everything unsigned.

# The script of s3rver, or NULL.
s3rver_script <- function() {
  home <- Sys.getenv("VELTRANO_S3RVER", unset = test_path("..", "s3rver"))
  script <- file.path(home, "node_modules", "s3rver", "bin", "s3rver.js")
  if (file.exists(script)) normalizePath(script) else NULL
}

# Starts s3rver with the bucket "mirror" and stops it when the calling
# test ends.  Returns:
#   url(key)    the path-style URL of a key ("" for the bucket)
#   vhost(key)  the virtual-hosted URL of a key, which needs
#   resolve     the curl option that takes the bucket's host name to
#               127.0.0.1 (options(veltrano.mirok.curl = list(resolve = )))
#   put(files)  puts the local files `files` under the keys that name them
#   touch(keys, time)  gives the objects `keys` the time `time`, which the
#               bucket lists as LastModified and serves as Last-Modified
#   port, dir   the port, and the folder where s3rver keeps its objects
s3_bucket <- function(env = parent.frame()) {
  skip_if_not_installed("processx")
  node <- Sys.which("node")
  if (!nzchar(node)) skip("no node for s3rver")
  script <- s3rver_script()
  if (is.null(script)) skip("no s3rver: tools/install-deps.sh installs it into tests/s3rver")
  started <- serve_on_free_port("s3rver", function(port, state) {
    dir.create(file.path(state, "data"))
    # Node 20's OpenSSL keeps the cipher of s3rver's continuation tokens
    # among its legacy ones.
    processx::process$new(node, c("--openssl-legacy-provider", script, "-d", file.path(state, "data"),
                                  "-a", "127.0.0.1", "-p", port, "--service-endpoint", "localhost",
                                  "--configure-bucket", "mirror", "--silent"),
                          env = dl_server_env, stdout = NULL, stderr = file.path(state, "err"))
  }, function(port, state) {
    up <- tryCatch(curl::curl_fetch_memory(sprintf("http://127.0.0.1:%d/", port),
                                           curl::new_handle(forbid_reuse = TRUE, connecttimeout = 1))$status_code,
                   error = function(e) NULL)
    identical(up, 200L) && dir.exists(file.path(state, "data", "mirror"))
  }, said = "err", env = env)
  server <- started$server
  port <- started$port
  dir <- file.path(started$state, "data")
  base <- sprintf("http://127.0.0.1:%d/", port)
  escape <- function(key) {
    paste0(vapply(strsplit(key, "/", fixed = TRUE), function(p) paste(curl::curl_escape(p), collapse = "/"), ""),
           ifelse(grepl("/$", key), "/", ""))
  }
  list(
    port = port, dir = dir,
    url = function(key = "") paste0(base, "mirror/", escape(key)),
    vhost = function(key = "") sprintf("http://mirror.s3.localhost:%d/%s", port, escape(key)),
    resolve = sprintf("mirror.s3.localhost:%d:127.0.0.1", port),
    put = function(files) {
      s3_put(paste0(base, "mirror/", escape(names(files))), files)
      s3_stored(server$get_pid(), file.path(dir, "mirror", paste0(names(files), "._S3rver_object")), files)
    },
    touch = function(keys, time) {
      Sys.setFileTime(file.path(dir, "mirror", paste0(keys, "._S3rver_object")), time)
    }
  )
}

# PUTs each local file `files[k]` at the URL `urls[k]`, eight at a time,
# signed by curl's SigV4 with s3rver's own key; an answer other than 200
# fails the test.
s3_put <- function(urls, files) {
  pool <- curl::new_pool(total_con = 8L, host_con = 8L)
  status <- rep(NA_integer_, length(urls))
  for (k in seq_along(urls)) {
    bytes <- readBin(files[[k]], "raw", file.size(files[[k]]))
    handle <- curl::new_handle(customrequest = "PUT", postfields = bytes, aws_sigv4 = "aws:amz:us-east-1:s3",
                               userpwd = "S3RVER:S3RVER", httpheader = "x-amz-content-sha256: UNSIGNED-PAYLOAD")
    curl::handle_setopt(handle, url = urls[k])
    local({
      i <- k
      curl::multi_add(handle, pool = pool, done = function(r) status[i] <<- r$status_code,
                      fail = function(e) status[i] <<- -1L)
    })
  }
  curl::multi_run(pool = pool)
  if (!all(status == 200L)) stop("s3rver refused a PUT: ", urls[which(status != 200L)[1L]])
  invisible(urls)
}

# Waits until each object's file `paths[k]` holds the bytes of the local
# file `files[k]` and s3rver (process `pid`) has closed it.  s3rver answers
# a PUT once the body has passed through it, at times before it has
# written the object's file: the file's time, which a test then sets,
# would change again with that last write.
s3_stored <- function(pid, paths, files) {
  deadline <- Sys.time() + 30
  for (k in seq_along(paths)) {
    want <- readBin(files[[k]], "raw", file.size(files[[k]]))
    repeat {
      size <- file.size(paths[k])
      have <- if (!is.na(size)) readBin(paths[k], "raw", size)
      open <- suppressWarnings(Sys.readlink(list.files(sprintf("/proc/%d/fd", pid), full.names = TRUE)))
      if (identical(have, want) && !normalizePath(paths[k]) %in% open) break
      if (Sys.time() > deadline) stop("s3rver did not store ", paths[k], " within 30 seconds")
      Sys.sleep(0.02)
    }
  }
  invisible()
}

# A bucket holding the download fixtures `files` (named by their keys).
s3_with <- function(files, env = parent.frame()) {
  bucket <- s3_bucket(env)
  bucket$put(stats::setNames(vapply(files, dl_fixture, ""), names(files)))
  bucket
}

# The gate of servers/s3_gate.py before the bucket `bucket`, in `mode`
# ("open", "nolist", "private" with the key `access` and `secret`);
# stopped when the calling test ends.  Returns url(key), the path-style
# URL of a key through the gate, and log(), its log as lines.
s3_gate <- function(bucket, mode = "open", access = NULL, secret = NULL, env = parent.frame()) {
  python <- dl_python()
  if (is.null(python)) skip("no python3 for the gate")
  state <- withr::local_tempdir("s3-gate-", .local_envir = env)
  port_file <- file.path(state, "port")
  log <- file.path(state, "log")
  gate <- processx::process$new(python, c(normalizePath(test_path("servers", "s3_gate.py")), bucket$port,
                                          port_file, log, mode, access, secret),
                                env = dl_server_env, stdout = NULL, stderr = file.path(state, "err"))
  withr::defer(if (gate$is_alive()) gate$kill(), envir = env)
  for (i in 1:200) {
    if (file.exists(port_file) || !gate$is_alive()) break
    Sys.sleep(0.05)
  }
  if (!file.exists(port_file)) skip(paste("the gate did not start:", paste(readLines(file.path(state, "err")), collapse = " ")))
  base <- sprintf("http://127.0.0.1:%s/mirror/", readLines(port_file, warn = FALSE))
  list(url = function(key = "") paste0(base, key),
       log = function() if (file.exists(log)) readLines(log, warn = FALSE) else character())
}
