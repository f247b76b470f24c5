# dbc_download() against local FTP and HTTP servers (helper-download.R):
# what lands in the folder, byte for byte, and what went over the wire,
# from the servers' logs.  No test reaches beyond 127.0.0.1.

withr::local_options(veltrano.mirok.download_pause = 0, .local_envir = teardown_env())

test_that("dbc_download() checks its arguments and names the one at fault", {
  dir <- dl_dir()
  cases <- list(
    list(list(1), "`url` must be a character vector of ftp://, http:// or https:// URLs"),
    list(list(character()), "`url` must be a character vector of ftp://, http:// or https:// URLs"),
    list(list(NA_character_), "`url` must be a character vector of ftp://, http:// or https:// URLs"),
    list(list("DOAC2019.dbc"), "`url` must hold ftp://, http:// or https:// URLs, not DOAC2019.dbc"),
    list(list("gopher://host/passwd"), "`url` must hold ftp://, http:// or https:// URLs, not gopher://host/passwd"),
    list(list("sftp://user:secret@host/DOAC2019.dbc"),
         "`url` must hold ftp://, http:// or https:// URLs, not sftp://host/DOAC2019.dbc"),
    list(list("ftp://host/a.dbc", dir = file.path(dir, "none")), "`dir` must be the path of an existing folder"),
    list(list("ftp://host/a.dbc", dir = c(dir, dir)), "`dir` must be the path of an existing folder"),
    list(list("ftp://host/a.dbc", dir, workers = 0), "`workers` must be a single whole number from 1 to 16"),
    list(list("ftp://host/a.dbc", dir, workers = 1.5), "`workers` must be a single whole number from 1 to 16"),
    list(list("ftp://host/a.dbc", dir, workers = 17), "`workers` must be a single whole number from 1 to 16"),
    list(list("ftp://host/a.dbc", dir, tries = 0), "`tries` must be a single whole number from 1 to 10"),
    list(list("ftp://host/a.dbc", dir, tries = NA), "`tries` must be a single whole number from 1 to 10"),
    list(list("ftp://host/a.dbc", dir, stall = 0.5), "`stall` must be a single number of seconds, at least 1"),
    list(list("ftp://host/a.dbc", dir, stall = Inf), "`stall` must be a single number of seconds, at least 1"),
    list(list("ftp://host/a.dbc", dir, on_error = "ignore"), "`on_error` must be \"stop\" or \"skip\"")
  )
  for (case in cases) {
    expect_error_message(do.call(dbc_download, case[[1]]), case[[2]])
  }
  expect_identical(listing(dir), character())
})

test_that("dbc_download() refuses a URL whose file name would not stay a plain file in `dir`", {
  dir <- dl_dir()
  start <- "`url` must end in a file name that can be saved in `dir`, and "
  cases <- c(
    "ftp://host/SIM/" = "ftp://host/SIM/ does not: its last part is empty",
    "ftp://host" = "ftp://host does not: its last part is empty",
    "ftp://host/SIM/.." = "ftp://host/SIM/.. does not: its last part is empty",
    "ftp://host/SIM/%2e." = "ftp://host/SIM/%2e. does not: its last part is \"..\"",
    "http://host/%2E%2E" = "http://host/%2E%2E does not: its last part is \"..\"",
    "http://host/a/..%2F..%2Fetc%2Fpasswd" =
      "http://host/a/..%2F..%2Fetc%2Fpasswd does not: its last part is \"../../etc/passwd\"",
    "http://host/..%5Cx.dbc" = "http://host/..%5Cx.dbc does not: its last part is \"..\\\\x.dbc\"",
    "ftp://user:secret@host/a%00.dbc" = "ftp://host/a%00.dbc does not: its last part is \"a%00.dbc\""
  )
  for (url in names(cases)) {
    expect_error_message(dbc_download(url, dir), paste0(start, cases[[url]]))
  }
  expect_error_message(dbc_download(c("ftp://host/A/x.dbc", "ftp://host/B/x.dbc"), dir),
                    "`url` holds more than one URL of the file x.dbc: each file is saved under its own name")
  expect_identical(listing(dir), character())
})

test_that("several files download whole, and a rerun over the complete folder transfers no byte", {
  files <- c("dl-a.dbc", "dl-b.dbc", "dl-c.dbc", "dl-large.dbc", "dl-nocrc.dbc")
  for (kind in c("ftp", "http")) {
    server <- dl_server(kind, files)
    dir <- dl_dir()
    got <- dbc_download(server$url(files), dir, workers = 3)
    expect_identical(got, file.path(dir, files))
    expect_identical(listing(dir), sort(files))
    for (f in files) {
      expect_identical(file_bytes(file.path(dir, f)), file_bytes(dl_fixture(f)), label = paste(kind, f))
    }
    sent <- dl_sent(server)
    expect_identical(sent, sum(file.size(dl_fixture(files))))

    # The rerun only asks for the sizes.
    expect_identical(dbc_download(server$url(files), dir), file.path(dir, files))
    expect_identical(dl_sent(server), sent)
    expect_length(grep("^(RETR|GET) ", server$log()), length(files))
    expect_identical(listing(dir), sort(files))
  }
})

test_that("a rerun after an interrupted run fetches only the files that are missing", {
  files <- c("dl-a.dbc", "dl-b.dbc", "dl-c.dbc")
  server <- dl_server("ftp", files)
  dir <- dl_dir()
  file.copy(dl_fixture(files[1:2]), dir)
  expect_identical(dbc_download(server$url(files), dir), file.path(dir, files))
  expect_identical(grep("^RETR ", server$log(), value = TRUE), "RETR dl-c.dbc rest=0")
  expect_identical(file_bytes(file.path(dir, "dl-c.dbc")), file_bytes(dl_fixture("dl-c.dbc")))
})

