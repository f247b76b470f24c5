# Mirrors in S3 buckets: listings by ListObjectsV2, both addressing
# styles, pages, refusals, private buckets, listings given as tables.
withr::local_options(veltrano.mirok.download_pause = 0, .local_envir = teardown_env())

# A bucket holding the mirror of helper-datasus.R, its objects' times
# set to `time`.
s3_mirror <- function(time = as.POSIXct("2024-03-05 10:20:30", tz = "UTC"), env = parent.frame()) {
  bucket <- s3_with(mirror_files, env)
  bucket$touch(names(mirror_files), time)
  bucket
}

test_that("ListObjectsV2 documents are read: keys, sizes, times, folders, pages, entities, errors", {
  page <- veltrano.mirok:::read_bucket_page(paste0(
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!-- a comment -->\n",
    "<ListBucketResult xmlns=\"http://s3.amazonaws.com/doc/2006-03-01/\">\n",
    "  <Name>mirror</Name>\n  <Prefix>SIA &amp; SIH/</Prefix>\n  <KeyCount>4</KeyCount>\n",
    "  <IsTruncated>true</IsTruncated>\n  <NextContinuationToken>1a+b/c=</NextContinuationToken>\n",
    "  <Contents>\n    <Key>SIA &amp; SIH/</Key><LastModified>2024-01-01T00:00:00Z</LastModified><Size>0</Size>\n  </Contents>\n",
    "  <Contents><Key>SIA &amp; SIH/PA&#65;C&#x31;701.dbc</Key><LastModified>2026-12-15T23:20:05.987Z</LastModified>",
    "<ETag>&quot;9b2cf535f27731c974343645a3985328&quot;</ETag><Size>1051</Size></Contents>",
    "<Contents><Key>SIA &amp; SIH/&lt;odd&gt; &apos;name&apos;</Key><LastModified>2026-12-15T20:20:05-03:00</LastModified><Size>7</Size></Contents>",
    "<CommonPrefixes><Prefix>SIA &amp; SIH/Dados/</Prefix></CommonPrefixes>\n</ListBucketResult>\n"))
  expect_identical(page$kind, "listing")
  expect_identical(page$prefix, "SIA & SIH/")
  expect_identical(page$keys, c("SIA & SIH/", "SIA & SIH/PAAC1701.dbc", "SIA & SIH/<odd> 'name'"))
  expect_identical(page$sizes, c(0, 1051, 7))
  # whole seconds, UTC, an offset taken into account
  expect_identical(page$modified, as.numeric(as.POSIXct(c("2024-01-01 00:00:00", "2026-12-15 23:20:05",
                                                          "2026-12-15 23:20:05"), tz = "UTC")))
  expect_identical(page$prefixes, "SIA & SIH/Dados/")
  expect_true(page$truncated)
  expect_identical(page$token, "1a+b/c=")
  # The rows: the marker of the folder left out, the folders after the files
  rows <- veltrano.mirok:::bucket_rows("http://h/b/SIA%20%26%20SIH/", "SIA & SIH/", list(page))
  expect_identical(rows$name, c("PAAC1701.dbc", "<odd> 'name'", "Dados"))
  expect_identical(rows$type, c("file", "file", "folder"))
  expect_identical(rows$url[c(1L, 3L)], c("http://h/b/SIA%20%26%20SIH/PAAC1701.dbc", "http://h/b/SIA%20%26%20SIH/Dados/"))
  # A last page, with an empty prefix (the root) written either way
  for (prefix in c("<Prefix></Prefix>", "<Prefix/>", "")) {
    last <- veltrano.mirok:::read_bucket_page(sprintf(
      "<ListBucketResult>%s<IsTruncated>false</IsTruncated><CommonPrefixes><Prefix>SIM/</Prefix></CommonPrefixes></ListBucketResult>",
      prefix))
    expect_identical(last$prefix, "")
    expect_false(last$truncated)
    expect_identical(last$keys, character())
  }
  # An S3 error; any other document is no bucket's
  err <- veltrano.mirok:::read_bucket_page(
    "<?xml version=\"1.0\"?><Error><Code>AccessDenied</Code><Message>Access Denied</Message></Error>")
  expect_identical(err[c("kind", "code", "message")], list(kind = "error", code = "AccessDenied", message = "Access Denied"))
  for (other in c("<ListAllMyBucketsResult><Buckets/></ListAllMyBucketsResult>", "<html><body>x</body></html>", "", "plain")) {
    expect_identical(veltrano.mirok:::read_bucket_page(other)$kind, NA_character_, label = other)
  }
  # A key without a size is no listing to trust
  bad <- veltrano.mirok:::read_bucket_page("<ListBucketResult><Contents><Key>a.dbc</Key></Contents></ListBucketResult>")
  expect_identical(bad$kind, "error")
})

