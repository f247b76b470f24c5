# Helpers of the listing tests: rows of the agency's FTP listing (path,
# size, modified, dataset, uf, year, month, part) against the catalogue.
# The sample of tests/testthat/fixtures/listing-sample.csv is made by
# tools/make-listing-sample.R; bench/listing.R runs the same check on the
# whole listing.

# The listing's rows `rows` read by the catalogue: a logical vector, TRUE
# where the name is read into the state, year, month and part the listing
# gives and into a system whose catalogue rows name the file's folder
# (relative to /dissemin/publicos/).  The listing leaves the state of a
# national extract empty, and the part of a whole file.
listing_read_right <- function(rows, systems = datasus_systems()) {
  got <- veltrano.mirok:::datasus_name_parts(rows$path)
  folder <- paste0(sub("^/dissemin/publicos/", "", dirname(rows$path)), "/")
  uf <- ifelse(nzchar(rows$uf), rows$uf, "BR")
  month <- suppressWarnings(as.integer(rows$month))
  part <- ifelse(nzchar(rows$part), tolower(rows$part), NA_character_)
  home <- paste(got$system, folder) %in% paste(systems$system, systems$folder)
  same <- function(a, b) (is.na(a) & is.na(b)) | (!is.na(a) & !is.na(b) & a == b)
  !is.na(got$system) & home & same(got$uf, uf) & same(got$year, as.integer(rows$year)) &
    same(got$month, month) & same(got$part, part)
}

# The listing's own group of each row, without the ICD revision that the
# listing names SIM's groups by ("sim-do-cid10" and "sim-do-cid09" are one
# system).
listing_group <- function(rows) sub("-cid(09|10)$", "", rows$dataset)

# The committed sample of the listing.
listing_sample <- function() {
  utils::read.csv(test_path("fixtures", "listing-sample.csv"), colClasses = "character")
}

# A mirror in `root` of the listing's rows `rows`: for each, a sparse file
# of its size at its path under /dissemin/publicos/.  Returns `root`.
listing_mirror <- function(root, rows) {
  paths <- file.path(root, sub("^/dissemin/publicos/", "", rows$path))
  for (i in seq_along(paths)) {
    dir.create(dirname(paths[i]), recursive = TRUE, showWarnings = FALSE)
    con <- file(paths[i], "wb")
    size <- as.numeric(rows$size[i])
    if (size > 0) {
      seek(con, size - 1, rw = "write")
      writeBin(as.raw(0L), con)
    }
    close(con)
  }
  root
}

# The folders that vsftpd `server` listed (LIST: it has no MLSD), in order, from
# the line `after` + 1 of its log on: each the path of its CWD commands
# below the first one, which goes back to the root.
vsftpd_listed <- function(server, after = 0L) {
  commands <- sub("^\"(.*)\"$", "\\1", sub(".*FTP command: Client \"[^\"]*\", ", "",
                  grep("FTP command:", server$log()[-seq_len(after)], value = TRUE)))
  path <- character()
  listed <- character()
  for (command in commands) {
    if (startsWith(command, "CWD /")) path <- character()
    else if (startsWith(command, "CWD ")) path <- c(path, sub("^CWD ", "", command))
    else if (command == "LIST") listed <- c(listed, paste0(paste(path, collapse = "/"), "/"))
  }
  listed
}