test_that("a transfer cut part-way resumes where it stopped, and the file is byte for byte the server's", {
  whole <- file_bytes(dl_fixture("dl-large.dbc"))
  size <- length(whole)
  half <- size %/% 2L
  cases <- data.frame(
    what = c("FTP, a partial file left by an earlier call",
             "HTTP, a partial file left by an earlier call",
             "HTTP, cut by the server in this call",
             "HTTP, stalled by the server in this call",
             "HTTP without ranges, a partial file left by an earlier call",
             "HTTP without ranges, cut by the server in this call"),
    kind = c("ftp", "http", "http", "http", "http", "http"),
    mode = c("files", "files", "cut", "stall", "norange", "norange"),
    left = c(10000, 10000, 0, 0, 10000, 0),
    # The requests of the file's bytes, as the server logs them.
    log = I(list(
      sprintf(c("RETR dl-large.dbc rest=10000", "SENT dl-large.dbc bytes=%d completed=1"), size - 10000L),
      sprintf("GET /files/dl-large.dbc range=10000 status=206 bytes=%d", size - 10000L),
      c(sprintf("GET /cut/dl-large.dbc range=- status=200 bytes=%d", half),
        sprintf("GET /cut/dl-large.dbc range=%d status=206 bytes=%d", half, size - half)),
      c(sprintf("GET /stall/dl-large.dbc range=- status=200 bytes=%d", half),
        sprintf("GET /stall/dl-large.dbc range=%d status=206 bytes=%d", half, size - half)),
      # The left bytes are dropped: no Range is asked of this server.
      c(sprintf("GET /norange/dl-large.dbc range=- status=200 bytes=%d", half),
        sprintf("GET /norange/dl-large.dbc range=- status=200 bytes=%d", size)),
      c(sprintf("GET /norange/dl-large.dbc range=- status=200 bytes=%d", half),
        sprintf("GET /norange/dl-large.dbc range=- status=200 bytes=%d", size))
    )),
    stringsAsFactors = FALSE
  )
  for (i in seq_len(nrow(cases))) {
    server <- dl_server(cases$kind[i], "dl-large.dbc")
    dir <- dl_dir()
    if (cases$left[i] > 0) {
      writeBin(whole[seq_len(cases$left[i])], file.path(dir, ".dl-large.dbc.download"))
    }
    got <- dbc_download(server$url("dl-large.dbc", cases$mode[i]), dir, stall = 1)
    expect_identical(got, file.path(dir, "dl-large.dbc"), label = cases$what[i])
    expect_identical(file_bytes(got), whole, label = cases$what[i])
    expect_identical(listing(dir), "dl-large.dbc", label = cases$what[i])
    expect_identical(grep("^(RETR|SENT|GET) ", server$log(), value = TRUE), cases$log[[i]],
                     label = cases$what[i])
  }
})

test_that("a file that the server holds damaged fails after its tries, and leaves nothing", {
  cases <- c("dl-badcrc.dbc", "dl-short.dbc")
  for (file in cases) {
    server <- dl_server("ftp", c("DOAC2019.dbc" = file))
    dir <- dl_dir()
    url <- server$url("DOAC2019.dbc")
    expect_error_message(dbc_download(url, dir),
                      sprintf(paste("could not download %s: the server's copy of DOAC2019.dbc is",
                                    "damaged: it does not match its own checksum in 3 downloads"), url))
    expect_identical(listing(dir), character(), label = file)
    expect_identical(grep("^RETR ", server$log(), value = TRUE),
                     rep("RETR DOAC2019.dbc rest=0", 3), label = file)
  }
  expect_error_message(dbc_download(url, dir, tries = 1),
                    sprintf(paste("could not download %s: the server's copy of DOAC2019.dbc is",
                                  "damaged: it does not match its own checksum in 1 download"), url))
})

test_that("a file that is not a DBC file fails at once, in the words of the check", {
  server <- dl_server("http", c("page.dbc" = "../bad-page.dbc"))
  dir <- dl_dir()
  url <- server$url("page.dbc")
  copy <- file.path(withr::local_tempdir(), "page.dbc")
  file.copy(test_path("fixtures", "bad-page.dbc"), copy)
  said <- gsub(copy, "page.dbc", check_one(copy, call_options())$message, fixed = TRUE)
  expect_error_message(dbc_download(url, dir), sprintf("could not download %s: %s", url, said))
  expect_identical(listing(dir), character())
  expect_length(grep("^GET ", server$log()), 1L)
})

test_that("a file missing on the server, a refused connection or a login refused is an error naming the URL, credentials left out", {
  ftp <- dl_server("ftp", "dl-a.dbc")
  http <- dl_server("http", "dl-a.dbc")
  closed <- sprintf("http://127.0.0.1:%d/files/dl-a.dbc", curl::find_port())
  login <- sub("ftp://", "ftp://someone:secret@", ftp$url("dl-a.dbc"))
  cases <- list(
    list(ftp$url("DOAC1901.dbc"), "the server has no such file, or does not let it be read (FTP 550)"),
    list(ftp$url("SIM/DOAC1901.dbc"), "the server has no such file, or does not let it be read (FTP 550)"),
    list(http$url("DOAC1901.dbc"), "there is no such file on the server (HTTP 404)"),
    list(http$url("dl-a.dbc", "status/410"), "there is no such file on the server (HTTP 410)"),
    list(http$url("dl-a.dbc", "status/403"), "the server refused access to the file (HTTP 403)"),
    list(http$url("dl-a.dbc", "status/503"), "the server answered HTTP 503: it is busy or failing"),
    list(closed, "the server refused the connection"),
    list(login, NA)
  )
  dir <- dl_dir()
  for (case in cases) {
    err <- expect_error(dbc_download(case[[1]], dir, tries = 2))
    shown <- sub("someone:secret@", "", case[[1]], fixed = TRUE)
    if (is.na(case[[2]])) {
      expect_true(startsWith(conditionMessage(err),
                             sprintf("could not download %s: the server refused access to the file", shown)))
    } else {
      expect_identical(conditionMessage(err), sprintf("could not download %s: %s", shown, case[[2]]))
    }
    expect_false(grepl("secret", conditionMessage(err)))
  }
  expect_identical(listing(dir), character())
})

