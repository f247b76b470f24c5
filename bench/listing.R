# How much of the agency's FTP listing the catalogue finds: the DBC files
# under /dissemin/publicos/ of the listing (see its README), first by the
# name reader alone (each name read into the state, year, month and part
# that the listing gives, and into a system whose rows name its folder),
# then, unless "names" is given, as a user finds them: a mirror of the
# whole tree (sparse files of the listing's sizes) served by vsftpd on
# 127.0.0.1, and datasus_files() of every system over it, each file to be
# returned once with the listing's size, state and period.  A file whose
# name is in two folders (a SINAN year both final and preliminary) is
# counted found when its final copy is.  Prints found / total and what is
# missed.  Not a test; a slow test of test-datasus.R runs the first check
# when VELTRANO_LISTING names the listing.  Run from the package root,
# with the package installed where R_LIBS points:
#   R_LIBS=/tmp/lib Rscript bench/listing.R ../shared/datasus-listing/listing-2026-04-30.csv.gz [names]
#
# With "bucket" in place of the listing, how long a folder of a bucket
# takes to list against the same folder from nginx's index page: 30,000
# keys (as many as SIA-PA's folder holds, more or less), put with curl's
# SigV4 into npm's s3rver (tests/s3rver, installed by tools/install-deps.sh)
# and written as files for nginx, both on 127.0.0.1; and the same pages of
# the bucket's listing served again by nginx (a bucket as fast as a static
# server: s3rver walks the folder anew for each page).  dbc_list() of each
# in rounds, the order alternating, beside curl's own fetch of s3rver's
# pages; then the package's own work on the same bytes, the bucket's pages
# and the index page read into rows, in rounds alternating.  Prints each
# round, the medians and ranges, and the ratios to nginx's index page:
#   R_LIBS=/tmp/lib Rscript bench/listing.R bucket [rounds] [keys]
library(veltrano.mirok)
args <- commandArgs(trailingOnly = TRUE)
if (length(args) < 1L) stop("usage: Rscript bench/listing.R LISTING.csv.gz [names] | bucket [rounds] [keys]")
if (args[1L] == "bucket") {
  rounds <- if (length(args) >= 2L) as.integer(args[2L]) else 5L
  n <- if (length(args) >= 3L) as.integer(args[3L]) else 30000L
  load <- function() sub(".*load average: ", "", system("uptime", intern = TRUE))
  cat("load average at the start:", load(), "\n")
  folder <- "SIASUS/200801_/Dados/"
  codes <- c("AC", "AL", "AM", "AP", "BA", "CE", "DF", "ES", "GO", "MA", "MG", "MS", "MT", "PA", "PB", "PE",
             "PI", "PR", "RJ", "RN", "RO", "RR", "RS", "SC", "SE", "SP", "TO")
  grid <- expand.grid(month = 1:12, year = 0:99, uf = codes, stringsAsFactors = FALSE)
  names <- sort(sprintf("PA%s%02d%02d.dbc", grid$uf, grid$year, grid$month), method = "radix")[seq_len(n)]
  root <- tempfile("bench-bucket-root-")
  dir.create(file.path(root, folder), recursive = TRUE)
  paths <- file.path(root, folder, names)
  for (i in seq_along(paths)) writeBin(charToRaw(names[i]), paths[i])
  state <- tempfile("bench-bucket-state-")
  dir.create(file.path(state, "s3"), recursive = TRUE)
  dir.create(file.path(state, "replay"))
  servers <- list()
  on.exit({
    for (p in servers) p$kill()
    unlink(c(root, state), recursive = TRUE)
  }, add = TRUE)

  s3_port <- curl::find_port()
  script <- file.path(Sys.getenv("VELTRANO_S3RVER", file.path("tests", "s3rver")), "node_modules", "s3rver",
                      "bin", "s3rver.js")
  servers$s3 <- processx::process$new("node", c("--openssl-legacy-provider", script, "-d", file.path(state, "s3"),
                                                "-a", "127.0.0.1", "-p", s3_port, "--configure-bucket", "mirror",
                                                "--silent"))
  Sys.sleep(2)
  bucket <- sprintf("http://127.0.0.1:%d/mirror/", s3_port)
  started <- Sys.time()
  pool <- curl::new_pool(total_con = 8L, host_con = 8L)
  for (i in seq_along(names)) {
    handle <- curl::new_handle(url = paste0(bucket, folder, names[i]), customrequest = "PUT",
                               postfields = charToRaw(names[i]), aws_sigv4 = "aws:amz:us-east-1:s3",
                               userpwd = "S3RVER:S3RVER", httpheader = "x-amz-content-sha256: UNSIGNED-PAYLOAD",
                               failonerror = TRUE)
    curl::multi_add(handle, pool = pool, fail = function(e) stop("a PUT failed: ", conditionMessage(e)))
    if (i %% 500L == 0L) curl::multi_run(pool = pool)
  }
  curl::multi_run(pool = pool)
  cat(sprintf("%d keys put into the bucket in %.0f s\n", n, as.numeric(Sys.time() - started, units = "secs")))

  # The bucket's pages, as curl alone fetches them; kept, they are also
  # served again by nginx, a bucket that answers as fast as a static
  # server (s3rver walks the folder anew for every page).
  pages <- function(keep = FALSE) {
    texts <- character()
    tokens <- character()
    token <- NULL
    repeat {
      url <- paste0(bucket, "?", veltrano.mirok:::bucket_query(folder, token))
      text <- veltrano.mirok:::response_text(curl::curl_fetch_memory(url))
      texts <- c(texts, text)
      tokens <- c(tokens, if (is.null(token)) "" else token)
      if (!grepl("<IsTruncated>true</IsTruncated>", text, fixed = TRUE)) break
      token <- sub("^.*<NextContinuationToken>([^<]*)</NextContinuationToken>.*$", "\\1", text)
    }
    list(texts = texts, tokens = tokens)
  }
  kept <- pages()
  for (k in seq_along(kept$texts)) writeLines(kept$texts[k], file.path(state, "replay", sprintf("page%d.xml", k)))
  nginx_port <- curl::find_port(s3_port + 1L)
  replay_port <- curl::find_port(nginx_port + 1L)
  # (a token escaped holds letters, digits and "%" alone)
  map <- sprintf("    \"~(^|&)continuation-token=%s(&|$)\" %d;", curl::curl_escape(kept$tokens[-1L]),
                 seq_along(kept$tokens)[-1L])
  writeLines(c("daemon off; master_process off; worker_processes 1;",
               sprintf("pid %s/nginx.pid; error_log %s/error.log;", state, state),
               "events { worker_connections 64; }",
               sprintf("http { access_log off; client_body_temp_path %s; proxy_temp_path %s;", state, state),
               sprintf("  fastcgi_temp_path %s; uwsgi_temp_path %s; scgi_temp_path %s;", state, state, state),
               sprintf("  server { listen 127.0.0.1:%d; root %s; autoindex on; }", nginx_port, root),
               "  map_hash_bucket_size 256;", "  map $args $page {", "    default 1;", map, "  }",
               sprintf("  server { listen 127.0.0.1:%d; root %s/replay; default_type application/xml;", replay_port, state),
               "    location = / { return 404; }",
               "    location = /mirror/ { try_files /page$page.xml =404; }",
               "    location /mirror/ { return 404 '<?xml version=\"1.0\"?><Error><Code>NoSuchKey</Code></Error>'; } } }"),
             file.path(state, "nginx.conf"))
  servers$nginx <- processx::process$new("/usr/sbin/nginx", c("-c", file.path(state, "nginx.conf"), "-e",
                                                              file.path(state, "error.log")),
                                         stderr = file.path(state, "nginx.err"))
  Sys.sleep(1)
  if (!servers$nginx$is_alive()) stop("nginx did not start: ", paste(readLines(file.path(state, "nginx.err")), collapse = " "))
  urls <- c(nginx = sprintf("http://127.0.0.1:%d/%s", nginx_port, folder), s3rver = paste0(bucket, folder),
            replayed = sprintf("http://127.0.0.1:%d/mirror/%s", replay_port, folder))
  for (u in urls) stopifnot(identical(dbc_list(u)$name, names))
  timed <- function(expr) {
    gc()
    system.time(expr)[["elapsed"]]
  }
  spread <- function(x) sprintf("median %.3f, range %.3f-%.3f", median(x), min(x), max(x))
  what <- c(names(urls), "curl alone")
  times <- matrix(NA_real_, rounds, length(what), dimnames = list(NULL, what))
  for (r in seq_len(rounds)) {
    for (w in if (r %% 2L == 1L) what else rev(what)) {
      times[r, w] <- if (w == "curl alone") timed(pages()) else timed(dbc_list(urls[[w]]))
    }
    cat(sprintf("round %d: %s\n", r, paste(sprintf("%s %.3f s", what, times[r, ]), collapse = ", ")))
  }
  cat(sprintf("dbc_list() of a folder of %d keys:\n", n))
  cat(sprintf("  nginx's index page          %s s\n", spread(times[, "nginx"])))
  cat(sprintf("  s3rver's %d pages           %s s (curl alone fetching them: %s s)\n", length(kept$texts),
              spread(times[, "s3rver"]), spread(times[, "curl alone"])))
  cat(sprintf("  the same pages from nginx   %s s\n", spread(times[, "replayed"])))
  cat(sprintf("s3rver / nginx:   %s (%d rounds)\n", spread(times[, "s3rver"] / times[, "nginx"]), rounds))
  cat(sprintf("replayed / nginx: %s (%d rounds)\n", spread(times[, "replayed"] / times[, "nginx"]), rounds))

  # The package's own work on the same bytes, the servers left out: the
  # bucket's pages read into rows against the index page read into rows.
  index <- veltrano.mirok:::response_text(curl::curl_fetch_memory(urls[["nginx"]]))
  read_pages <- function() veltrano.mirok:::bucket_rows(urls[["s3rver"]], folder,
                                                         lapply(kept$texts, veltrano.mirok:::read_bucket_page))
  read_index <- function() veltrano.mirok:::parse_index_page(index, urls[["nginx"]])
  stopifnot(identical(read_pages()$name, names), identical(read_index()$name, names))
  work <- matrix(NA_real_, rounds, 2L, dimnames = list(NULL, c("pages", "index")))
  for (r in seq_len(rounds)) {
    for (w in if (r %% 2L == 1L) colnames(work) else rev(colnames(work))) {
      work[r, w] <- timed(if (w == "pages") read_pages() else read_index())
    }
  }
  cat(sprintf("reading into rows: the %d pages %s s, the index page %s s\n", length(kept$texts),
              spread(work[, "pages"]), spread(work[, "index"])))
  cat(sprintf("the package's work, bucket / nginx: %s (%d rounds)\n", spread(work[, "pages"] / work[, "index"]),
              rounds))
  cat("load average at the end:", load(), "\n")
  quit(save = "no")
}
test_path <- function(...) file.path("tests", "testthat", ...)
source(test_path("helper-listing.R"))
load <- function() sub(".*load average: ", "", system("uptime", intern = TRUE))
cat("load average at the start:", load(), "\n")

