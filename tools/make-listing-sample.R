# Makes tests/testthat/fixtures/listing-sample.csv, a small sample of the
# rows of the agency's FTP listing (a CSV of path, size, modified, dataset,
# uf, year, month, part, preliminary; see the listing's README), for the
# catalogue's tests: of the DBC files under /dissemin/publicos/, for each
# kind of file, the first and last by path and one between, picked by a
# fixed seed.  A kind is the listing's group of a folder, told apart by a
# national file (uf BR or none) and a file split in parts, so that the
# sample holds every group, the national files in state folders and the
# parts; and every file whose name is also in another folder (a year both
# final and preliminary).
#
# Run from the package root with the listing's path:
#   Rscript tools/make-listing-sample.R ../shared/datasus-listing/listing-2026-04-30.csv.gz
args <- commandArgs(trailingOnly = TRUE)
if (length(args) != 1L) stop("usage: Rscript tools/make-listing-sample.R LISTING.csv.gz")
listing <- utils::read.csv(gzfile(args[1L]), colClasses = "character")
listing <- listing[grepl("\\.dbc$", listing$path, ignore.case = TRUE) &
                     startsWith(listing$path, "/dissemin/publicos/"), ]
listing <- listing[order(listing$path, method = "radix"), ]
kind <- paste(dirname(listing$path), listing$dataset, listing$uf %in% c("", "BR"), nzchar(listing$part))
set.seed(37)
picked <- unlist(lapply(split(seq_len(nrow(listing)), kind), function(rows) {
  middle <- rows[-c(1L, length(rows))]
  unique(c(rows[1L], if (length(middle)) middle[sample.int(length(middle), 1L)], rows[length(rows)]))
}), use.names = FALSE)
twice <- which(toupper(basename(listing$path)) %in% toupper(basename(listing$path))[duplicated(toupper(basename(listing$path)))])
sample <- listing[sort(unique(c(picked, twice))), ]
out <- file.path("tests", "testthat", "fixtures", "listing-sample.csv")
utils::write.csv(sample, out, row.names = FALSE)
cat(sprintf("%s: %d of %d rows, %d groups, %d kinds\n", out, nrow(sample), nrow(listing),
            length(unique(listing$dataset)), length(unique(kind))))