test_that("on_error = \"skip\" downloads the rest and lists each failure in one warning", {
  server <- dl_server("ftp", c("dl-a.dbc", "dl-b.dbc", "DOAC2019.dbc" = "dl-badcrc.dbc"))
  dir <- dl_dir()
  urls <- server$url(c("dl-a.dbc", "nope.dbc", "dl-b.dbc", "DOAC2019.dbc"))
  warned <- expect_warning(got <- dbc_download(urls, dir, on_error = "skip"),
                           class = "veltrano.mirok_warning_failed")
  expect_identical(conditionMessage(warned), sprintf(paste0(
    "2 of 4 files were not downloaded:\n",
    "* could not download %s: the server has no such file, or does not let it be read (FTP 550)\n",
    "* could not download %s: the server's copy of DOAC2019.dbc is damaged: ",
    "it does not match its own checksum in 3 downloads"), urls[2], urls[4]))
  expect_identical(lapply(warned$errors, function(e) class(e)[1:2]),
                   list(c("veltrano.mirok_error_download_missing", "veltrano.mirok_error_download"),
                        c("veltrano.mirok_error_download_damaged", "veltrano.mirok_error_download")))
  expect_identical(got, c(file.path(dir, "dl-a.dbc"), NA, file.path(dir, "dl-b.dbc"), NA))
  expect_identical(listing(dir), c("dl-a.dbc", "dl-b.dbc"))
})

test_that("an existing file is never replaced by a failing download, and a good one replaces an old one", {
  server <- dl_server("ftp", c("DOAC2019.dbc" = "dl-badcrc.dbc", "DOAC2020.dbc" = "dl-b.dbc"))
  dir <- dl_dir()
  # Good files of other sizes than the server's: each is fetched again.
  file.copy(dl_fixture("dl-a.dbc"), file.path(dir, "DOAC2019.dbc"))
  file.copy(dl_fixture("dl-c.dbc"), file.path(dir, "DOAC2020.dbc"))
  urls <- server$url(c("DOAC2019.dbc", "DOAC2020.dbc"))
  expect_warning(got <- dbc_download(urls, dir, on_error = "skip"), "1 of 2 files were not downloaded")
  expect_identical(got, c(NA, file.path(dir, "DOAC2020.dbc")))
  expect_identical(file_bytes(file.path(dir, "DOAC2019.dbc")), file_bytes(dl_fixture("dl-a.dbc")))
  expect_identical(file_bytes(file.path(dir, "DOAC2020.dbc")), file_bytes(dl_fixture("dl-b.dbc")))
  expect_identical(listing(dir), c("DOAC2019.dbc", "DOAC2020.dbc"))

  # A damaged file of the server's size is fetched again too.
  bytes <- file_bytes(dl_fixture("dl-a.dbc"))
  bytes[length(bytes) - 5L] <- xor(bytes[length(bytes) - 5L], as.raw(0x40))
  server <- dl_server("ftp", "dl-a.dbc")
  writeBin(bytes, file.path(dir, "dl-a.dbc"))
  expect_identical(dbc_download(server$url("dl-a.dbc"), dir), file.path(dir, "dl-a.dbc"))
  expect_identical(file_bytes(file.path(dir, "dl-a.dbc")), file_bytes(dl_fixture("dl-a.dbc")))
  expect_identical(grep("^RETR ", server$log(), value = TRUE), "RETR dl-a.dbc rest=0")
})

test_that("an interrupted or killed download leaves only its partial file, which the next call resumes", {
  skip_if_not_installed("processx")
  whole <- file_bytes(dl_fixture("dl-large.dbc"))
  for (how in c("interrupt", "kill")) {
    server <- dl_server("http", "dl-large.dbc")
    dir <- dl_dir()
    # The server sends 1000 bytes and falls silent: the child is in the
    # middle of its transfer when it is stopped, however busy the machine.
    # (A slow but steady server could have sent it the rest by then.)
    code <- sprintf("veltrano.mirok::dbc_download(%s, %s)",
                    deparse(server$url("dl-large.dbc", "stuck")), deparse(dir))
    child <- dl_child(code)
    part <- file.path(dir, ".dl-large.dbc.download")
    for (i in 1:400) {
      if (isTRUE(file.size(part) > 0) || !child$is_alive()) break
      Sys.sleep(0.05)
    }
    expect_true(child$is_alive(), label = how)
    if (how == "interrupt") child$interrupt() else child$kill()
    child$wait(10000)
    expect_false(child$is_alive(), label = how)
    # A killed process cannot remove its lock file: the next call takes it.
    left <- c(".dl-large.dbc.download", if (how == "kill") ".dl-large.dbc.download.lock")
    expect_identical(listing(dir), left, label = how)
    got <- file.size(part)
    expect_identical(file_bytes(part), whole[seq_len(got)], label = how)

    expect_identical(dbc_download(server$url("dl-large.dbc"), dir), file.path(dir, "dl-large.dbc"))
    expect_identical(file_bytes(file.path(dir, "dl-large.dbc")), whole, label = how)
    expect_identical(grep("^GET /files/", server$log(), value = TRUE),
                     sprintf("GET /files/dl-large.dbc range=%.0f status=206 bytes=%.0f",
                             got, length(whole) - got), label = how)
    expect_identical(listing(dir), "dl-large.dbc", label = how)
  }
})