test_that("a bucket's pages that do not follow each other are an error, never a listing cut or looped", {
  page <- function(keys, token = NA_character_, prefix = "D/") {
    list(kind = "listing", prefix = prefix, keys = paste0("D/", keys), sizes = rep(1, length(keys)),
         modified = rep(NA_real_, length(keys)), prefixes = character(), truncated = !is.na(token), token = token)
  }
  cases <- list(
    list(pages = list(page(c("a", "b"), "t1"), page(c("c", "d"))), says = NA),
    list(pages = list(page(c("a", "b"), "t1"), page(c("a", "b"), "t2")), says = "gave again keys"),
    list(pages = list(page(c("a", "b"), "t1"), page(c("c"), "t1")), says = "gave no new token"),
    list(pages = list(page(c("a", "b"), "")), says = "gave no new token"),
    list(pages = list(page("a", "t1"), page("b", prefix = "E/")), says = "under the prefix \"E/\", not \"D/\""))
  for (case in cases) {
    served <- case$pages
    fetch <- function(session, url, endpoint, prefix, token) {
      served <<- served[-1L]
      served[[1L]]
    }
    found <- list(endpoint = "http://h/b/", prefix = "D/", page = served[[1L]])
    run <- function() veltrano.mirok:::list_bucket(NULL, "http://h/b/D/", found, fetch)
    if (is.na(case$says)) {
      expect_identical(run()$name, c("a", "b", "c", "d"))
    } else {
      err <- expect_error(run(), class = "veltrano.mirok_error_listing")
      expect_match(conditionMessage(err), case$says, fixed = TRUE)
    }
  }
})

test_that("a bucket's folder lists as a server's, path style and virtual-hosted, with the objects' sizes and times", {
  bucket <- s3_mirror()
  nginx <- start_nginx(make_mirror(withr::local_tempdir()))
  withr::local_options(veltrano.mirok.curl = list(resolve = bucket$resolve))
  folder <- "SIHSUS/200801_/Dados/"
  want <- dbc_list(paste0(nginx, folder))
  for (style in c("url", "vhost")) {
    url <- bucket[[style]](folder)
    got <- dbc_list(url)
    expect_named(got, c("name", "url", "size", "modified", "type"))
    expect_identical(got$name, want$name, label = style)
    expect_identical(got$url, paste0(url, got$name), label = style)
    expect_identical(got$size, want$size, label = style)
    expect_identical(got$modified, rep(as.POSIXct("2024-03-05 10:20:30", tz = "UTC"), nrow(got)), label = style)
    expect_identical(unique(got$type), "file")
    # the listing downloads, verified, each file with its object's time
    paths <- dbc_download(got[1:2, ], dl_dir())
    expect_identical(file_bytes(paths[2L]), file_bytes(dl_fixture(mirror_files[[paste0(folder, got$name[2L])]])))
    expect_identical(as.numeric(file.mtime(paths)), as.numeric(got$modified[1:2]))
    # without its last "/", and with a pattern
    expect_identical(dbc_list(sub("/$", "", url), pattern = "^rdac21")$name, c("RDAC2101.dbc", "RDAC2112.dbc"))
    # the folders above: common prefixes
    above <- dbc_list(bucket[[style]]("SIHSUS/200801_/"))
    expect_identical(above[c("name", "type")], data.frame(name = "Dados", type = "folder"))
    expect_identical(above$url, bucket[[style]]("SIHSUS/200801_/Dados/"))
  }
  # A prefix with no key is no folder, in words that name it
  url <- bucket$url("SIM/CID9/DORES/")
  err <- expect_error(dbc_list(url), class = "veltrano.mirok_error_no_folder")
  expect_s3_class(err, "veltrano.mirok_error_listing")
  expect_identical(conditionMessage(err), sprintf(paste0(
    "could not list %s: the bucket holds no key under the prefix \"SIM/CID9/DORES/\" (no such folder); ",
    "dbc_list(\"%s\") shows what its parent holds"), url, bucket$url("SIM/CID9/")))
  expect_identical(err$prefix, "SIM/CID9/DORES/")
  # An empty folder kept by its marker object lists empty
  marker <- withr::local_tempfile()
  file.create(marker)
  bucket$put(c("SIM/CID9/" = marker))
  expect_identical(nrow(dbc_list(bucket$url("SIM/CID9/"))), 0L)
  # A bucket that is not there
  gone <- sub("/mirror/", "/nada/", bucket$url("SIM/"), fixed = TRUE)
  err <- expect_error(dbc_list(gone), class = "veltrano.mirok_error_no_folder")
  expect_match(conditionMessage(err), "there is no such bucket on the server (NoSuchBucket", fixed = TRUE)
})

