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
library(veltrano.mirok)
args <- commandArgs(trailingOnly = TRUE)
if (length(args) < 1L) stop("usage: Rscript bench/listing.R LISTING.csv.gz [names]")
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