test_that("each file takes its name once verified: an interrupt during the fourth leaves the three before it named", {
  skip_if_not_installed("processx")
  files <- c(RDAC0801.dbc = "dl-throttled.dbc", RDAC0802.dbc = "dl-throttled.dbc",
             RDAC0803.dbc = "dl-throttled.dbc", RDAC0804.dbc = "dl-large.dbc")
  server <- dl_server("http", files)
  dir <- dl_dir()
  # The first three come at about 300 KB/s, one at a time; the fourth sends
  # 1000 bytes and falls silent, so that the child is still receiving it
  # when it is interrupted, however busy the machine.
  urls <- c(server$url(names(files)[1:3], "rate"), server$url(names(files)[4], "stuck"))
  child <- dl_child(sprintf("veltrano.mirok::dbc_download(%s, %s, workers = 1)",
                            paste(deparse(urls), collapse = ""), deparse(dir)))
  part <- file.path(dir, ".RDAC0804.dbc.download")
  for (i in 1:1200) {
    if (isTRUE(file.size(part) > 0) || !child$is_alive()) break
    Sys.sleep(0.05)
  }
  expect_true(isTRUE(file.size(part) > 0))
  expect_true(child$is_alive())
  tools::pskill(child$get_pid(), tools::SIGINT)
  child$wait(10000)
  expect_false(child$is_alive())
  expect_identical(listing(dir), c(".RDAC0804.dbc.download", names(files)[1:3]))
  for (name in names(files)[1:3]) {
    expect_identical(file_bytes(file.path(dir, name)), file_bytes(dl_fixture(files[[name]])), label = name)
  }

  # The next call keeps the three and resumes the fourth.
  before <- length(server$log())
  expect_identical(dbc_download(server$url(names(files)), dir), file.path(dir, names(files)))
  expect_identical(grep("^GET ", server$log()[-seq_len(before)], value = TRUE),
                   sprintf("GET /files/RDAC0804.dbc range=1000 status=206 bytes=%.0f",
                           file.size(dl_fixture("dl-large.dbc")) - 1000))
  expect_identical(listing(dir), names(files))
})

test_that("the check of a file that arrived is no stall of the transfers still going on", {
  server <- dl_server("http", c("dl-a.dbc", "dl-throttled.dbc"))
  dir <- dl_dir()
  # Each check takes 3 s, longer than `stall`, while the slow file comes
  # at 20 KB/s for about 4 s and never stops.
  ns <- asNamespace("veltrano.mirok")
  suppressMessages(trace("check_one", quote(Sys.sleep(3)), where = ns, print = FALSE))
  on.exit(suppressMessages(untrace("check_one", where = ns)))
  urls <- c(server$url("dl-a.dbc"), server$url("dl-throttled.dbc", "slow"))
  expect_identical(dbc_download(urls, dir, workers = 2, stall = 2), file.path(dir, basename(urls)))
  expect_identical(file_bytes(file.path(dir, "dl-throttled.dbc")), file_bytes(dl_fixture("dl-throttled.dbc")))
  # One request of each, none resumed
  expect_identical(sub(" bytes=.*$", "", grep("^GET ", server$log(), value = TRUE)),
                   c("GET /files/dl-a.dbc range=- status=200", "GET /slow/dl-throttled.dbc range=- status=200"))
})

test_that("a transfer that keeps stalling fails after its tries, keeping its bytes for the next call", {
  server <- dl_server("http", "dl-large.dbc")
  dir <- dl_dir()
  url <- server$url("dl-large.dbc", "stuck")
  part <- file.path(dir, ".dl-large.dbc.download")
  # The first try brings 1000 bytes, the next two none.
  expect_error_message(dbc_download(url, dir, tries = 2, stall = 1),
                    sprintf(paste("could not download %s: the transfer stalled: no data came for",
                                  "too long (see `stall`); the 1000 bytes received are kept in %s,",
                                  "and the next call resumes from there"), url, part))
  expect_length(grep("^GET ", server$log()), 3L)
  expect_identical(listing(dir), ".dl-large.dbc.download")
  expect_identical(dbc_download(server$url("dl-large.dbc"), dir), file.path(dir, "dl-large.dbc"))
  expect_identical(file_bytes(file.path(dir, "dl-large.dbc")), file_bytes(dl_fixture("dl-large.dbc")))
  expect_identical(grep("^GET /files/", server$log(), value = TRUE),
                   sprintf("GET /files/dl-large.dbc range=1000 status=206 bytes=%d",
                           file.size(dl_fixture("dl-large.dbc")) - 1000L))
})

test_that("a bar counts the files and bytes in interactive sessions, and nothing shows otherwise", {
  files <- c("dl-a.dbc", "dl-b.dbc", "dl-large.dbc")
  server <- dl_server("http", files)
  expect_silent(dbc_download(server$url(files), dl_dir()))
  if (!exists("cli_with_ticks", asNamespace("cli"))) skip("cli no longer has cli_with_ticks()")
  withr::local_options(rlang_interactive = TRUE, cli.dynamic = FALSE, cli.num_colors = 1,
                       cli.width = 120)
  dir <- dl_dir()
  # Each chunk of bytes moves the bar, also past the last file's end.
  said <- capture.output(type = "message",
    got <- utils::getFromNamespace("cli_with_ticks", "cli")(
      dbc_download(server$url(files, c("files", "slow", "slow")), dir)))
  expect_identical(got, file.path(dir, files))
  expect_true(all(grepl("^Download(ing [0-3]/3 files .*kB/ 28 kB|ed 3 files in )", said[nzchar(said)])))
  expect_match(said[nzchar(said)], "^Downloaded 3 files in [0-9.]+m?s$", all = FALSE)
})

