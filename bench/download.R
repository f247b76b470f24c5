# What dbc_download() costs against the bare pair it stands on, in one
# process: curl's own download of each file (curl::curl_download()) and the
# check of it (check_one(), as dbc_download() verifies).  The eleven real
# files of ../shared/datasus, served by Debian's vsftpd on 127.0.0.1 as in
# the tests; dbc_download() with `workers = 1`, as the pair goes one file
# at a time, and with the default 2.  Each round downloads into fresh
# folders, the order of the two alternating by round.  Prints the median
# and range of the ratios dbc_download() / the pair, and the load average.
# Not a test.  Run from the package root, with the package installed where
# R_LIBS points:
#   R_LIBS=/tmp/lib Rscript bench/download.R [rounds]
library(veltrano.mirok)
args <- commandArgs(trailingOnly = TRUE)
rounds <- if (length(args) >= 1) as.integer(args[1]) else 5L
source(file.path("bench", "ratios.R"))
load <- function() sub(".*load average: ", "", system("uptime", intern = TRUE))

files <- list.files(file.path("..", "shared", "datasus"), "\\.dbc$", full.names = TRUE, ignore.case = TRUE)
root <- tempfile("bench-download-root")
state <- tempfile("bench-download-state")
dir.create(root)
dir.create(file.path(state, "empty"), recursive = TRUE)
file.copy(files, root)
port <- curl::find_port()
writeLines(c("listen=YES", "listen_ipv6=NO", "listen_address=127.0.0.1", paste0("listen_port=", port),
             "background=NO", "anonymous_enable=YES", "no_anon_password=YES", paste0("anon_root=", root),
             "local_enable=NO", "write_enable=NO", "pasv_enable=YES", paste0("pasv_min_port=", port + 1L),
             paste0("pasv_max_port=", port + 40L), "max_per_ip=20", "seccomp_sandbox=NO",
             paste0("secure_chroot_dir=", file.path(state, "empty")), "run_as_launching_user=YES"),
           file.path(state, "vsftpd.conf"))
server <- processx::process$new("/usr/sbin/vsftpd", file.path(state, "vsftpd.conf"))
on.exit(server$kill(), add = TRUE)
Sys.sleep(0.5)
urls <- sprintf("ftp://127.0.0.1:%d/%s", port, basename(files))
options(veltrano.mirok.download_pause = 0)

fresh <- function() {
  dir <- tempfile("bench-download-")
  dir.create(dir)
  dir
}
ours <- function(workers) function() {
  dir <- fresh()
  dbc_download(urls, dir, workers = workers)
  unlink(dir, recursive = TRUE)
}
pair <- function() {
  dir <- fresh()
  for (url in urls) {
    path <- file.path(dir, basename(url))
    curl::curl_download(url, path)
    stopifnot(!isFALSE(veltrano.mirok:::check_one(path)$intact))
  }
  unlink(dir, recursive = TRUE)
}

cat("load average at the start:", load(), "\n")
cat(sprintf("%d files, %.1f MB of DBC\n", length(files), sum(file.size(files)) / 1e6))
ratios("dbc_download(workers = 1) / curl_download() + check_one()", ours(1), pair, rounds)
ratios("dbc_download(workers = 2) / curl_download() + check_one()", ours(2), pair, rounds)
cat("load average at the end:", load(), "\n")
invisible(server$kill())