test_that("a folder of more than 1,000 keys comes whole and once, across pages", {
  bucket <- s3_bucket()
  gate <- s3_gate(bucket)
  local <- withr::local_tempdir()
  # SIA-PA's names: every state's months of 2008 to 2011, a few split
  grid <- expand.grid(month = 1:12, year = 8:11, uf = c("AC", "AL", "AM", "AP", "BA", "CE", "DF", "ES", "GO", "MA",
                                                        "MG", "MS", "MT", "PA", "PB", "PE", "PI", "PR", "RJ", "RN",
                                                        "RO", "RR"), stringsAsFactors = FALSE)
  names <- sort(c(sprintf("PA%s%02d%02d.dbc", grid$uf, grid$year, grid$month),
                  sprintf("PASP1712%s.dbc", letters[1:3])), method = "radix")[1:1005]
  files <- file.path(local, names)
  for (f in files) writeBin(charToRaw(basename(f)), f)
  bucket$put(stats::setNames(files, paste0("SIASUS/200801_/Dados/", names)))
  got <- dbc_list(gate$url("SIASUS/200801_/Dados/"))
  expect_identical(got$name, names)
  expect_identical(got$size, as.numeric(nchar(names)))
  # (after a first question to the host's root, which is no bucket)
  lists <- grep("^GET /mirror/\\?.*list-type=2", gate$log(), value = TRUE)
  expect_length(lists, 2L)
  expect_false(grepl("continuation-token", lists[1L]))
  expect_match(lists[2L], "^GET /mirror/\\?continuation-token=[^&]+&delimiter=%2F&list-type=2&prefix=SIASUS%2F200801_%2FDados%2F ")
  # The folder's own URL is asked once, as a server's index page would be
  expect_length(grep("^GET /mirror/SIASUS/200801_/Dados/ ", gate$log()), 1L)
  # datasus_files() finds them all, once, from a second session's listing
  files <- suppressWarnings(datasus_files("SIA-PA", base = gate$url(), from = 2008))
  expect_identical(sort(files$name, method = "radix"), names)
  expect_identical(files$size, as.numeric(nchar(files$name)))
})