test_that("failure_of() tells each kind of failed request from curl's class and the status, and which to try again", {
  ftp <- list(url = "ftp://ftp.example.org/DOAC2019.dbc", seen = FALSE)
  sized <- list(url = "ftp://ftp.example.org/DOAC2019.dbc", seen = TRUE)
  http <- list(url = "https://example.org/DOAC2019.dbc", seen = FALSE)
  cases <- list(
    list(ftp, "remote_file_not_found", 221, TRUE, "missing", FALSE, FALSE,
         "the server has no such file, or does not let it be read (FTP 550)"),
    list(sized, "remote_file_not_found", 221, TRUE, "refused", FALSE, FALSE,
         "the server refused to send the file, which it has (FTP 550)"),
    list(ftp, "remote_access_denied", 221, TRUE, "missing", FALSE, FALSE, NA),
    list(ftp, "operation_timedout", 421, TRUE, "limit", TRUE, FALSE,
         "the server refused the connection: it limits how many one client may open (FTP 421)"),
    list(http, "http_returned_error", 429, TRUE, "limit", TRUE, FALSE, NA),
    list(http, "http_returned_error", 404, TRUE, "missing", FALSE, FALSE,
         "there is no such file on the server (HTTP 404)"),
    list(http, "http_returned_error", 416, TRUE, "cut", TRUE, TRUE, "the server could not resume the transfer"),
    list(http, "http_returned_error", 403, TRUE, "refused", FALSE, FALSE, NA),
    list(http, "http_returned_error", 502, TRUE, "busy", TRUE, FALSE, NA),
    list(ftp, "couldnt_resolve_host", 0, FALSE, "unreachable", FALSE, FALSE,
         "unknown host: the server's name could not be resolved"),
    list(ftp, "couldnt_connect", 0, FALSE, "unreachable", TRUE, FALSE, "the server refused the connection"),
    list(ftp, "operation_timedout", 0, FALSE, "unreachable", TRUE, FALSE,
         "the server did not answer: the connection timed out"),
    list(http, "operation_timedout", 200, TRUE, "stall", TRUE, FALSE,
         "the transfer stalled: no data came for too long (see `stall`)"),
    list(ftp, "ftp_couldnt_use_rest", 221, TRUE, "cut", TRUE, TRUE, NA),
    list(http, "range_error", 200, TRUE, "cut", TRUE, TRUE, NA),
    list(ftp, "login_denied", 530, TRUE, "refused", FALSE, FALSE, NA),
    list(ftp, "partial_file", 226, TRUE, "cut", TRUE, FALSE, "the transfer was cut before the end of the file"),
    list(http, "recv_error", 200, TRUE, "cut", TRUE, FALSE, NA),
    list(ftp, "weird_server_reply", 0, TRUE, "failed", TRUE, FALSE, "Weird server reply")
  )
  for (case in cases) {
    got <- failure_of(case[[1]], paste0("curl_error_", case[[2]]), case[[3]], case[[4]], "Weird server reply")
    what <- paste(case[[1]]$url, case[[2]], case[[3]])
    expect_identical(got[c("kind", "retry", "fresh")], list(kind = case[[5]], retry = case[[6]], fresh = case[[7]]),
                     label = what)
    if (!is.na(case[[8]])) expect_identical(got$reason, case[[8]], label = what)
  }
})

# No proxy of this machine's environment in the tests below.
no_proxies <- c(http_proxy = NA, https_proxy = NA, HTTPS_PROXY = NA, ftp_proxy = NA, FTP_PROXY = NA,
                all_proxy = NA, ALL_PROXY = NA, no_proxy = NA, NO_PROXY = NA)

test_that("a proxy that cannot be reached is named, with what sets it, not taken for the server", {
  withr::local_envvar(no_proxies)
  server <- dl_server("http", "dl-a.dbc")
  port <- curl::find_port()
  shown <- sprintf("http://127.0.0.1:%d", port)
  ftp <- sprintf("ftp://127.0.0.1:%d/dl-a.dbc", curl::find_port(port + 1L))
  dir <- dl_dir()
  said <- function(what, url, by) {
    sprintf("could not %s %s: the proxy %s (set by %s) refused the connection", what, url, shown, by)
  }
  withr::with_options(list(veltrano.mirok.curl = list(proxy = sub("//", "//someone:secret@", shown))), {
    for (url in c(server$url("dl-a.dbc"), ftp)) {
      err <- expect_error(dbc_download(url, dir, tries = 1), class = "veltrano.mirok_error_download_proxy")
      expect_identical(conditionMessage(err), said("download", url, "the option veltrano.mirok.curl"))
    }
    folder <- server$url("", "files")
    err <- expect_error(dbc_list(folder), class = "veltrano.mirok_error_listing_proxy")
    expect_identical(conditionMessage(err), said("list", folder, "the option veltrano.mirok.curl"))
  })
  withr::with_envvar(c(http_proxy = shown), {
    err <- expect_error(dbc_download(server$url("dl-a.dbc"), dir, tries = 1),
                        class = "veltrano.mirok_error_download_proxy")
    expect_identical(conditionMessage(err), said("download", server$url("dl-a.dbc"),
                                                 "the environment variable http_proxy"))
    # The server itself was never asked.
    expect_identical(server$log(), character())
    # A host that no_proxy exempts is reached straight.
    withr::with_envvar(c(no_proxy = "localhost, 127.0.0.1"), {
      expect_identical(dbc_download(server$url("dl-a.dbc"), dir), file.path(dir, "dl-a.dbc"))
    })
  })
  expect_identical(listing(dir), "dl-a.dbc")
})

