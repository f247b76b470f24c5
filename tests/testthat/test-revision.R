# Revisions: the agency republishes corrected files under the same names,
# sometimes with another size, sometimes only with a later date.  The
# fixtures dl-rev1.dbc and dl-rev2.dbc (tools/make-download-fixtures.R)
# are a table and its revision, of the same size.

test_that("a file republished with the same size and a later date is fetched again and converted again", {
  server <- dl_vsftpd(c(RDAC0801.dbc = "dl-rev1.dbc", RDAC0802.dbc = "dl-b.dbc"))
  remote <- file.path(server$root, c("RDAC0801.dbc", "RDAC0802.dbc"))
  first <- as.POSIXct("2024-03-05 10:20:30", tz = "UTC")
  Sys.setFileTime(remote, first)
  dir <- dl_dir()
  urls <- server$url(c("RDAC0801.dbc", "RDAC0802.dbc"))
  retrieved <- function() table(factor(dl_commands(server, "RETR"), paste("RETR", basename(remote))))
  # Each file takes the server's time (MDTM) as its own
  expect_no_message(paths <- dbc_download(urls, dir))
  expect_identical(as.numeric(file.mtime(paths)), as.numeric(c(first, first)))
  out <- withr::local_tempdir()
  expect_identical(messages_of(dbc_to_parquet(paths, out)), "2 files converted, 0 skipped as up to date, 0 failed")
  # Nothing changed: nothing fetched
  expect_no_message(dbc_download(urls, dir))
  expect_identical(as.vector(retrieved()), c(1L, 1L))
  # Republished: other bytes, the same size, a later date
  file.copy(dl_fixture("dl-rev2.dbc"), remote[1L], overwrite = TRUE)
  expect_identical(file.size(remote[1L]), file.size(dl_fixture("dl-rev1.dbc")))
  later <- first + 30 * 86400
  Sys.setFileTime(remote, c(later, first))
  said <- expect_message(dbc_download(urls, dir), class = "veltrano.mirok_message_refetched")
  expect_identical(said$files, "RDAC0801.dbc")
  expect_match(conditionMessage(said), "^1 file fetched again: the server's copy changed")
  expect_identical(file_bytes(paths[1L]), file_bytes(dl_fixture("dl-rev2.dbc")))
  expect_identical(as.numeric(file.mtime(paths)), as.numeric(c(later, first)))
  expect_identical(as.vector(retrieved()), c(2L, 1L))
  # The changed source is converted again, the other skipped
  expect_identical(messages_of(dbc_to_parquet(paths, out)), "1 file converted, 1 skipped as up to date, 0 failed")
  expect_identical(read_back(sub("\\.dbc$", ".parquet", file.path(out, basename(paths[1L])))),
                   read_dbc(paths[1L]))
  # Republished again, seen through a listing (LIST gives only the day of
  # a file older than half a year): the server's own time confirms it
  file.copy(dl_fixture("dl-rev1.dbc"), remote[1L], overwrite = TRUE)
  Sys.setFileTime(remote[1L], later + 30 * 86400)
  listing <- dbc_list(server$url(""))
  said <- expect_message(dbc_download(listing, dir), class = "veltrano.mirok_message_refetched")
  expect_identical(said$files, "RDAC0801.dbc")
  expect_identical(file_bytes(paths[1L]), file_bytes(dl_fixture("dl-rev1.dbc")))
  expect_identical(as.vector(retrieved()), c(3L, 1L))
  # A listing whose time is later than the server's own (a server that
  # lists in its own time zone) fetches nothing: the server is asked
  expect_no_message(dbc_download(listing, dir))
  listing$modified <- listing$modified + 3 * 3600 + 86400
  expect_no_message(got <- dbc_download(listing, dir))
  expect_identical(as.vector(retrieved()), c(3L, 1L))
  expect_identical(as.numeric(file.mtime(got)), as.numeric(c(later + 30 * 86400, first)))
})

test_that("a listing's other size fetches the file again, verified, and a damaged copy is not taken", {
  server <- dl_vsftpd(c(RDAC0801.dbc = "dl-a.dbc"))
  dir <- dl_dir()
  listing <- dbc_list(server$url(""))
  path <- dbc_download(listing, dir)
  # The server's copy is replaced by a larger file: the listing says so
  file.copy(dl_fixture("dl-b.dbc"), file.path(server$root, "RDAC0801.dbc"), overwrite = TRUE)
  listing <- dbc_list(server$url(""))
  said <- expect_message(dbc_download(listing, dir), class = "veltrano.mirok_message_refetched")
  expect_identical(file_bytes(path), file_bytes(dl_fixture("dl-b.dbc")))
  # A revision that arrives damaged fails and leaves the copy in place
  file.copy(dl_fixture("dl-badcrc.dbc"), file.path(server$root, "RDAC0801.dbc"), overwrite = TRUE)
  listing <- dbc_list(server$url(""))
  expect_error(dbc_download(listing, dir, tries = 1), class = "veltrano.mirok_error_download_damaged")
  expect_identical(file_bytes(path), file_bytes(dl_fixture("dl-b.dbc")))
})

test_that("over HTTP a file takes the server's Last-Modified, and a later one fetches it again", {
  root <- withr::local_tempdir("rev-http-")
  remote <- file.path(root, "RDAC0801.dbc")
  file.copy(dl_fixture("dl-rev1.dbc"), remote)
  first <- as.POSIXct("2024-03-05 10:20:30", tz = "UTC")
  Sys.setFileTime(remote, first)
  base <- start_nginx(root)
  dir <- dl_dir()
  path <- dbc_download(paste0(base, "RDAC0801.dbc"), dir)
  expect_identical(as.numeric(file.mtime(path)), as.numeric(first))
  file.copy(dl_fixture("dl-rev2.dbc"), remote, overwrite = TRUE)
  Sys.setFileTime(remote, first + 3600)
  expect_message(dbc_download(paste0(base, "RDAC0801.dbc"), dir), class = "veltrano.mirok_message_refetched")
  expect_identical(file_bytes(path), file_bytes(dl_fixture("dl-rev2.dbc")))
  expect_identical(as.numeric(file.mtime(path)), as.numeric(first + 3600))
})
