# Makes inst/extdata/mirror/: a small copy of a folder of the agency's tree,
# which the examples of datasus_files(), dbc_list() and dbc_download() list
# and download as they would the agency's server.  Its files are the small
# mortality-shaped tables of the download tests (tools/make-download-
# fixtures.R makes them), under the names that the agency gives its files:
#   SIM/CID10/DORES/DOAC2019.dbc  dl-a.dbc
#   SIM/CID10/DORES/DOAC2020.dbc  dl-b.dbc
#   SIM/CID10/DORES/DORR2019.dbc  dl-c.dbc
#
# Run from the package root, after tools/make-download-fixtures.R:
#   Rscript tools/make-mirror-fixtures.R
from <- file.path("tests", "testthat", "fixtures", "download")
to <- file.path("inst", "extdata", "mirror", "SIM", "CID10", "DORES")
dir.create(to, showWarnings = FALSE, recursive = TRUE)
files <- c(DOAC2019.dbc = "dl-a.dbc", DOAC2020.dbc = "dl-b.dbc", DORR2019.dbc = "dl-c.dbc")
for (name in names(files)) {
  if (!file.copy(file.path(from, files[[name]]), file.path(to, name), overwrite = TRUE)) stop("could not copy ", name)
}
for (f in list.files(to, full.names = TRUE)) cat(sprintf("%-45s %6d bytes\n", f, file.size(f)))