test_that("request_proxy() finds the proxy that curl takes, from the option or the environment", {
  withr::local_envvar(no_proxies)
  cases <- list(
    list("http://example.org/a.dbc", list(proxy = "http://u:p@proxy:3128"), c(),
         list(proxy = "http://proxy:3128", where = "the option veltrano.mirok.curl")),
    list("ftp://example.org/a.dbc", list(CURLOPT_PROXY = "u:p@proxy:3128"), c(),
         list(proxy = "proxy:3128", where = "the option veltrano.mirok.curl")),
    # an empty proxy turns off the environment's
    list("http://example.org/a.dbc", list(proxy = ""), c(http_proxy = "proxy:1"), NULL),
    list("https://example.org/a.dbc", list(), c(HTTPS_PROXY = "proxy:2"),
         list(proxy = "proxy:2", where = "the environment variable HTTPS_PROXY")),
    # libcurl reads http_proxy in lower case only
    list("http://example.org/a.dbc", list(), c(HTTP_PROXY = "proxy:3"), NULL),
    list("ftp://example.org/a.dbc", list(), c(all_proxy = "socks5://proxy:4"),
         list(proxy = "socks5://proxy:4", where = "the environment variable all_proxy")),
    list("ftp://ftp.example.org/a.dbc", list(), c(ftp_proxy = "proxy:5", no_proxy = ".example.org"), NULL),
    list("ftp://ftp.notexample.org/a.dbc", list(), c(ftp_proxy = "proxy:5", no_proxy = "example.org"),
         list(proxy = "proxy:5", where = "the environment variable ftp_proxy")),
    list("http://u:p@[::1]:8080/a.dbc", list(proxy = "proxy:6", noproxy = "::1"), c(), NULL),
    list("http://example.org/a.dbc", list(proxy = "proxy:7", noproxy = "*"), c(), NULL),
    list("file:///tmp/a.dbc", list(proxy = "proxy:8"), c(), NULL)
  )
  for (case in cases) {
    got <- withr::with_envvar(case[[3]], veltrano.mirok:::request_proxy(case[[1]], case[[2]]))
    expect_identical(got, case[[4]], label = paste(case[[1]], names(case[[3]])))
  }
})

# Debian's vsftpd, whose limits pyftpdlib does not show.

test_that("on vsftpd with max_per_ip = 2, every file arrives, whatever `workers`", {
  files <- c("dl-a.dbc", "dl-b.dbc", "dl-c.dbc", "dl-large.dbc", "dl-nocrc.dbc", "dl-d.dbc" = "dl-a.dbc")
  server <- dl_vsftpd(files, list(max_per_ip = 2))
  names(files) <- ifelse(nzchar(names(files)), names(files), files)
  for (workers in c(2, 8)) {
    dir <- dl_dir()
    expect_silent(got <- dbc_download(server$url(names(files)), dir, workers = workers))
    expect_identical(got, file.path(dir, names(files)))
    for (k in seq_along(files)) {
      expect_identical(file_bytes(got[k]), file_bytes(dl_fixture(files[[k]])), label = paste(workers, got[k]))
    }
    expect_identical(listing(dir), sort(names(files)))
  }
})

test_that("a server that goes on refusing connections over its limit fails the file in those words", {
  server <- dl_vsftpd("dl-a.dbc", list(max_per_ip = 1))
  # Another program holds the one connection allowed.
  other <- socketConnection("127.0.0.1", server$port, open = "r+b", blocking = TRUE)
  withr::defer(close(other))
  readLines(other, n = 1L)
  dir <- dl_dir()
  url <- server$url("dl-a.dbc")
  err <- expect_error(dbc_download(url, dir, workers = 2, tries = 2),
                      class = "veltrano.mirok_error_download_limit")
  expect_identical(conditionMessage(err), sprintf(paste(
    "could not download %s: the server refused the connection: it limits how many one client",
    "may open (FTP 421), and went on refusing after fewer connections and pauses: other sessions",
    "or programs on this machine may hold connections to it"), url))
  expect_identical(listing(dir), character())
})

test_that("two sessions on one file: the second waits for the first and takes its file, fetched once", {
  skip_if_not_installed("processx")
  server <- dl_vsftpd("dl-throttled.dbc", list(anon_max_rate = 40000))
  dir <- dl_dir()
  url <- server$url("dl-throttled.dbc")
  child <- dl_child(sprintf("veltrano.mirok::dbc_download(%s, %s)", deparse(url), deparse(dir)))
  part <- file.path(dir, ".dl-throttled.dbc.download")
  for (i in 1:400) {
    if (isTRUE(file.size(part) > 0) || !child$is_alive()) break
    Sys.sleep(0.05)
  }
  expect_true(child$is_alive())
  expect_identical(dbc_download(url, dir), file.path(dir, "dl-throttled.dbc"))
  expect_identical(file_bytes(file.path(dir, "dl-throttled.dbc")), file_bytes(dl_fixture("dl-throttled.dbc")))
  expect_identical(listing(dir), "dl-throttled.dbc")
  expect_identical(dl_commands(server, "RETR"), "RETR dl-throttled.dbc")
  child$wait(10000)
  expect_identical(child$get_exit_status(), 0L)
})

test_that("an unreachable server keeps the partial file for the next call, and an intact file in the folder is returned with a warning", {
  whole <- file_bytes(dl_fixture("dl-large.dbc"))
  dir <- dl_dir()
  part <- file.path(dir, ".dl-large.dbc.download")
  writeBin(whole[1:10000], part)
  file.copy(dl_fixture("dl-a.dbc"), dir)
  urls <- sprintf("ftp://127.0.0.1:%d/%s", curl::find_port(), c("dl-large.dbc", "dl-a.dbc"))
  warned <- list()
  got <- withCallingHandlers(dbc_download(urls, dir, tries = 1, on_error = "skip"), warning = function(w) {
    warned[[length(warned) + 1L]] <<- w
    invokeRestart("muffleWarning")
  })
  expect_identical(got, c(NA, file.path(dir, "dl-a.dbc")))
  expect_length(warned, 2L)
  expect_s3_class(warned[[1]], "veltrano.mirok_warning_download_unchecked")
  expect_identical(conditionMessage(warned[[1]]), sprintf(paste(
    "the server of %s could not be asked (the server refused the connection): %s is kept as it is,",
    "intact but not compared with the server's copy"), urls[2], file.path(dir, "dl-a.dbc")))
  error <- warned[[2]]$errors[[1]]
  expect_s3_class(error, "veltrano.mirok_error_download_unreachable")
  expect_identical(conditionMessage(error), sprintf(paste(
    "could not download %s: the server refused the connection; the 10000 bytes received are kept",
    "in %s, and the next call resumes from there"), urls[1], part))
  expect_identical(file_bytes(part), whole[1:10000])

  # The server is back: the next call resumes from there.
  server <- dl_vsftpd("dl-large.dbc")
  expect_identical(dbc_download(server$url("dl-large.dbc"), dir), file.path(dir, "dl-large.dbc"))
  expect_identical(file_bytes(file.path(dir, "dl-large.dbc")), whole)
  # (A probe asks REST 0, to learn that the server resumes.)
  expect_identical(setdiff(dl_commands(server, "REST"), "REST 0"), "REST 10000")
  expect_identical(listing(dir), c("dl-a.dbc", "dl-large.dbc"))
})