listing <- utils::read.csv(gzfile(args[1L]), colClasses = "character")
listing <- listing[grepl("\\.dbc$", listing$path, ignore.case = TRUE) &
                     startsWith(listing$path, "/dissemin/publicos/"), ]
right <- listing_read_right(listing)
report <- function(what, right) {
  cat(sprintf("%s: %d / %d found (%.2f %%)\n", what, sum(right), length(right), 100 * mean(right)))
  if (!all(right)) print(utils::head(table(listing$dataset[!right]), 40))
}
report("name reader", right)
if (length(args) >= 2L && args[2L] == "names") quit(save = "no")

# The mirror, made by Python's os.truncate: sparse files, no data.
root <- tempfile("listing-mirror-")
paths <- file.path(root, sub("^/dissemin/publicos/", "", listing$path))
for (d in unique(dirname(paths))) dir.create(d, recursive = TRUE, showWarnings = FALSE)
sizes_file <- tempfile(fileext = ".tsv")
writeLines(paste(listing$size, paths, sep = "\t"), sizes_file)
system2("python3", c("-c", shQuote(paste(
  "import os, sys",
  "for line in open(sys.argv[1]):",
  "    size, path = line.rstrip('\\n').split('\\t', 1)",
  "    open(path, 'wb').close(); os.truncate(path, int(size))", sep = "\n")), sizes_file))

