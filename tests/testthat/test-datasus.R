test_that("file names give their system, state, year, month and part by the catalogue's rules", {
  cases <- read.table(header = TRUE, na.strings = "NA", colClasses = "character", text = "
    name                  system      uf   year  month  part
    RDAC0801.dbc          SIH-RD      AC   2008  1      NA
    RDAC0712.dbc          SIH-RD      AC   2007  12     NA
    RDAC9201.DBC          SIH-RD      AC   1992  1      NA
    spsp2112.dbc          SIH-SP      SP   2021  12     NA
    PASP1712a.dbc         SIA-PA      SP   2017  12     a
    PASP1712B.DBC         SIA-PA      SP   2017  12     b
    PASP9407.dbc          SIA-PA      SP   1994  7      NA
    ABOAC2101.dbc         SIA-ABO     AC   2021  1      NA
    dir/sub/STAC0508.dbc  CNES-ST     AC   2005  8      NA
    DOAC2019.dbc          SIM-DO      AC   2019  NA     NA
    DORAC95.dbc           SIM-DO      AC   1995  NA     NA
    DOFET96.dbc           SIM-DOFET   BR   1996  NA     NA
    DOFET21.DBC           SIM-DOFET   BR   2021  NA     NA
    DOFET95.dbc           SIM-DOFET   BR   1995  NA     NA
    DOEXT79.DBC           SIM-DOEXT   BR   1979  NA     NA
    DOMAT00.DBC           SIM-DOMAT   BR   2000  NA     NA
    DOREXT13.dbc          SIM-DOREXT  BR   2013  NA     NA
    DOBR2000.dbc          SIM-DO      BR   2000  NA     NA
    DORBR79.dbc           SIM-DO      BR   1979  NA     NA
    DNBR2015.dbc          SINASC-DN   BR   2015  NA     NA
    DNRAC1994.dbc         SINASC-DN   AC   1994  NA     NA
    DNEX2014.dbc          SINASC-DNEX BR   2014  NA     NA
    CIHAAC1101.dbc        CIHA-CIHA   AC   2011  1      NA
    CRSP1104.DBC          CIH-CR      SP   2011  4      NA
    CCAC0601.dbc          SISCOLO-CC  AC   2006  1      NA
    HMTO1507.dbc          SISMAMA-HM  TO   2015  7      NA
    PNAC1202.dbc          SISPRENATAL-PN AC 2012 2      NA
    PCEBR95.dbc           PCE-PCE     BR   1995  NA     NA
    RESPAC15.dbc          RESP-RESP   AC   2015  NA     NA
    POBR2013.dbc          PAINEL_ONCOLOGIA-PO BR 2013 NA NA
    HANTBR99.dbc          SINAN-HANT  BR   1999  NA     NA
    PAIRBR06.dbc          SINAN-PAIR  BR   2006  NA     NA
    SRCBR07.dbc           SINAN-SRC   BR   2007  NA     NA
    DNAC2000.DBC          SINASC-DN   AC   2000  NA     NA
    DNRAC94.dbc           SINASC-DN   AC   1994  NA     NA
    DENGBR19.dbc          SINAN-DENG  BR   2019  NA     NA
    LEIVSP10.dbc          SINAN-LEIV  SP   2010  NA     NA
    RDAC0801.dbf          SIH-RD      AC   2008  1      NA
    RDXX0801.dbc          NA          NA   NA    NA     NA
    RDAC0813.dbc          NA          NA   NA    NA     NA
    RDAC0801.zip          NA          NA   NA    NA     NA
    RDAC0801              NA          NA   NA    NA     NA
    RDBR0801.dbc          NA          NA   NA    NA     NA
    RDAC0801a.dbc         NA          NA   NA    NA     NA
    STAC0507.dbc          NA          NA   NA    NA     NA
    DOFET78.dbc           NA          NA   NA    NA     NA
    DOREXT12.dbc          NA          NA   NA    NA     NA
    CRAC1201.dbc          NA          NA   NA    NA     NA
    DOAC1990.dbc          NA          NA   NA    NA     NA
    DORAC96.dbc           NA          NA   NA    NA     NA
    leia-me.dbc           NA          NA   NA    NA     NA
  ")
  got <- veltrano.mirok:::datasus_name_parts(cases$name)
  expect_identical(got$system, cases$system)
  expect_identical(got$uf, cases$uf)
  expect_identical(got$year, as.integer(cases$year))
  expect_identical(got$month, as.integer(cases$month))
  expect_identical(got$part, cases$part)
  expect_identical(nrow(veltrano.mirok:::datasus_name_parts(character())), 0L)
})

test_that("every row of the catalogue reads the names it describes, and no other row takes them", {
  table <- datasus_systems()
  expect_named(table, c("system", "folder", "prefix", "area", "year_digits", "month", "part",
                        "from", "to", "role", "what", "preliminary"))
  expect_true(all(grepl("/$", table$folder)) && all(table$role %in% c("main", "alternative", "extra")))
  # a system's files are all monthly or all yearly: its periods are counted one way
  expect_true(all(tapply(table$month, table$system, function(x) length(unique(x)) == 1L)))
  for (i in seq_len(nrow(table))) {
    row <- table[i, ]
    # the name of the period's first and last month (a closed period) or next year
    years <- c(substr(row$from, 1L, 4L), if (nzchar(row$to)) substr(row$to, 1L, 4L))
    months <- c(if (nchar(row$from) > 4L) substr(row$from, 6L, 7L) else "01",
                if (nchar(row$to) > 4L) substr(row$to, 6L, 7L) else "12")[seq_along(years)]
    place <- switch(row$area, "UF" = "MG", "BR" = "BR", "UF|BR" = "BR", "")
    names <- paste0(row$prefix, place, substring(years, 5L - row$year_digits),
                    if (row$month) months, if (row$part) "c", ".dbc")
    got <- veltrano.mirok:::datasus_name_parts(names)
    expect_identical(got$system, rep(row$system, length(names)), label = names[1L])
    expect_identical(got$year, as.integer(years), label = names[1L])
    expect_identical(got$uf, rep(if (nzchar(place)) place else "BR", length(names)))
    # an alternative folder comes after a main folder of the same period
    if (row$role == "alternative") {
      before <- table[seq_len(i - 1L), ]
      expect_true(any(before$system == row$system & before$role == "main" &
                        before$from == row$from & before$to == row$to), label = row$folder)
    }
  }
})

# datasus_files() of `...` on a mirror, its warnings collected.
mirror_files_of <- function(...) {
  warnings <- list()
  files <- withCallingHandlers(datasus_files(...), warning = function(w) {
    warnings[[length(warnings) + 1L]] <<- w
    invokeRestart("muffleWarning")
  })
  list(files = files, warnings = warnings)
}

test_that("datasus_files() gives exactly a mirror's files of a period, with their sizes, over FTP and HTTP", {
  ftp <- dl_server("ftp")
  root <- make_mirror(ftp$root)
  nginx <- start_nginx(root)
  bases <- c(mlsd = ftp$url(""), list = dl_vsftpd(root = root)$url(""), nginx = nginx)
  folder <- "SIHSUS/200801_/Dados/"
  names <- c("RDAC0801.dbc", "RDAC0802.dbc", "RDAC0804.dbc", "RDAC1401.DBC", "RDAC2101.dbc", "RDAC2112.dbc")
  for (kind in names(bases)) {
    got <- mirror_files_of("SIH-RD", "AC", 2008, 2021, base = bases[[kind]])
    files <- got$files
    expect_named(files, c("name", "url", "size", "modified", "system", "uf", "year", "month", "part",
                          "preliminary"))
    expect_false(any(files$preliminary))
    expect_identical(files$name, names, label = kind)
    expect_identical(files$url, paste0(bases[[kind]], folder, names))
    expect_identical(files$size, mirror_sizes(root, folder, names), label = kind)
    expect_identical(files$year, c(2008L, 2008L, 2008L, 2014L, 2021L, 2021L))
    expect_identical(files$month, c(1L, 2L, 4L, 1L, 1L, 12L))
    expect_identical(unique(files$system), "SIH-RD")
    # The months with no file, in one warning
    expect_length(got$warnings, 1L)
    warning <- got$warnings[[1L]]
    expect_s3_class(warning, "veltrano.mirok_warning_unpublished")
    expect_identical(conditionMessage(warning), paste(
      "SIH-RD has no files for these months asked for (the files found are returned):",
      "AC: 2008-03, 2008-05 to 2013-12, 2014-02 to 2020-12, 2021-02 to 2021-11"))
    expect_identical(nrow(warning$missing), 12L * 14L - 6L)
  }
  # Both SIH folders, listed over one connection
  before <- length(readLines(attr(nginx, "log")))
  files <- suppressWarnings(datasus_files("SIH-RD", "AC", base = nginx))
  expect_identical(files$name[1:3], c("RDAC9201.dbc", "RDAC0712.dbc", "RDAC0801.dbc"))
  requests <- readLines(attr(nginx, "log"))[-seq_len(before)]
  expect_identical(sub("^[0-9]+ ", "", requests), c("GET /SIHSUS/200801_/Dados/ HTTP/1.1",
                                                     "GET /SIHSUS/199201_200712/Dados/ HTTP/1.1"))
  expect_length(unique(sub(" .*$", "", requests)), 1L)
})

test_that("the files that datasus_files() finds download whole", {
  ftp <- dl_server("ftp")
  root <- make_mirror(ftp$root)
  files <- datasus_files("SIA-PA", "SP", "2017-11", "2017-12", base = ftp$url(""))
  dir <- dl_dir()
  paths <- dbc_download(files$url, dir)
  expect_identical(basename(paths), files$name)
  for (i in seq_along(paths)) {
    expect_identical(file_bytes(paths[i]), file_bytes(file.path(root, "SIASUS/200801_/Dados", files$name[i])))
  }
  expect_identical(unname(file.size(paths)), files$size)
})

test_that("datasus_files() finds split parts, subfolders, moved folders and national files", {
  ftp <- dl_server("ftp")
  root <- make_mirror(ftp$root)
  base <- ftp$url("")
  cases <- list(
    # split parts, and a month published whole
    list(args = list("SIA-PA", "sp", "2017-11", "2017-12"),
         names = c("PASP1711.dbc", "PASP1712a.dbc", "PASP1712b.dbc"), part = c(NA, "a", "b"), gaps = 0L),
    # both SIH folders: 1992 to 2007, and 2008 on
    list(args = list("SIH-RD", "AC", 1992, "2008-01"),
         names = c("RDAC9201.dbc", "RDAC0712.dbc", "RDAC0801.dbc"), part = rep(NA, 3L),
         gaps = 12L * 16L + 1L - 3L),
    # every state of a month
    list(args = list("SIH-RD", NULL, "2021-01", "2021-01"),
         names = c("RDAC2101.dbc", "RDSP2101.dbc"), part = rep(NA, 2L), gaps = 0L),
    # CNES keeps each group in a subfolder
    list(args = list("CNES-ST", "AC", "2005-08", "2005-08"), names = "STAC0508.dbc", part = NA, gaps = 0L),
    # SINASC's first folder is not on the mirror: the one it moved to is
    list(args = list("SINASC-DN", "AC", 2015, 2015), names = "DNAC2015.DBC", part = NA, gaps = 0L),
    # SINAN: final and preliminary years, national files
    list(args = list("SINAN-DENG", NULL, NULL, NULL), names = c("DENGBR19.dbc", "DENGBR20.dbc"),
         part = rep(NA, 2L), gaps = 0L)
  )
  for (case in cases) {
    got <- mirror_files_of(system = case$args[[1L]], uf = case$args[[2L]], from = case$args[[3L]],
                           to = case$args[[4L]], base = base)
    expect_identical(got$files$name, case$names, label = case$names[1L])
    expect_identical(got$files$part, as.character(case$part), label = case$names[1L])
    # the months between the files, in a warning
    gaps <- if (length(got$warnings)) nrow(got$warnings[[1L]]$missing) else 0L
    expect_identical(gaps, case$gaps, label = case$names[1L])
  }
  files <- datasus_files("CNES-ST", "AC", "2005-08", "2005-08", base = base)$url
  expect_identical(files, paste0(base, "CNES/200508_/Dados/ST/STAC0508.dbc"))
  expect_identical(datasus_files("SINASC-DN", "AC", 2015, 2015, base = base)$url,
                   paste0(base, "SINASC/NOV/DNRES/DNAC2015.DBC"))
})

test_that("the files of SIM's and SINAN's preliminary folders say so, and preliminary = FALSE leaves them out", {
  withr::defer(invisible(gc()))
  root <- make_mirror(withr::local_tempdir("prelim-"))
  dir.create(file.path(root, "SIM", "PRELIM", "DORES"), recursive = TRUE)
  file.copy(dl_fixture("dl-c.dbc"), file.path(root, "SIM", "PRELIM", "DORES", "DOAC2022.dbc"))
  server <- dl_vsftpd(root = root)
  base <- server$url("")
  cases <- list(
    list("SINAN-DENG", NULL, c("DENGBR19.dbc", "DENGBR20.dbc"), c(FALSE, TRUE)),
    list("SIM-DO", "AC", c("DOAC2019.dbc", "DOAC2021.dbc", "DOAC2022.dbc"), c(FALSE, FALSE, TRUE))
  )
  for (case in cases) {
    got <- mirror_files_of(case[[1L]], case[[2L]], 2019, 2022, base = base)
    expect_identical(got$files$name, case[[3L]], label = case[[1L]])
    expect_identical(got$files$preliminary, case[[4L]], label = case[[1L]])
    # Final files only: the preliminary folder is not even listed.
    before <- length(server$log())
    got <- mirror_files_of(case[[1L]], case[[2L]], 2019, 2022, base = base, preliminary = FALSE)
    expect_identical(got$files$name, case[[3L]][!case[[4L]]], label = case[[1L]])
    expect_false(any(got$files$preliminary))
    expect_false(any(grepl("PRELIM", vsftpd_listed(server, before))), label = case[[1L]])
    expect_length(got$warnings, 1L)
    expect_match(conditionMessage(got$warnings[[1L]]),
                 sprintf("^%s has no final files for these years asked for", case[[1L]]))
  }
  err <- expect_error(datasus_files("SINAN-DENG", NULL, 2020, 2020, base = base, preliminary = FALSE),
                      class = "veltrano.mirok_error_no_files")
  expect_identical(conditionMessage(err), sprintf(
    "no final SINAN-DENG files in 2020 in %sSINAN/DADOS/FINAIS/: it holds SINAN-DENG files in 2019", base))
})

test_that("datasus_files() says what is wrong: the system, the folder, the period", {
  ftp <- dl_server("ftp")
  root <- make_mirror(ftp$root)
  base <- ftp$url("")
  err <- expect_error(datasus_files("SIH", base = base), class = "veltrano.mirok_error_argument")
  expect_match(conditionMessage(err), "^unknown system \"SIH\": the known systems are SIM-DO, SIM-DOFET, ")
  # SIM's ICD-9 years live in a folder that the mirror does not have
  err <- expect_error(datasus_files("SIM-DO", "AC", 1990, 1995, base = base),
                      class = "veltrano.mirok_error_no_folder")
  expect_identical(conditionMessage(err), sprintf(paste0(
    "could not list %sSIM/CID9/DORES/: there is no such folder on the server (FTP 550); ",
    "dbc_list(\"%sSIM/CID9/\") shows what its parent holds"), base, base))
  # A period with nothing says what the folder holds
  err <- expect_error(datasus_files("SIH-RD", "SP", 2022, base = base), class = "veltrano.mirok_error_no_files")
  expect_identical(conditionMessage(err), sprintf(
    "no SIH-RD files for SP from 2022-01 on in %sSIHSUS/200801_/Dados/: it holds SIH-RD files for SP in 2021-01",
    base))
  err <- expect_error(datasus_files("SIH-RD", "RJ", 2021, 2021, base = base), class = "veltrano.mirok_error_no_files")
  expect_match(conditionMessage(err), "it holds none for RJ, but files for AC, SP$")
  err <- expect_error(datasus_files("SIH-RD", to = 1990, base = base), class = "veltrano.mirok_error_no_files")
  expect_identical(conditionMessage(err), "no SIH-RD files up to 1990-12: the catalogue knows them from 1992-01 on")
  # Months asked for that are not published yet, with the files that are
  got <- mirror_files_of("SIH-RD", c("AC", "SP"), "2021-12", "2022-02", base = base)
  expect_identical(got$files$name, c("RDAC2112.dbc", "RDAC2201.dbc"))
  expect_identical(conditionMessage(got$warnings[[1L]]), paste(
    "SIH-RD has no files for these months asked for (the files found are returned):",
    "AC: 2022-02; SP: 2021-12 to 2022-02"))
})

test_that("datasus_files() refuses states, periods and roots it cannot use", {
  cases <- list(
    list(list(system = "SIH-RD", uf = "XX"), "uf"),
    list(list(system = "SIH-RD", uf = NA), "uf"),
    list(list(system = "SIH-RD", from = "2021-13"), "from"),
    list(list(system = "SIH-RD", from = "21"), "from"),
    list(list(system = "SIH-RD", to = 2021.5), "to"),
    list(list(system = "SIH-RD", from = 2022, to = 2021), "to"),
    list(list(system = "SIH-RD", base = "sftp://host/"), "base"),
    list(list(system = c("SIH-RD", "SIM-DO")), "system"),
    list(list(system = "SIH-RD", preliminary = NA), "preliminary")
  )
  for (case in cases) {
    err <- expect_error(do.call(datasus_files, case[[1L]]), class = "veltrano.mirok_error_argument")
    expect_identical(err$arg, case[[2L]])
  }
})

test_that("the catalogue reads every sampled file of the agency's listing into its system, state and period", {
  sample <- listing_sample()
  right <- listing_read_right(sample)
  expect_identical(sample$path[!right], character())
  # each group of the listing is one system, and each system one group
  systems <- veltrano.mirok:::datasus_name_parts(sample$path)$system
  expect_true(all(tapply(systems, listing_group(sample), function(x) length(unique(x))) == 1L))
  expect_true(all(tapply(listing_group(sample), systems, function(x) length(unique(x))) == 1L))
  # every system of the catalogue, and what it holds, is on its help page
  help <- paste(capture.output(tools::Rd2txt(tools::Rd_db("veltrano.mirok")[["datasus_systems.Rd"]],
                                             options = list(underline_titles = FALSE))), collapse = " ")
  table <- datasus_systems()
  expect_true(all(vapply(unique(table$system), function(x) grepl(x, help, fixed = TRUE), NA)))
})

test_that("the catalogue reads every file of the whole listing (VELTRANO_LISTING names it)", {
  path <- Sys.getenv("VELTRANO_LISTING")
  skip_if(!nzchar(path), "VELTRANO_LISTING does not name the agency's listing")
  listing <- utils::read.csv(gzfile(path), colClasses = "character")
  listing <- listing[grepl("\\.dbc$", listing$path, ignore.case = TRUE) &
                       startsWith(listing$path, "/dissemin/publicos/"), ]
  right <- listing_read_right(listing)
  expect_identical(head(listing$path[!right], 20L), character())
})

test_that("datasus_files() finds every file of a mirror of the listing's sample once, with its values", {
  # the listings' connections go with their handles, before later tests
  # count the files open
  withr::defer(invisible(gc()))
  sample <- listing_sample()
  server <- dl_vsftpd(root = listing_mirror(withr::local_tempdir("listing-"), sample))
  base <- server$url("")
  systems <- unique(veltrano.mirok:::datasus_name_parts(sample$path)$system)
  found <- list()
  for (system in systems) {
    before <- length(server$log())
    files <- withCallingHandlers(datasus_files(system, base = base),
                                 veltrano.mirok_warning_unpublished = function(w) invokeRestart("muffleWarning"))
    # a folder is listed once, however many systems or rows it holds
    listed <- vsftpd_listed(server, before)
    expect_false(anyDuplicated(listed) > 0L, label = system)
    found[[system]] <- files
  }
  files <- do.call(rbind, unname(found))
  # a year both final and preliminary is found once, in the final folder
  twice <- duplicated(toupper(basename(sample$path)))
  expect_true(any(twice) && all(grepl("/PRELIM/", sample$path[twice])))
  sample <- sample[!twice, ]
  expect_identical(sort(files$url), sort(paste0(base, sub("^/dissemin/publicos/", "", sample$path))))
  at <- match(paste0(base, sub("^/dissemin/publicos/", "", sample$path)), files$url)
  expect_identical(files$size[at], as.numeric(sample$size))
  expect_identical(files$uf[at], ifelse(nzchar(sample$uf), sample$uf, "BR"))
  expect_identical(files$year[at], as.integer(sample$year))
  expect_identical(files$month[at], suppressWarnings(as.integer(sample$month)))
  # preliminary as the agency's listing says
  expect_identical(files$preliminary[at], as.logical(sample$preliminary))
  # the kinds of row the catalogue gained, each in a call of its own
  cases <- list(
    list("SIM-DO", "BR", 2000, 2000, "SIM/CID10/DORES/DOBR2000.dbc"),
    list("SIM-DO", "BR", 1979, 1979, "SIM/CID9/DORES/DORBR79.dbc"),
    list("SINASC-DN", "BR", 2015, 2015, "SINASC/1996_/Dados/DNRES/DNBR2015.dbc"),
    list("SIM-DOMAT", NULL, 2000, 2000, "SIM/CID10/DOFET/DOMAT00.DBC"),
    list("SIM-DOEXT", NULL, 1979, 1979, "SIM/CID9/DOFET/DOEXT79.DBC"),
    list("SISMAMA-HM", "TO", "2015-07", "2015-07", "SISCAN/SISMAMA/Dados/HMTO1507.dbc"))
  for (case in cases) {
    if (!case[[5L]] %in% sub("^/dissemin/publicos/", "", sample$path)) next
    got <- suppressWarnings(datasus_files(case[[1L]], case[[2L]], case[[3L]], case[[4L]], base = base))
    expect_identical(got$url, paste0(base, case[[5L]]))
  }
  expect_identical(sort(unique(files$system[grepl("/SIM/CID10/DOFET/", files$url)])),
                   c("SIM-DOEXT", "SIM-DOFET", "SIM-DOINF", "SIM-DOMAT", "SIM-DOREXT"))
})

test_that("an open period on a mirror without an old folder gives the files there and names the folder", {
  withr::defer(invisible(gc()))
  root <- withr::local_tempdir("recent-")
  rows <- data.frame(path = paste0("/dissemin/publicos/", c(
    "SIM/CID10/DORES/DOAC2019.dbc", "SINASC/1996_/Dados/DNRES/DNAC2015.dbc",
    "SIASUS/200801_/Dados/PAAC2101.dbc", "SIASUS/200801_/Dados/PAAC2102a.dbc")), size = "100")
  server <- dl_vsftpd(root = listing_mirror(root, rows))
  base <- server$url("")
  cases <- list(
    list(args = list("SIM-DO", "AC"), names = "DOAC2019.dbc", gone = "SIM/CID9/DORES/"),
    list(args = list("SINASC-DN", "AC"), names = "DNAC2015.dbc", gone = "SINASC/1994_1995/Dados/DNRES/"),
    list(args = list("SIA-PA", "AC", NULL, "2021-02"), names = c("PAAC2101.dbc", "PAAC2102a.dbc"),
         gone = "SIASUS/199407_200712/Dados/"))
  for (case in cases) {
    got <- mirror_files_of(system = case$args[[1L]], uf = case$args[[2L]],
                           from = if (length(case$args) > 2L) case$args[[3L]],
                           to = if (length(case$args) > 3L) case$args[[4L]], base = base)
    expect_identical(got$files$name, case$names)
    gone <- Filter(function(w) inherits(w, "veltrano.mirok_warning_no_folder"), got$warnings)
    expect_length(gone, 1L)
    expect_identical(gone[[1L]]$folders, paste0(base, case$gone))
    expect_match(conditionMessage(gone[[1L]]), paste0(base, case$gone), fixed = TRUE)
    # the years of the missing folder are not called unpublished
    expect_false(any(vapply(got$warnings, inherits, NA, "veltrano.mirok_warning_unpublished")))
  }
  # a period with nothing names only the folders the server has
  err <- expect_error(suppressWarnings(datasus_files("SIM-DO", "RJ", 1990, 2020, base = base)),
                      class = "veltrano.mirok_error_no_files")
  expect_identical(err$folders, paste0(base, "SIM/CID10/DORES/"))
  expect_false(grepl("CID9", conditionMessage(err)))
  # a period whose folders are all missing is the server's error
  expect_error(datasus_files("SIM-DO", "AC", 1980, 1990, base = base), class = "veltrano.mirok_error_no_folder")
})

test_that("the README's flow runs on a server that allows one connection per client, with no refusal", {
  root <- make_mirror(withr::local_tempdir())
  server <- dl_vsftpd(root = root, conf = list(max_per_ip = 1))
  files <- suppressWarnings(datasus_files("SIH-RD", "AC", 2008, 2021, base = server$url("")))
  dir <- dl_dir()
  expect_identical(dbc_download(files, dir, workers = 1), file.path(dir, files$name))
  for (f in files$name) {
    expect_identical(file_bytes(file.path(dir, f)), file_bytes(file.path(root, "SIHSUS/200801_/Dados", f)))
  }
  # A listing lets its connection go as it returns, whatever its caller does next
  rows <- dbc_list(server$url("SIHSUS/199201_200712/Dados/"))
  expect_identical(dbc_download(rows$url[1], dir), file.path(dir, rows$name[1]))
  expect_identical(grep("\"421 ", server$log(), value = TRUE), character())
})

test_that("datasus_files() finds the files of a mirror on disk, and those behind symbolic links on an FTP server", {
  root <- make_mirror(withr::local_tempdir())
  here <- file.path(root, "SIHSUS/200801_/Dados")
  file.symlink("RDAC2101.dbc", file.path(here, "RDAC2102.dbc"))
  file.symlink("RDAC9999.dbc", file.path(here, "RDAC2103.dbc"))
  names <- c("RDAC2101.dbc", "RDAC2102.dbc", "RDAC2103.dbc", "RDAC2112.dbc")
  url <- paste0("file://", normalizePath(root), "/")
  bases <- c(path = root, url = url, list = dl_vsftpd(root = root)$url(""))
  for (kind in names(bases)) {
    files <- suppressWarnings(datasus_files("SIH-RD", "AC", 2021, 2021, base = bases[[kind]]))
    expect_identical(files$name, names, label = kind)
    expect_identical(files$size, c(mirror_sizes(root, "SIHSUS/200801_/Dados", names[1:2]), NA, 1338), label = kind)
    expect_identical(files$url, paste0(if (kind == "list") bases[[kind]] else url, "SIHSUS/200801_/Dados/", names))
  }
  dir <- dl_dir()
  files <- suppressWarnings(datasus_files("SIH-RD", "AC", 2021, 2021, base = root))
  expect_identical(dbc_download(files[-3, ], dir), file.path(dir, names[-3]))
  expect_identical(file_bytes(file.path(dir, "RDAC2102.dbc")), file_bytes(file.path(here, "RDAC2101.dbc")))
})

test_that("the examples' mirror, shipped with the package, gives the files of its systems", {
  mirror <- system.file("extdata", "mirror", package = "veltrano.mirok")
  files <- datasus_files("SIM-DO", "AC", 2019, 2020, base = mirror)
  expect_identical(files$name, c("DOAC2019.dbc", "DOAC2020.dbc"))
  expect_true(all(dbc_check(dbc_download(files, withr::local_tempdir()))$intact))
})