test_that("an empty server file, a folder in the file's place and a plain DBF under a .dbc name fail at once in words, on_error honoured and nothing left", {
  server <- dl_vsftpd(c("dl-a.dbc", "dl-b.dbc", "PLAIN.dbc" = "dl-plain.dbf"))
  file.create(file.path(server$root, "EMPTY.dbc"))
  dir <- dl_dir()
  dir.create(file.path(dir, "dl-a.dbc"))
  cases <- list(
    list("EMPTY.dbc", "empty", "the server's copy of EMPTY.dbc is empty (0 bytes)"),
    list("dl-a.dbc", "place", sprintf("%s is a folder, where the file would be saved: move it or choose another `dir`",
                                      file.path(dir, "dl-a.dbc"))),
    list("PLAIN.dbc", "not_dbc", "PLAIN.dbc is a plain DBF file, not a DBC file")
  )
  for (case in cases) {
    url <- server$url(case[[1]])
    err <- expect_error(dbc_download(url, dir), class = paste0("veltrano.mirok_error_download_", case[[2]]))
    expect_identical(conditionMessage(err), sprintf("could not download %s: %s", url, case[[3]]))
    expect_identical(listing(dir), "dl-a.dbc", label = case[[1]])
  }
  urls <- server$url(c("EMPTY.dbc", "dl-a.dbc", "dl-b.dbc", "PLAIN.dbc"))
  warned <- list()
  got <- withCallingHandlers(dbc_download(urls, dir, on_error = "skip"), warning = function(w) {
    warned[[length(warned) + 1L]] <<- w
    invokeRestart("muffleWarning")
  })
  expect_identical(got, c(NA, NA, file.path(dir, "dl-b.dbc"), NA))
  expect_length(warned, 1L)
  expect_identical(vapply(warned[[1]]$errors, function(e) class(e)[1], ""),
                   paste0("veltrano.mirok_error_download_", c("empty", "place", "not_dbc")))
  expect_identical(listing(dir), c("dl-a.dbc", "dl-b.dbc"))
  expect_false(any(grepl("EMPTY", dl_commands(server, "RETR"))))
})

test_that("an FTP 550 for a file that the server sized is a refusal, and one it could not size is worded for both", {
  server <- dl_vsftpd("dl-a.dbc", list(download_enable = "NO"))
  dir <- dl_dir()
  url <- server$url(c("dl-a.dbc", "nope.dbc"))
  err <- expect_error(dbc_download(url[1], dir), class = "veltrano.mirok_error_download_refused")
  expect_identical(conditionMessage(err), sprintf(
    "could not download %s: the server refused to send the file, which it has (FTP 550)", url[1]))
  err <- expect_error(dbc_download(url[2], dir), class = "veltrano.mirok_error_download_missing")
  expect_identical(conditionMessage(err), sprintf(
    "could not download %s: the server has no such file, or does not let it be read (FTP 550)", url[2]))
  expect_identical(dl_commands(server, "RETR"), "RETR dl-a.dbc")
  expect_identical(listing(dir), character())
})

test_that("a data frame of URLs and sizes, as a listing gives, downloads without a probe per file", {
  files <- c("dl-a.dbc", "dl-b.dbc", "dl-large.dbc")
  server <- dl_server("http", files)
  listing <- data.frame(name = files, url = server$url(files), size = file.size(dl_fixture(files)),
                        modified = Sys.time(), stringsAsFactors = FALSE)
  dir <- dl_dir()
  expect_identical(dbc_download(listing, dir), file.path(dir, files))
  for (f in files) expect_identical(file_bytes(file.path(dir, f)), file_bytes(dl_fixture(f)))
  expect_identical(grep("^HEAD ", server$log(), value = TRUE), character())

  # A size the listing lacks is asked; a server that serves no ranges
  # answers a resumed transfer with the whole file, which starts afresh.
  listing$size[2] <- NA
  listing$url[3] <- server$url("dl-large.dbc", "norange")
  dir <- dl_dir()
  whole <- file_bytes(dl_fixture("dl-large.dbc"))
  writeBin(whole[1:10000], file.path(dir, ".dl-large.dbc.download"))
  expect_identical(dbc_download(listing, dir), file.path(dir, files))
  expect_identical(file_bytes(file.path(dir, "dl-large.dbc")), whole)
  expect_identical(grep("^HEAD ", server$log(), value = TRUE),
                   "HEAD /files/dl-b.dbc range=- status=200 bytes=0")
  expect_identical(listing(dir), sort(files))

  bad <- list(list(data.frame(link = "ftp://host/a.dbc"), "`url` must be a data frame with a column `url`, or a character vector of URLs"),
              list(data.frame(url = "ftp://host/a.dbc", size = -1), "the column `size` of `url` must hold whole numbers of bytes, or NA"))
  for (case in bad) {
    err <- expect_error(dbc_download(case[[1]], dir), class = "veltrano.mirok_error_argument")
    expect_identical(conditionMessage(err), case[[2]])
  }
})

