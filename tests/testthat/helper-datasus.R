# Helpers of the listing and catalogue tests: a copy of a few folders of
# the agency's tree, made at test time from the download fixtures (three
# tiny DBC files of different sizes, made by tools/make-download-fixtures.R,
# copied under the names the agency gives its files), and local HTTP
# servers (nginx, lighttpd) that serve a folder with their index pages.

# The files of the mirror, each with the fixture it is a copy of.
mirror_files <- c(
  "SIHSUS/200801_/Dados/RDAC0801.dbc" = "dl-a.dbc",
  "SIHSUS/200801_/Dados/RDAC0802.dbc" = "dl-b.dbc",
  "SIHSUS/200801_/Dados/RDAC0804.dbc" = "dl-c.dbc",
  "SIHSUS/200801_/Dados/RDAC1401.DBC" = "dl-a.dbc",
  "SIHSUS/200801_/Dados/RDAC2101.dbc" = "dl-b.dbc",
  "SIHSUS/200801_/Dados/RDAC2112.dbc" = "dl-c.dbc",
  "SIHSUS/200801_/Dados/RDAC2201.dbc" = "dl-a.dbc",
  "SIHSUS/200801_/Dados/RDSP2101.dbc" = "dl-b.dbc",
  "SIHSUS/200801_/Dados/SPAC2101.dbc" = "dl-c.dbc",
  "SIHSUS/200801_/Dados/leia-me.txt" = "dl-a.dbc",
  "SIHSUS/199201_200712/Dados/RDAC0712.dbc" = "dl-a.dbc",
  "SIHSUS/199201_200712/Dados/RDAC9201.dbc" = "dl-b.dbc",
  "SIASUS/200801_/Dados/PASP1711.dbc" = "dl-a.dbc",
  "SIASUS/200801_/Dados/PASP1712a.dbc" = "dl-b.dbc",
  "SIASUS/200801_/Dados/PASP1712b.dbc" = "dl-c.dbc",
  "SIASUS/199407_200712/Dados/PASP0712.dbc" = "dl-c.dbc",
  "CNES/200508_/Dados/ST/STAC0508.dbc" = "dl-a.dbc",
  "CNES/200508_/Dados/ST/STAC2212.dbc" = "dl-b.dbc",
  "CNES/200508_/Dados/LT/LTAC0508.dbc" = "dl-c.dbc",
  "SIM/CID10/DORES/DOAC2019.dbc" = "dl-a.dbc",
  "SIM/CID10/DORES/DOAC2021.dbc" = "dl-b.dbc",
  "SINASC/NOV/DNRES/DNAC2015.DBC" = "dl-c.dbc",
  "SINAN/DADOS/FINAIS/DENGBR19.dbc" = "dl-a.dbc",
  "SINAN/DADOS/PRELIM/DENGBR20.dbc" = "dl-b.dbc"
)

# Makes the mirror in the folder `root` (an empty folder SIM/CID9/ too)
# and returns `root`.
make_mirror <- function(root) {
  for (path in names(mirror_files)) {
    dir.create(file.path(root, dirname(path)), recursive = TRUE, showWarnings = FALSE)
    file.copy(dl_fixture(mirror_files[[path]]), file.path(root, path))
  }
  dir.create(file.path(root, "SIM", "CID9"))
  root
}

# The sizes of the mirror's files named `names` of the folder `folder`.
mirror_sizes <- function(root, folder, names) unname(file.size(file.path(root, folder, names)))

# Starts `program` with `args` (its configuration written by `configure`,
# a function of the port and the state folder), waits until it accepts
# connections on 127.0.0.1, and stops it when the calling test ends.
# Returns the port.
start_local_server <- function(program, configure, args, env = parent.frame()) {
  skip_if_not_installed("processx")
  path <- Sys.which(program)
  if (!nzchar(path)) path <- file.path("/usr/sbin", program)
  if (!file.exists(path)) skip(paste("no", program, "on this machine"))
  serve_on_free_port(program, function(port, state) {
    processx::process$new(path, args(configure(port, state)), env = dl_server_env, stdout = NULL,
                          stderr = file.path(state, "err"))
  }, function(port, state) {
    tryCatch({
      close(socketConnection("127.0.0.1", port, open = "r+b", timeout = 1))
      TRUE
    }, error = function(e) FALSE, warning = function(w) FALSE)
  }, said = "err", env = env)$port
}

# nginx serving `root` with its autoindex (sizes in bytes); the URL of the
# root, with the attribute "log", the path of a log of the requests, each
# line the serial number of its connection and the request.
start_nginx <- function(root, env = parent.frame()) {
  log <- withr::local_tempfile(.local_envir = env)
  port <- start_local_server("nginx", function(port, state) {
    config <- file.path(state, "nginx.conf")
    writeLines(c(
      "daemon off; master_process off; worker_processes 1;",
      sprintf("pid %s/nginx.pid; error_log %s/error.log;", state, state),
      "events { worker_connections 64; }",
      "http {",
      sprintf("  log_format conn '$connection $request'; access_log %s conn;", log),
      sprintf("  client_body_temp_path %s; proxy_temp_path %s;", state, state),
      sprintf("  fastcgi_temp_path %s; uwsgi_temp_path %s; scgi_temp_path %s;", state, state, state),
      sprintf("  server { listen 127.0.0.1:%d; root %s; autoindex on; }", port, root),
      "}"), config)
    config
  }, function(config) c("-c", config, "-e", file.path(dirname(config), "error.log")), env = env)
  structure(sprintf("http://127.0.0.1:%d/", port), log = log)
}

# lighttpd serving `root` with its directory listing (sizes rounded, so a
# listing asks for them with HEAD); the URL of the root.
start_lighttpd <- function(root, env = parent.frame()) {
  port <- start_local_server("lighttpd", function(port, state) {
    config <- file.path(state, "lighttpd.conf")
    writeLines(c(
      sprintf("server.document-root = \"%s\"", root),
      sprintf("server.bind = \"127.0.0.1\"\nserver.port = %d", port),
      "server.modules = (\"mod_dirlisting\")",
      "dir-listing.activate = \"enable\"",
      "mimetype.assign = (\".dbc\" => \"application/octet-stream\", \"\" => \"application/octet-stream\")"),
      config)
    config
  }, function(config) c("-D", "-f", config), env = env)
  sprintf("http://127.0.0.1:%d/", port)
}