test_that("datasus_files() finds a bucket's files, each folder listed once, and dbc_download() brings them with the bucket's times", {
  first <- as.POSIXct("2024-03-05 10:20:30", tz = "UTC")
  bucket <- s3_mirror(first)
  gate <- s3_gate(bucket)
  base <- gate$url()
  files <- suppressWarnings(datasus_files("SIH-RD", "AC", base = base))
  folder <- "SIHSUS/200801_/Dados/"
  names <- c("RDAC9201.dbc", "RDAC0712.dbc", "RDAC0801.dbc", "RDAC0802.dbc", "RDAC0804.dbc", "RDAC1401.DBC",
             "RDAC2101.dbc", "RDAC2112.dbc", "RDAC2201.dbc")
  expect_identical(files$name, names)
  expect_identical(files$size, unname(file.size(dl_fixture(mirror_files[paste0(
    ifelse(files$year < 2008, "SIHSUS/199201_200712/Dados/", folder), names)]))))
  expect_identical(files$modified, rep(first, length(names)))
  # each folder listed once, its own URL asked once to learn that it is a bucket's
  lists <- sub(" status=.*$", "", grep("^GET /mirror/\\?.*list-type=2", gate$log(), value = TRUE))
  expect_identical(sub("^.*prefix=", "", lists), c("SIHSUS%2F200801_%2FDados%2F", "SIHSUS%2F199201_200712%2FDados%2F"))
  dir <- dl_dir()
  wanted <- files[files$year == 2021, ]
  paths <- dbc_download(wanted, dir)
  expect_identical(paths, file.path(dir, wanted$name))
  for (i in seq_along(paths)) {
    expect_identical(file_bytes(paths[i]), file_bytes(dl_fixture(mirror_files[[paste0(folder, wanted$name[i])]])))
  }
  expect_identical(as.numeric(file.mtime(paths)), as.numeric(rep(first, 2L)))
  gets <- function() length(grep("^GET /mirror/SIHSUS/200801_/Dados/RDAC21", gate$log()))
  expect_identical(gets(), 2L)
  # Nothing changed: nothing fetched
  listed <- function() suppressWarnings(datasus_files("SIH-RD", "AC", 2021, 2021, base = base))
  expect_no_message(dbc_download(listed(), dir))
  expect_identical(gets(), 2L)
  # Objects uploaded again: one of another size, and (dl-rev1, then
  # dl-rev2, the same size) one only later; each fetched again, verified
  key <- paste0(folder, c("RDAC2101.dbc", "RDAC2112.dbc"))
  bucket$put(stats::setNames(dl_fixture(c("dl-c.dbc", "dl-rev1.dbc")), key))
  bucket$touch(key, first + 86400)
  said <- expect_message(dbc_download(listed(), dir), class = "veltrano.mirok_message_refetched")
  expect_identical(said$files, c("RDAC2101.dbc", "RDAC2112.dbc"))
  expect_identical(gets(), 4L)
  bucket$put(stats::setNames(dl_fixture("dl-rev2.dbc"), key[2L]))
  expect_identical(file.size(dl_fixture("dl-rev2.dbc")), file.size(dl_fixture("dl-rev1.dbc")))
  bucket$touch(key[2L], first + 2 * 86400)
  said <- expect_message(dbc_download(listed(), dir), class = "veltrano.mirok_message_refetched")
  expect_identical(said$files, "RDAC2112.dbc")
  expect_identical(file_bytes(paths[1L]), file_bytes(dl_fixture("dl-c.dbc")))
  expect_identical(file_bytes(paths[2L]), file_bytes(dl_fixture("dl-rev2.dbc")))
  expect_identical(as.numeric(file.mtime(paths)), as.numeric(first + c(1, 2) * 86400))
  expect_identical(gets(), 5L)
  # and one left alone is not fetched again
  expect_no_message(dbc_download(listed(), dir))
  expect_identical(gets(), 5L)
})

test_that("a download's record keeps the bucket's ETag", {
  bucket <- s3_with(c("SIM/CID10/DORES/DOAC2019.dbc" = "dl-a.dbc"))
  url <- bucket$url("SIM/CID10/DORES/DOAC2019.dbc")
  settings <- list(workers = 1L, tries = 1L, stall = 30, stop_early = TRUE, pause = 0, curl = list())
  etag <- sprintf("\"%s\"", digest::digest(file = dl_fixture("dl-a.dbc"), algo = "md5"))
  for (size in c(NA, file.size(dl_fixture("dl-a.dbc")))) {
    f <- veltrano.mirok:::new_download(url, url, "DOAC2019.dbc", dl_dir(), size, veltrano.mirok:::call_options())
    f <- veltrano.mirok:::download_all(list(f), settings)[[1L]]
    expect_identical(f$state, "done")
    expect_identical(f$etag, etag)
  }
})