test_that("a listing's size that the server's file no longer has is out of date: the file is fetched once, as the server has it", {
  files <- c("dl-a.dbc", "dl-b.dbc")
  for (kind in c("ftp", "http")) {
    server <- dl_server(kind, files)
    # Saved before the files were published again, one smaller, one larger
    stale <- data.frame(url = server$url(files), size = file.size(dl_fixture(files)) + c(-100, 100))
    dir <- dl_dir()
    expect_silent(got <- dbc_download(stale, dir))
    expect_identical(got, file.path(dir, files))
    for (f in files) expect_identical(file_bytes(file.path(dir, f)), file_bytes(dl_fixture(f)), label = kind)
    expect_length(grep("^(RETR|GET) ", server$log()), 2L)
  }
})

test_that("`stall = s` ends a transfer that receives nothing within about s seconds", {
  server <- dl_server("http", "dl-large.dbc")
  dir <- dl_dir()
  # The first try brings 1000 bytes, then nothing: two stalls.
  url <- server$url("dl-large.dbc", "stuck")
  started <- proc.time()[["elapsed"]]
  err <- expect_error(dbc_download(url, dir, tries = 1, stall = 2), class = "veltrano.mirok_error_download_stall")
  took <- proc.time()[["elapsed"]] - started
  # curl's own check of a low speed gave up after about 8 s each
  expect_gte(took, 4)
  expect_lt(took, 8)
  expect_identical(err$bytes, 1000)
})

test_that("a mirror with its own certificate authority is refused in words that say how to trust it, and trusted through the option veltrano.mirok.curl", {
  server <- dl_server("https", "dl-a.dbc")
  dir <- dl_dir()
  url <- server$url("dl-a.dbc")
  reason <- paste("the server's certificate could not be verified: it is not signed by an authority that this",
                  "machine trusts, or not for this server's name; for a mirror with its own certificate",
                  "authority, give its certificate (a PEM file) with",
                  "options(veltrano.mirok.curl = list(cainfo = \"/path/to/ca.pem\")), see ?\"veltrano.mirok-options\"")
  err <- expect_error(dbc_download(url, dir), class = "veltrano.mirok_error_download_certificate")
  expect_identical(conditionMessage(err), sprintf("could not download %s: %s", url, reason))
  folder <- sub("dl-a.dbc$", "", url)
  err <- expect_error(dbc_list(folder), class = "veltrano.mirok_error_listing")
  expect_identical(conditionMessage(err), sprintf("could not list %s: %s", folder, reason))
  expect_identical(listing(dir), character())
  withr::local_options(veltrano.mirok.curl = list(cainfo = normalizePath(test_path("fixtures", "tls", "ca.pem"))))
  expect_identical(dbc_download(url, dir), file.path(dir, "dl-a.dbc"))
  expect_identical(file_bytes(file.path(dir, "dl-a.dbc")), file_bytes(dl_fixture("dl-a.dbc")))
})

test_that("the option veltrano.mirok.curl must name curl's options, and none that a request sets itself", {
  cases <- list(
    list(list("http://proxy:3128"), "the option veltrano.mirok.curl must be a named list of curl options, such as list(proxy = \"http://proxy:3128\", cainfo = \"/path/ca.pem\")"),
    list("http://proxy:3128", NA),
    list(list(proxie = "http://proxy:3128"), "the option veltrano.mirok.curl holds proxie, which is not an option of curl (see curl::curl_options())"),
    list(list(nobody = TRUE), "the option veltrano.mirok.curl holds nobody, which the package sets for each request itself"),
    list(list(proxy = 1), NA)
  )
  for (case in cases) {
    withr::local_options(veltrano.mirok.curl = case[[1]])
    for (call in list(quote(dbc_download("ftp://127.0.0.1/a.dbc", dl_dir())), quote(dbc_list("ftp://127.0.0.1/")),
                      quote(datasus_files("SIM-DO", base = "ftp://127.0.0.1/")))) {
      err <- expect_error(eval(call), class = "veltrano.mirok_error_argument")
      if (!is.na(case[[2]])) expect_identical(conditionMessage(err), case[[2]])
    }
  }
})

test_that("files of a folder on this machine download as those of a server, by file:// URLs", {
  root <- dl_root(c("dl-a.dbc", "dl-large.dbc", "bad.dbc" = "dl-badcrc.dbc"), environment())
  files <- dbc_list(root, pattern = "^dl-")
  expect_identical(files$url, paste0("file://", normalizePath(root), "/", c("dl-a.dbc", "dl-large.dbc")))
  dir <- dl_dir()
  whole <- file_bytes(dl_fixture("dl-large.dbc"))
  writeBin(whole[1:10000], file.path(dir, ".dl-large.dbc.download"))
  expect_identical(dbc_download(files, dir), file.path(dir, files$name))
  expect_identical(file_bytes(file.path(dir, "dl-large.dbc")), whole)
  expect_identical(dbc_download(files$url[1], dir), file.path(dir, "dl-a.dbc"))
  url <- paste0("file://", normalizePath(root), "/", c("bad.dbc", "none.dbc"))
  expect_error(dbc_download(url[1], dir), class = "veltrano.mirok_error_download_damaged")
  err <- expect_error(dbc_download(url[2], dir), class = "veltrano.mirok_error_download_missing")
  expect_identical(conditionMessage(err), sprintf(
    "could not download %s: there is no such file on this machine, or it cannot be read", url[2]))
  expect_identical(listing(dir), c("dl-a.dbc", "dl-large.dbc"))
})

test_that("a plain-text error page fails at once as no DBC file, not as a cut download", {
  server <- dl_server("http", c("DOAC2000.dbc" = "../bad-text.dbc"))
  dir <- dl_dir()
  url <- server$url("DOAC2000.dbc")
  error <- expect_error(dbc_download(url, dir), class = "veltrano.mirok_error_download_not_dbc")
  expect_match(conditionMessage(error), "DOAC2000.dbc is a text file, not a DBC file", fixed = TRUE)
  expect_identical(listing(dir), character())
  expect_length(grep("^GET ", server$log()), 1L)
})
