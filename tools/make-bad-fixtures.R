# Makes the fixtures of the tests of inputs that are not whole DBC files,
# each from a round-trip fixture of tools/make-conv-fixtures.R:
#   bad-cut.dbc    the large DBC cut 300 bytes into its compressed data, as a
#                  download that stopped early leaves it
#   bad-gzip.dbc   the small DBC inside a gzip file, saved under its own name
#   bad-zip.zip    the small DBC in a zip archive (needs the zip program)
#   bad-page.dbc   an error page saved in place of the data, behind a UTF-8
#                  byte order mark and a blank line
#
# Run from the package root:
#   Rscript tools/make-bad-fixtures.R
dir <- file.path("tests", "testthat", "fixtures")
bytes_of <- function(path) readBin(path, "raw", file.size(path))

large <- bytes_of(file.path(dir, "conv-large-binary-4096.dbc"))
header_length <- as.integer(large[9]) + 256L * as.integer(large[10])
writeBin(large[seq_len(header_length + 4L + 300L)], file.path(dir, "bad-cut.dbc"))

small <- file.path(dir, "conv-small-binary-1024.dbc")
gz <- gzfile(file.path(dir, "bad-gzip.dbc"), "wb")
writeBin(bytes_of(small), gz)
close(gz)

zip <- normalizePath(file.path(dir, "bad-zip.zip"), mustWork = FALSE)
unlink(zip)
if (utils::zip(zip, small, flags = "-j -q -X") != 0) stop("zip failed")

page <- c("<!DOCTYPE html>", "<html><head><title>503 Service Unavailable</title></head>",
          "<body><h1>Service Unavailable</h1></body></html>")
writeBin(c(as.raw(c(0xef, 0xbb, 0xbf)), charToRaw(paste0("\r\n  ", paste(page, collapse = "\n"), "\n"))),
         file.path(dir, "bad-page.dbc"))

for (f in list.files(dir, "^bad-", full.names = TRUE)) {
  cat(sprintf("%-40s %6d bytes\n", f, file.size(f)))
}