test_that("a bucket that refuses listing says so; its files come from a listing given as a table", {
  bucket <- s3_mirror()
  gate <- s3_gate(bucket, "nolist")
  base <- gate$url()
  url <- paste0(base, "SIHSUS/200801_/Dados/")
  err <- expect_error(datasus_files("SIH-RD", "AC", 2021, 2021, base = base),
                      class = "veltrano.mirok_error_listing_denied")
  expect_s3_class(err, "veltrano.mirok_error_listing")
  expect_identical(conditionMessage(err), sprintf(paste(
    "could not list %s: the bucket refuses to list its keys (AccessDenied): its files can still be fetched",
    "by their URLs, and datasus_files(listing = ) takes the tree's listing as a table;",
    "a private bucket takes curl's signing, see ?\"veltrano.mirok-options\""), url))
  expect_identical(err$code, "AccessDenied")
  # The agency's listing form, one file the bucket lacks, a file of another
  # system and one outside the tree
  table <- data.frame(
    path = c(paste0("/dissemin/publicos/", c("SIHSUS/200801_/Dados/RDAC2101.dbc", "SIHSUS/200801_/Dados/RDAC2112.dbc",
                                             "SIHSUS/200801_/Dados/RDAC2111.dbc", "SIHSUS/200801_/Dados/RDSP2101.dbc",
                                             "SIM/CID10/DORES/DOAC2021.dbc")), "/territorio/x/RDAC2110.dbc"),
    size = c(file.size(dl_fixture(c("dl-b.dbc", "dl-c.dbc"))), 99, 10, 10, 10),
    modified = c("2024-03-05T10:20:00", "2024-03-05T10:20:00", "2024-03-05T10:20:00", "", "", ""))
  csv <- withr::local_tempfile(fileext = ".csv.gz")
  con <- gzfile(csv, "w")
  utils::write.csv(table, con, row.names = FALSE)
  close(con)
  for (given in list(table, csv, transform(table, path = sub("^/dissemin/publicos/", "", path)))) {
    files <- suppressWarnings(datasus_files("SIH-RD", "AC", 2021, 2021, base = base, listing = given))
    expect_identical(files$name, c("RDAC2101.dbc", "RDAC2111.dbc", "RDAC2112.dbc"))
    expect_identical(files$url, paste0(url, files$name))
    expect_identical(files$size, table$size[c(1L, 3L, 2L)])
    expect_identical(files$modified, rep(as.POSIXct("2024-03-05 10:20:00", tz = "UTC"), 3L))
    expect_identical(files$month, c(1L, 11L, 12L))
  }
  # Downloaded verified; the file the bucket lacks fails alone
  dir <- dl_dir()
  expect_warning(got <- dbc_download(files, dir, on_error = "skip"), class = "veltrano.mirok_warning_failed")
  expect_identical(got, c(file.path(dir, "RDAC2101.dbc"), NA, file.path(dir, "RDAC2112.dbc")))
  expect_identical(file_bytes(got[1L]), file_bytes(dl_fixture("dl-b.dbc")))
  # the bucket's own time, newer than the listing's minute, is the file's
  expect_identical(as.numeric(file.mtime(got[3L])), as.numeric(as.POSIXct("2024-03-05 10:20:30", tz = "UTC")))
  # A folder of the period that the table does not name, as a server's
  err <- expect_error(datasus_files("SIH-RD", "AC", 2005, 2005, base = base, listing = table),
                      class = "veltrano.mirok_error_no_folder")
  expect_match(conditionMessage(err), "the listing given names no file in this folder$")
  # Tables it cannot read
  cases <- list(1, "no-such-file.csv", data.frame(name = "x"), data.frame(path = "a/RDAC2101.dbc", size = -1),
                data.frame(path = "a/RDAC2101.dbc", size = "big"), data.frame(path = "a/RDAC2101.dbc", modified = "yesterday"))
  for (case in cases) {
    err <- expect_error(datasus_files("SIH-RD", "AC", 2021, 2021, base = base, listing = case),
                        class = "veltrano.mirok_error_argument")
    expect_identical(err$arg, "listing")
  }
})