state <- tempfile("listing-vsftpd-")
dir.create(file.path(state, "empty"), recursive = TRUE)
port <- curl::find_port()
passive <- curl::find_port(port + 1L)
writeLines(paste0(c("listen", "listen_ipv6", "listen_address", "listen_port", "background",
                    "anonymous_enable", "no_anon_password", "anon_root", "local_enable",
                    "write_enable", "pasv_enable", "pasv_min_port", "pasv_max_port",
                    "secure_chroot_dir", "seccomp_sandbox", "run_as_launching_user"), "=",
                  c("YES", "NO", "127.0.0.1", port, "NO", "YES", "YES", root, "NO", "NO", "YES",
                    passive, passive + 40L, file.path(state, "empty"), "NO", "YES")),
           file.path(state, "vsftpd.conf"))
server <- processx::process$new("vsftpd", file.path(state, "vsftpd.conf"), stdout = NULL, stderr = NULL)
on.exit(server$kill(), add = TRUE)
Sys.sleep(1)
base <- sprintf("ftp://127.0.0.1:%d/", port)

started <- Sys.time()
found <- lapply(unique(datasus_systems()$system), function(system) {
  tryCatch(suppressWarnings(datasus_files(system, base = base)),
           veltrano.mirok_error_no_files = function(e) NULL)
})
found <- do.call(rbind, found)
cat(sprintf("datasus_files() of %d systems over the mirror: %.0f s\n",
            length(unique(datasus_systems()$system)), as.numeric(Sys.time() - started, units = "secs")))
at <- match(paste0(base, sub("^/dissemin/publicos/", "", listing$path)), found$url)
# a copy whose name is found in an earlier folder of its system counts as found there
name <- toupper(basename(listing$path))
twice <- is.na(at) & name %in% toupper(found$name)
at[twice] <- match(name[twice], toupper(found$name))
uf <- ifelse(nzchar(listing$uf), listing$uf, "BR")
month <- suppressWarnings(as.integer(listing$month))
ok <- !is.na(at) & found$uf[at] %in% uf & found$year[at] == as.integer(listing$year) &
  ((is.na(month) & is.na(found$month[at])) | (!is.na(month) & found$month[at] %in% month)) &
  (twice | found$size[at] == as.numeric(listing$size))
ok[is.na(ok)] <- FALSE
report("datasus_files() over a mirror", ok)
cat(sprintf("returned once each: %s; copies in a later folder: %d\n",
            !anyDuplicated(found$url), sum(twice)))
cat("load average at the end:", load(), "\n")
unlink(c(root, state), recursive = TRUE)
