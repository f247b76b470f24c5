utc <- function(x) as.POSIXct(x, tz = "UTC")

test_that("LIST lines in the Unix and DOS forms are read, whatever the server pads or leaves out", {
  now <- utc("2026-03-01 12:00")
  # One line a row: the line, then what it gives.  In order: vsftpd, a date
  # of an earlier year; a recent date gives a time and no year, December
  # of last year and February of this one; a folder; a link; no group, and
  # a name with spaces; an ACL mark behind the permissions; IIS, month
  # first, a two-digit year, 12-hour times; IIS with 24-hour times.
  cases <- read.table(sep = "|", strip.white = TRUE, header = TRUE, na.strings = "NA",
                      colClasses = c("character", "character", "numeric", "character", "character"),
                      text = "
    line                                                                       | name           | size    | type   | modified
    -rw-r--r--    1 ftp      ftp        114153 Jan 05  2021 RDAC0801.dbc     | RDAC0801.dbc   | 114153  | file   | 2021-01-05 00:00
    -rw-r--r--   1 root     root         1051 Dec 15 23:15 PASP1712a.DBC     | PASP1712a.DBC  | 1051    | file   | 2025-12-15 23:15
    -rw-r--r--   1 root     root           10 Feb 28 08:00 RDAC2601.dbc      | RDAC2601.dbc   | 10      | file   | 2026-02-28 08:00
    drwxr-xr-x    2 0        0            4096 Mar 10  2020 Dados            | Dados          | NA      | folder | 2020-03-10 00:00
    lrwxrwxrwx    1 ftp      ftp             7 Jan 01  2020 atual -> 200801_ | atual          | 7       | link   | 2020-01-01 00:00
    -rw-r--r--   1 ftp        4849 Jun 30  2008 RD AC 0801.dbc               | RD AC 0801.dbc | 4849    | file   | 2008-06-30 00:00
    -rw-r--r--+  1 owner group   12 Jul  4  1999 old.dbc                     | old.dbc        | 12      | file   | 1999-07-04 00:00
    12-15-22  10:20AM              1234567 RDSP2212.dbc                      | RDSP2212.dbc   | 1234567 | file   | 2022-12-15 10:20
    01-02-98  12:05AM       <DIR>          Dados                             | Dados          | NA      | folder | 1998-01-02 00:05
    12-15-22  12:00PM                    5 noon.dbc                          | noon.dbc       | 5       | file   | 2022-12-15 12:00
    06-30-2021  11:59PM                  745 RDAC2106.dbc                    | RDAC2106.dbc   | 745     | file   | 2021-06-30 23:59
    03-04-23  22:20                     10 x y.dbc                           | x y.dbc        | 10      | file   | 2023-03-04 22:20
  ")
  got <- veltrano.mirok:::parse_list_lines(c("total 2412", cases$line, "-rw-r--r-- 1 a b 1 Jan 01 2020 ..", "   "),
                                           "ftp://host/d/", now = now)
  expect_identical(got$name, cases$name)
  expect_identical(got$size, cases$size)
  expect_identical(got$type, cases$type)
  expect_identical(got$modified, utc(cases$modified))
  expect_identical(got$url[c(1L, 4L, 6L)], c("ftp://host/d/RDAC0801.dbc", "ftp://host/d/Dados/",
                                             "ftp://host/d/RD%20AC%200801.dbc"))
})

test_that("a LIST line that cannot be read is an error quoting it, never a file dropped", {
  bad <- c("this is not a listing",
           "-rw-r--r--   1 ftp  ftp   12 Foo 10  2020 x.dbc",
           "13-45-22  10:20AM   12 x.dbc",
           "12-15-22  13:20PM   12 x.dbc",
           "-rw-r--r--   1 ftp  ftp   12 Jan 10  2020")
  for (line in bad) {
    lines <- c("-rw-r--r--   1 ftp  ftp   12 Jan 10  2020 a.dbc", line)
    err <- expect_error(veltrano.mirok:::parse_list_lines(lines, "ftp://host/d/"),
                        class = "veltrano.mirok_error_listing")
    expect_identical(conditionMessage(err), sprintf(
      "could not list ftp://host/d/: the server's listing holds a line that could not be read: \"%s\"", line))
    expect_identical(err$line, line)
  }
})

test_that("MLSD lines give their facts, in any case, and leave out the folder itself and its parent", {
  lines <- c("modify=20261215231508;perm=r;size=745;type=file;unique=fe00ga8027a; RDAC0801.dbc",
             "modify=20200101000000;perm=el;size=4096;type=dir;unique=x; Dados",
             "type=cdir;perm=el; .", "type=pdir;perm=el; ..",
             "Type=File;Size=10;Modify=20200101101010.123; with space.dbc",
             "type=OS.unix=slink:/x;size=3; atual")
  got <- veltrano.mirok:::parse_mlsd(lines, "ftp://host/d/")
  expect_identical(got$name, c("RDAC0801.dbc", "Dados", "with space.dbc", "atual"))
  expect_identical(got$size, c(745, NA, 10, NA))
  expect_identical(got$type, c("file", "folder", "file", "link"))
  expect_identical(got$modified, utc(c("2026-12-15 23:15:08", "2020-01-01 00:00:00", "2020-01-01 10:10:10", NA)))
  for (line in c("RDAC0801.dbc", "size=10; x.dbc")) {
    expect_error(veltrano.mirok:::parse_mlsd(line, "ftp://host/d/"), class = "veltrano.mirok_error_listing")
  }
})

test_that("index pages of nginx, Apache and lighttpd give the links inside the folder, with what they tell", {
  base <- "http://example.org/dissemin/publicos/SIHSUS/"
  pages <- list(
    nginx = paste(
      "<html><head><title>Index of /dissemin/publicos/SIHSUS/</title></head><body>",
      "<h1>Index of /dissemin/publicos/SIHSUS/</h1><hr><pre><a href=\"../\">../</a>",
      "<a href=\"Dados/\">Dados/</a>                                   15-Dec-2026 23:20                   -",
      "<a href=\"RDAC0801.dbc\">RDAC0801.dbc</a>                             15-Dec-2026 23:20                 745",
      "<a href=\"RD%20AC.dbc\">RD AC.dbc</a>                                01-Jan-2020 00:00                  10",
      "</pre><hr></body></html>", sep = "\n"),
    apache = paste(
      "<table><tr><th><a href=\"?C=N;O=D\">Name</a></th><th><a href=\"?C=M;O=A\">Last modified</a></th></tr>",
      "<tr><td><a href=\"/dissemin/publicos/\">Parent Directory</a></td><td>&nbsp;</td><td align=\"right\">  - </td></tr>",
      "<tr><td><a href=\"Dados/\"><img src=\"/icons/folder.gif\" alt=\"[DIR]\"></a></td><td><a href=\"Dados/\">Dados/</a></td><td align=\"right\">2026-12-15 23:20  </td><td align=\"right\">  - </td><td>&nbsp;</td></tr>",
      "<tr><td><img src=\"/icons/unknown.gif\" alt=\"[   ]\"></td><td><a href=\"RDAC0801.dbc\">RDAC0801.dbc</a></td><td align=\"right\">2026-12-15 23:20  </td><td align=\"right\">745 </td><td>admissions of 2021</td></tr>",
      "<tr><td></td><td><a href=\"/dissemin/publicos/SIHSUS/RD%20AC.dbc\">RD AC.dbc</a></td><td align=\"right\">2020-01-01 00:00  </td><td align=\"right\">1.1K</td><td>&nbsp;</td></tr>",
      "<tr><td></td><td><a href=\"http://elsewhere.org/x.dbc\">x.dbc</a></td><td align=\"right\">2020-01-01 00:00  </td><td align=\"right\">10</td></tr>",
      "</table><address>Apache/2.4.57 (Debian) Server at example.org Port 80</address>", sep = "\n"),
    lighttpd = paste(
      "<tr class=\"d\"><td class=\"n\"><a href=\"../\">..</a>/</td><td class=\"m\">&nbsp;</td><td class=\"s\">- &nbsp;</td><td class=\"t\">Directory</td></tr>",
      "<tr class=\"d\"><td class=\"n\"><a href=\"Dados/\">Dados</a>/</td><td class=\"m\">2026-Dec-15 23:20:00</td><td class=\"s\">- &nbsp;</td><td class=\"t\">Directory</td></tr>",
      "<tr><td class=\"n\"><a href=\"RDAC0801.dbc\">RDAC0801.dbc</a></td><td class=\"m\">2026-Dec-15 23:20:00</td><td class=\"s\">0.7K</td><td class=\"t\">application/octet-stream</td></tr>",
      "<tr><td class=\"n\"><a href=\"http://example.org/dissemin/publicos/SIHSUS/RD%20AC.dbc\">RD AC.dbc</a></td><td class=\"m\">2020-Jan-01 00:00:00</td><td class=\"s\">0.0K</td><td class=\"t\">application/octet-stream</td></tr>",
      sep = "\n")
  )
  exact <- list(nginx = c(FALSE, TRUE, TRUE), apache = c(FALSE, TRUE, FALSE), lighttpd = c(FALSE, FALSE, FALSE))
  for (server in names(pages)) {
    got <- veltrano.mirok:::parse_index_page(pages[[server]], base)
    got <- got[order(got$name, method = "radix"), ]
    expect_identical(got$name, c("Dados", "RD AC.dbc", "RDAC0801.dbc"), label = server)
    expect_identical(got$url, paste0(base, c("Dados/", "RD%20AC.dbc", "RDAC0801.dbc")), label = server)
    expect_identical(got$type, c("folder", "file", "file"), label = server)
    expect_identical(got$exact, exact[[server]][c(1L, 3L, 2L)], label = server)
    expect_identical(got$size, ifelse(got$exact, c(NA, 10, 745), NA_real_), label = server)
    expect_identical(format(got$modified, "%Y-%m-%d %H:%M"),
                     c("2026-12-15 23:20", "2020-01-01 00:00", "2026-12-15 23:20"), label = server)
  }
})

test_that("dbc_list() gives one listing over MLSD, LIST, and the index pages of nginx and lighttpd", {
  ftp <- dl_server("ftp")
  root <- make_mirror(ftp$root)
  roots <- c(mlsd = ftp$url(""), list = dl_vsftpd(root = root)$url(""), nginx = start_nginx(root),
             lighttpd = start_lighttpd(root))
  folder <- "SIHSUS/200801_/Dados/"
  names <- sort(basename(grep(folder, names(mirror_files), value = TRUE, fixed = TRUE)), method = "radix")
  for (kind in names(roots)) {
    got <- dbc_list(paste0(roots[[kind]], folder))
    expect_named(got, c("name", "url", "size", "modified", "type"))
    expect_identical(got$name, names, label = kind)
    expect_identical(got$url, paste0(roots[[kind]], folder, names), label = kind)
    expect_identical(got$size, mirror_sizes(root, folder, names), label = kind)
    expect_true(all(abs(as.numeric(got$modified) - as.numeric(file.mtime(file.path(root, folder, names)))) < 120),
                label = kind)
    expect_identical(attr(got$modified, "tzone"), "UTC")
    # A pattern is case-insensitive; a URL without its last "/" is the same folder
    got <- dbc_list(paste0(roots[[kind]], sub("/$", "", folder)), pattern = "^rd.*\\.dbc$")
    expect_identical(got$name, grep("^RD", names, value = TRUE), label = kind)
    top <- dbc_list(roots[[kind]])
    expect_identical(top$name, c("CNES", "SIASUS", "SIHSUS", "SIM", "SINAN", "SINASC"), label = kind)
    expect_identical(unique(top$type), "folder")
    expect_identical(top$url[1L], paste0(roots[[kind]], "CNES/"))
  }
  empty <- dbc_list(paste0(roots[["list"]], "SIM/CID9/"))
  expect_identical(nrow(empty), 0L)
  expect_named(empty, c("name", "url", "size", "modified", "type"))
})

test_that("a listing that fails says why in the words of dbc_download()", {
  ftp <- dl_server("ftp")
  root <- make_mirror(ftp$root)
  nginx <- start_nginx(root)
  for (base in c(ftp$url(""), nginx)) {
    url <- paste0(base, "SIHSUS/nada/")
    err <- expect_error(dbc_list(url), class = "veltrano.mirok_error_no_folder")
    expect_s3_class(err, "veltrano.mirok_error_listing")
    expect_identical(conditionMessage(err), sprintf(
      "could not list %s: there is no such folder on the server (%s); dbc_list(\"%sSIHSUS/\") shows what its parent holds",
      url, if (startsWith(base, "ftp")) "FTP 550" else "HTTP 404", base))
  }
  # A server's refusal is final; a busy server is asked once more
  http <- dl_server("http")
  site <- sub("files/x$", "", http$url("x"))
  cases <- c("403" = "the server refused access to the folder (HTTP 403)",
             "503" = "the server answered HTTP 503: it is busy or failing")
  for (code in names(cases)) {
    url <- sprintf("%sstatus/%s/Dados/", site, code)
    err <- expect_error(dbc_list(url), class = "veltrano.mirok_error_listing")
    expect_identical(conditionMessage(err), sprintf("could not list %s: %s", url, cases[[code]]))
    expect_identical(err$status, as.integer(code))
    expect_length(grep(sprintf("^GET /status/%s/Dados/ ", code), http$log()), if (code == "403") 1L else 2L)
  }
  closed <- sprintf("ftp://127.0.0.1:%d/", curl::find_port())
  err <- expect_error(dbc_list(closed), class = "veltrano.mirok_error_listing")
  expect_identical(conditionMessage(err), sprintf("could not list %s: the server refused the connection", closed))
})

test_that("dbc_list() refuses what is not a folder's URL or a pattern", {
  for (url in list(1, c("ftp://a/", "ftp://b/"), NA_character_, "sftp://host/tmp/", "ftp:///x")) {
    expect_error(dbc_list(url), class = "veltrano.mirok_error_argument")
  }
  for (pattern in list("(", c("a", "b"), NA_character_, 1)) {
    expect_error(dbc_list("ftp://127.0.0.1/", pattern), class = "veltrano.mirok_error_argument")
  }
})

test_that("a listing refused over the server's limit is asked again after pauses, and says so when refused to the end", {
  server <- dl_vsftpd("dl-a.dbc", list(max_per_ip = 1))
  withr::local_options(veltrano.mirok.download_pause = 1)
  # Another program holds the one connection allowed for 1.5 s: the
  # listing is refused, then asked again after 1 s and 2 s more.
  holder <- dl_child(sprintf(paste("s <- socketConnection(\"127.0.0.1\", %d, open = \"r+b\", blocking = TRUE);",
                                   "readLines(s, n = 1L); Sys.sleep(1.5); close(s)"), server$port))
  for (i in 1:200) {
    if (length(grep("CONNECT: Client", server$log())) >= 2L || !holder$is_alive()) break
    Sys.sleep(0.05)
  }
  got <- dbc_list(server$url(""))
  expect_identical(got$name, "dl-a.dbc")
  expect_gte(length(grep("421 There are too many connections", server$log())), 1L)

  # Held to the end: refused in those words, after as many tries as a download's
  withr::local_options(veltrano.mirok.download_pause = 0.1)
  # (Taken once the server has let the listing's own connection go.)
  for (i in 1:50) {
    other <- socketConnection("127.0.0.1", server$port, open = "r+b", blocking = TRUE)
    if (startsWith(readLines(other, n = 1L), "220")) break
    close(other)
    Sys.sleep(0.1)
  }
  withr::defer(close(other))
  before <- length(grep("421 There are too many connections", server$log()))
  url <- server$url("")
  err <- expect_error(dbc_list(url), class = "veltrano.mirok_error_listing_limit")
  expect_s3_class(err, "veltrano.mirok_error_listing")
  expect_identical(conditionMessage(err), sprintf(paste(
    "could not list %s: the server refused the connection: it limits how many one client may open (FTP 421),",
    "and went on refusing after pauses: other sessions or programs on this machine may hold connections to it"), url))
  expect_identical(length(grep("421 There are too many connections", server$log())) - before, 3L)
})

test_that("a folder on this machine lists as a server's, by its path or its file:// URL, symbolic links followed", {
  root <- make_mirror(withr::local_tempdir())
  folder <- "SIHSUS/200801_/Dados/"
  here <- file.path(root, folder)
  # A link to a file, one to a folder, and one that leads nowhere
  file.symlink("RDAC2101.dbc", file.path(here, "RDAC2102.dbc"))
  file.symlink("../Dados", file.path(here, "atual"))
  file.symlink("RDAC9999.dbc", file.path(here, "RDAC2103.dbc"))
  url <- paste0("file://", normalizePath(root), "/", folder)
  ftp <- dbc_list(paste0(dl_vsftpd(root = root)$url(""), folder))
  for (got in list(dbc_list(here), dbc_list(sub("/$", "", here)), dbc_list(url))) {
    expect_identical(got$name, ftp$name)
    expect_identical(got$url, paste0(url, ftp$name, ifelse(ftp$name == "atual", "/", "")))
    expect_identical(got$size, ftp$size)
    expect_identical(got$type, ifelse(got$name == "atual", "folder", ftp$type))
    expect_identical(got$modified[got$type == "file"], as.POSIXct(
      as.numeric(file.mtime(file.path(here, got$name[got$type == "file"]))), origin = "1970-01-01", tz = "UTC"))
  }
  expect_identical(ftp$type[ftp$name %in% c("RDAC2102.dbc", "RDAC2103.dbc", "atual")], c("file", "link", "link"))
  expect_identical(ftp$size[ftp$name %in% c("RDAC2102.dbc", "RDAC2103.dbc", "atual")],
                   c(file.size(file.path(here, "RDAC2101.dbc")), NA, NA))
  expect_identical(dbc_list(root)$name, c("CNES", "SIASUS", "SIHSUS", "SIM", "SINAN", "SINASC"))
  # A folder that is not there names the nearest one that is
  err <- expect_error(dbc_list(paste0(url, "x/y/")), class = "veltrano.mirok_error_no_folder")
  expect_identical(conditionMessage(err), sprintf(
    "could not list %sx/y/: there is no such folder; dbc_list(\"%s\") shows what the nearest folder above it holds",
    url, url))
  err <- expect_error(dbc_list(file.path(root, "nada")), class = "veltrano.mirok_error_argument")
  expect_identical(conditionMessage(err), sprintf(paste(
    "`url` must be a single ftp://, http://, https:// or file:// URL of a folder, or its path on",
    "this machine: there is no folder %s"), file.path(root, "nada")))
  expect_error(dbc_list("file://elsewhere/data/"), class = "veltrano.mirok_error_argument")
})