test_that("a private bucket is listed and read with curl's own signing, and refused without it", {
  bucket <- s3_mirror()
  gate <- s3_gate(bucket, "private", "veltrano", "s3cr3t")
  base <- gate$url()
  err <- expect_error(dbc_list(paste0(base, "SIM/CID10/DORES/")), class = "veltrano.mirok_error_listing_denied")
  refused <- length(gate$log())
  signing <- list(aws_sigv4 = "aws:amz:us-east-1:s3", userpwd = "veltrano:s3cr3t")
  withr::local_options(veltrano.mirok.curl = signing)
  files <- suppressWarnings(datasus_files("SIM-DO", "AC", 2019, 2021, base = base))
  expect_identical(files$name, c("DOAC2019.dbc", "DOAC2021.dbc"))
  paths <- dbc_download(files, dl_dir())
  expect_identical(file_bytes(paths[2L]), file_bytes(dl_fixture("dl-b.dbc")))
  # probes, listings and transfers all signed: none refused
  signed <- gate$log()
  expect_false(any(grepl("status=40[03]", signed[seq_along(signed) > refused])))
  # A wrong secret is the bucket's own refusal, in its words
  withr::local_options(veltrano.mirok.curl = utils::modifyList(signing, list(userpwd = "veltrano:wrong")))
  err <- expect_error(dbc_list(paste0(base, "SIM/CID10/DORES/")), class = "veltrano.mirok_error_listing")
  expect_match(conditionMessage(err), "the bucket answered the listing with the error SignatureDoesNotMatch (HTTP 403)",
               fixed = TRUE)
  # The header of the payload's hash, which S3 wants signed, is added once
  opts <- veltrano.mirok:::check_curl_options(signing)
  expect_identical(opts$httpheader, "x-amz-content-sha256: UNSIGNED-PAYLOAD")
  given <- c(signing, list(httpheader = c("X-Amz-Content-Sha256: abc", "Accept: */*")))
  expect_identical(veltrano.mirok:::check_curl_options(given)$httpheader, given$httpheader)
  expect_null(veltrano.mirok:::check_curl_options(list(proxy = "http://p:3128"))$httpheader)
})

test_that("datasus_tabwin() reads a package from a bucket, a folder on this machine and a file:// URL", {
  bucket <- s3_bucket()
  zip <- test_path("fixtures", "tabwin", "pkg.zip")
  bucket$put(c("SIHSUS/200801_/Auxiliar/TAB_SIH.zip" = zip))
  root <- withr::local_tempdir()
  dir.create(file.path(root, "SIHSUS", "200801_", "Auxiliar"), recursive = TRUE)
  file.copy(zip, file.path(root, "SIHSUS", "200801_", "Auxiliar", "TAB_SIH.zip"))
  bases <- c(bucket = bucket$url(), path = root, url = paste0("file://", normalizePath(root), "/"))
  for (kind in names(bases)) {
    cache <- dl_dir()
    tw <- datasus_tabwin("SIH", base = bases[[kind]], dir = cache)
    expect_s3_class(tw, "tabwin")
    expect_identical(names(tw$definitions), "TESTE.DEF", label = kind)
    expect_identical(file_bytes(file.path(cache, "TAB_SIH.zip")), file_bytes(zip), label = kind)
    # kept while the source keeps its size and time
    before <- file.mtime(file.path(cache, "TAB_SIH.zip"))
    datasus_tabwin("SIH", base = bases[[kind]], dir = cache)
    expect_identical(file.mtime(file.path(cache, "TAB_SIH.zip")), before, label = kind)
  }
  err <- expect_error(datasus_tabwin("SIH", base = file.path(root, "nada")), class = "veltrano.mirok_error_argument")
  expect_identical(err$arg, "base")
})

test_that("an ordinary server's missing folder is not asked as a bucket", {
  root <- make_mirror(withr::local_tempdir())
  nginx <- start_nginx(root)
  before <- length(readLines(attr(nginx, "log")))
  expect_error(dbc_list(paste0(nginx, "SIHSUS/nada/")), class = "veltrano.mirok_error_no_folder")
  # (nginx logs a request once it has answered it)
  for (i in 1:40) if (length(readLines(attr(nginx, "log"))) > before) break else Sys.sleep(0.05)
  Sys.sleep(0.2)
  lines <- readLines(attr(nginx, "log"))
  expect_identical(sub("^[0-9]+ ", "", lines[seq_along(lines) > before]), "GET /SIHSUS/nada/ HTTP/1.1")
})
