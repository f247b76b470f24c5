# datasus_files(): the files of a system for some states and a period,
# from the listings of the folders that the catalogue (R/datasus.R) names.
# Each file says whether it is preliminary (it comes from a folder of
# preliminary years, which the agency revises until they move); with
# `preliminary = FALSE` those folders are not listed.

#' Find the files of a DATASUS system by state and period
#'
#' @description
#' Answers \dQuote{which files hold hospital admissions in Acre from 2008 to
#' 2021?}: lists the folders of the agency's server where the system lives
#' and returns the files of those states and that period, as the server
#' publishes them, with their URLs and sizes for [dbc_download()].
#' @details
#' The folders and the rules of the file names come from the table that
#' [datasus_systems()] returns. Where the table gives two folders
#' for one period, the first that is on the server is listed. Each file's
#' name says its state, year, month and, for files split in parts
#' (\file{PASP1712a.dbc}, \file{PASP1712b.dbc}), its part; names in upper
#' case (\file{.DBC}) are found too. What is listed is what the server holds,
#' so a month not yet published is not guessed at. A file behind a symbolic
#' link on an FTP server is found as [dbc_list()] follows it, with
#' its size unknown (`NA`) where the server does not give it.
#'
#' A bucket (AWS S3, DigitalOcean Spaces, MinIO and the like) is listed
#' as [dbc_list()] lists it, the keys under each folder's prefix with
#' their sizes and times; one that refuses listing is an error of class
#' `veltrano.mirok_error_listing_denied`, and its files are then found
#' with `listing`.
#'
#' Preliminary files: SIM and SINAN publish the years still under revision
#' in folders of their own (\file{SIM/PRELIM/DORES/},
#' \file{SINAN/DADOS/PRELIM/}; the column `preliminary` of
#' [datasus_systems()] marks them). The agency corrects these files, under
#' the same names, until it moves a year to the folder of final ones. Their
#' rows say `preliminary = TRUE`; a year found in both folders is given
#' once, from the final one. `preliminary = FALSE` gives final files only,
#' and the warnings and errors then speak of final files (\dQuote{SINAN-DENG
#' has no final files for these years asked for}).
#'
#' The folders are listed over one connection, closed before the function
#' returns, so that `dbc_download(files, dir, workers = 1)` can follow
#' at once on a server that allows one connection per client. Proxies, CA
#' bundles and timeouts are given as curl options in the option
#' `veltrano.mirok.curl` (see [veltrano.mirok-options]).
#'
#' Errors and warnings say what is wrong:
#' \itemize{
#'   \item an unknown system lists the known ones (class
#'     `veltrano.mirok_error_argument`);
#'   \item a folder that is not on the server names its URL and points to
#'     [dbc_list()] on its parent (class
#'     `veltrano.mirok_error_no_folder`) when no folder of the period
#'     asked for is there; when some are (a mirror that holds only recent
#'     years, asked for an open period), the files of the folders there are
#'     returned, and one warning of class
#'     `veltrano.mirok_warning_no_folder` names the folders missing
#'     (field `folders`) and the years they hold, which are not called
#'     unpublished;
#'   \item a period with no file says what the folders hold
#'     (\dQuote{no SIH-RD files for SP from 2025-01 on in ...: it holds
#'     SIH-RD files for SP from 2008-01 to 2024-06}, class
#'     `veltrano.mirok_error_no_files`), naming only folders the server
#'     has;
#'   \item months (or years) asked for that have no file, between the first
#'     and last asked (or, with `from` or `to` `NULL`,
#'     between the first and last file), are named in one warning of class
#'     `veltrano.mirok_warning_unpublished`, whose field `missing`
#'     holds them, and the files that exist are returned.
#' }
#' @param system A system and file group, `"SYSTEM-GROUP"`, in any
#'   case: `"SIM-DO"` (deaths), `"SINASC-DN"` (live births),
#'   `"SIH-RD"` (hospital admissions), `"SIA-PA"` (outpatient
#'   care), `"CNES-ST"` (facilities), `"SINAN-DENG"` (dengue
#'   notifications) and the others that [datasus_systems()]
#'   lists.
#' @param uf `NULL` for every state, and the national files where the
#'   system has them; or the two-letter codes of states (`"SP"`,
#'   `"ac"`), and `"BR"` for national files.
#' @param from,to The period: `NULL` (open), a year (`2021`) or
#'   a year and month (`"2021-03"`). A year runs from January to
#'   December: \code{from = 2008, to = 2021} is January 2008 to December
#'   2021.
#' @param base The folder that holds \file{SIM/}, \file{SIHSUS/} and the
#'   rest: the agency's FTP server by default, or a mirror with the same
#'   tree, over FTP or HTTP(S), an S3-compatible bucket (such as the
#'   community's mirror for users outside Brazil, see the README), or a
#'   folder on this machine or a shared file system (its path or its
#'   \code{file://} URL).
#' @param listing `NULL` to list the folders of `base`; or the tree's
#'   listing as a table, for a mirror that serves its files but cannot be
#'   listed (a bucket that refuses listing, a machine that reaches no
#'   listing): a data frame, or the path of a CSV file (which may be
#'   compressed), with a column `path` and, optionally, `size` (bytes) and
#'   `modified` (a time, `POSIXct` or text such as
#'   `"2026-04-30T10:56:00"`, taken as UTC), as the agency's daily listing
#'   that a public project publishes. Paths are relative to `base`
#'   (\file{SIM/CID10/DORES/DOAC2019.dbc}), or under
#'   \file{/dissemin/publicos/} as the agency's listing writes them; other
#'   paths are left out. The catalogue's rules read the paths as they read
#'   a server's folders, and each URL is the path under `base`. A file that
#'   the listing names and the mirror lacks fails alone in
#'   [dbc_download()].
#' @param preliminary `TRUE` (the default) for the files of the preliminary
#'   years too, marked in the column `preliminary`; `FALSE` for final files
#'   only: the folders of preliminary years are then not listed.
#' @return
#' A data frame with a row per file, sorted by state, year, month and part,
#' with the columns of [dbc_list()] but `type`: `name`,
#' `url`, `size` (bytes) and `modified` (`POSIXct`,
#' UTC); then `system`; `uf`, the state (`"BR"` for a
#' national file, also where its folder holds the states' files, as
#' \file{DOBR2000.dbc}); `year` and `month` (integers, `month`
#' `NA` for a file of a whole year); `part`, the letter of a
#' split file, else `NA`; and `preliminary`, `TRUE` for a file of a folder
#' of preliminary years, which the agency may still revise.
#' @seealso
#' [datasus_systems()], [dbc_list()],
#'   [dbc_download()], [read_dbc()],
#'   [dbc_to_parquet()].
#' @export
#' @examples
#' # The small mirror shipped with the package: deaths in Acre, 2019 and 2020
#' mirror <- system.file("extdata", "mirror", package = "veltrano.mirok")
#' files <- datasus_files("SIM-DO", uf = "AC", from = 2019, to = 2020, base = mirror)
#' files[, c("name", "size", "uf", "year")]
#' paths <- dbc_download(files, tempdir(), workers = 1)
#' nrow(read_dbc(paths))
#' \dontrun{
#' files <- datasus_files("SIH-RD", uf = "AC", from = 2008, to = 2021)
#' dir.create("SIH")
#' paths <- dbc_download(files, "SIH")
#' admissions <- read_dbc(paths, id = "file")
#'
#' # the same through a mirror over HTTPS
#' datasus_files("SIM-DO", "SP", 2020, 2023, base = "https://mirror.example.org/datasus/")
#' }
datasus_files <- function(system, uf = NULL, from = NULL, to = NULL,
                          base = "ftp://ftp.datasus.gov.br/dissemin/publicos/", listing = NULL,
                          preliminary = TRUE) {
  mark_call()
  rules <- check_system(system)
  system <- rules$system[1L]
  check_flag(preliminary, "preliminary")
  if (!preliminary) rules <- rules[!preliminary_folder(rules$folder), , drop = FALSE]
  final <- if (preliminary) "" else "final "
  uf <- check_states(uf)
  span <- c(check_period(from, "from", end = FALSE), check_period(to, "to", end = TRUE))
  if (span[1L] > span[2L]) abort_argument("to", "`to` must not come before `from`")
  base <- folder_location(base, "base", "the folder that holds SIM/, SIHSUS/ and the rest")
  # A listing given as a table stands for the server's (R/listing_table.R).
  lister <- if (!is.null(listing)) table_lister(read_listing_table(listing), base)
  spans <- rule_spans(rules)
  asked <- spans$lo <= span[2L] & spans$hi >= span[1L]
  if (!any(asked)) {
    abort("no_files", sprintf("no %s files %s: the catalogue knows them %s",
                              system, period_words(span, rules$month[1L]),
                              period_words(c(min(spans$lo), if (all(nzchar(rules$to))) max(spans$hi) else Inf),
                                           rules$month[1L])),
          system = system)
  }
  rules <- rules[asked, , drop = FALSE]
  options <- call_options()
  session <- listing_session(options$download_pause, options$curl)
  held <- list_system(session, rules, base, system, lister)
  folders <- attr(held, "listed")
  rules <- rules[paste0(base, rules$folder) %in% folders, , drop = FALSE]
  held <- cbind(held[c("name", "url", "size", "modified")], datasus_name_parts(held$name))
  held$preliminary <- sub("[^/]*$", "", held$url) %in%
    paste0(base, rules$folder[preliminary_folder(rules$folder)])
  months <- file_months(held)
  files <- held[months$end >= span[1L] & months$start <= span[2L] & (is.null(uf) | held$uf %in% uf), ,
                drop = FALSE]
  if (nrow(files) == 0L) nothing_found(system, uf, span, held, folders, rules$month[1L], final)
  unpublished(files, system, uf, span, rules, final)
  files <- files[order(files$uf, files$year, files$month, files$part, files$name,
                       method = "radix", na.last = FALSE), , drop = FALSE]
  rownames(files) <- NULL
  files
}

# The catalogue's rows of `system` (any case), or an error naming the
# known systems.
check_system <- function(system) {
  table <- datasus_systems()
  shown <- if (is.character(system) && length(system) == 1L) sprintf("\"%s\"", system) else "`system`"
  unknown <- sprintf(paste("unknown system %s: the known systems are %s;",
                           "datasus_systems() shows their folders, and dbc_list() lists any folder of the server"),
                     shown, paste(unique(table$system), collapse = ", "))
  check_string(system, "system", unknown, empty = TRUE)
  if (!toupper(system) %in% table$system) abort_argument("system", unknown)
  table[table$system == toupper(system), , drop = FALSE]
}

# `uf` in upper case: NULL, or state codes and "BR".
check_states <- function(uf) {
  if (is.null(uf)) return(NULL)
  states <- sprintf("`uf` must be NULL or codes of states (%s) or \"BR\" for the nation",
                    paste(datasus_states, collapse = ", "))
  check_strings(uf, "uf", states)
  codes <- toupper(uf)
  if (!all(codes %in% c(datasus_states, "BR"))) abort_argument("uf", states)
  unique(codes)
}

# The month index of a period's bound `x`, a year (2021) or "YYYY-MM";
# NULL is open.
check_period <- function(x, arg, end) {
  if (is.null(x)) return(if (end) Inf else -Inf)
  if (is.numeric(x) && length(x) == 1L && !is.na(x) && x == floor(x)) x <- sprintf("%.0f", x)
  ok <- is.character(x) && length(x) == 1L && !is.na(x) && grepl("^\\d{4}(-\\d{2})?$", x)
  if (ok) {
    month <- if (nchar(x) > 4L) as.integer(substr(x, 6L, 7L)) else 1L
    year <- as.integer(substr(x, 1L, 4L))
    ok <- month >= 1L && month <= 12L && year >= 1900L && year <= 2100L
  }
  if (!ok) abort_argument(arg, sprintf("`%s` must be NULL, a year (2021) or a year and month (\"2021-03\")", arg))
  period_index(x, end)
}

# Month indices as "YYYY-MM", or as "YYYY" where not `monthly`.
period_at <- function(i, monthly) {
  if (monthly) sprintf("%04d-%02d", i %/% 12, i %% 12 + 1) else sprintf("%04d", i %/% 12)
}

# A period of month indices in words: "from 2021-01 to 2021-12", "from
# 2021 on", "up to 2007-12", or "" when open at both ends.
period_words <- function(span, monthly) {
  at <- function(i) period_at(i, monthly)
  if (is.finite(span[1L]) && is.finite(span[2L])) {
    if (at(span[1L]) == at(span[2L])) return(sprintf("in %s", at(span[1L])))
    return(sprintf("from %s to %s", at(span[1L]), at(span[2L])))
  }
  if (is.finite(span[1L])) return(sprintf("from %s on", at(span[1L])))
  if (is.finite(span[2L])) return(sprintf("up to %s", at(span[2L])))
  ""
}

# The month indices where each file of `files` (with columns year and
# month) starts and ends: a year's file runs from January to December.
file_months <- function(files) {
  list(start = files$year * 12 + ifelse(is.na(files$month), 0, files$month - 1),
       end = files$year * 12 + ifelse(is.na(files$month), 11, files$month - 1))
}

# The files of `system` in the folders of the catalogue's rows `rules`
# under `base`, as dbc_list() rows, with the attribute "listed", the URLs
# of the folders listed.  A main folder that is not on the server gives
# way to the alternative after it, if any; a period none of whose folders
# is there is passed over with a warning, or is an error when no period
# asked for has a folder there; an extra folder that is not there is
# passed over.  A folder that several rows name is listed once.  A name
# found twice is kept where it was found first.  `lister`, when given,
# lists a folder in place of the server (table_lister()).
list_system <- function(session, rules, base, system, lister = NULL) {
  keep <- function(name) datasus_name_parts(name)$system %in% system
  key <- paste(rules$from, rules$to)
  urls <- paste0(base, rules$folder)
  listings <- list()
  found <- list(listing_rows(base))
  listed <- character()
  for (i in seq_len(nrow(rules))) {
    if (rules$role[i] == "alternative" && key[i] %in% listed) next
    if (is.null(listings[[urls[i]]])) {
      listings[[urls[i]]] <- tryCatch(if (is.null(lister)) list_folder(session, urls[i], keep) else lister(urls[i], keep),
                                      veltrano.mirok_error_no_folder = function(e) e)
    }
    rows <- listings[[urls[i]]]
    if (inherits(rows, "error")) next
    if (rules$role[i] != "extra") listed <- c(listed, key[i])
    found[[length(found) + 1L]] <- rows[rows$type %in% c("file", "link"), , drop = FALSE]
  }
  absent(rules, urls, key, listed, listings, system)
  rows <- do.call(rbind, found)
  rows <- rows[!duplicated(toupper(rows$name)), , drop = FALSE]
  there <- !vapply(listings, inherits, NA, "error")
  structure(rows, listed = names(listings)[there])
}

# The periods of the catalogue's rows `rules` (folders `urls`, periods
# `key`) none of whose main or alternative folders was `listed`: an error
# (the server's own, of the first such folder) when no period was, else a
# warning that names the folders missing.
absent <- function(rules, urls, key, listed, listings, system) {
  gone <- rules$role != "extra" & !key %in% listed
  if (!any(gone)) return(invisible())
  if (length(listed) == 0L) raise(listings[[urls[which(gone)[1L]]]])
  where <- unique(urls[gone])
  periods <- unique(paste(rules$from[gone], rules$to[gone]))
  spans <- rule_spans(rules[gone, , drop = FALSE])
  span <- c(min(spans$lo), if (all(nzchar(rules$to[gone]))) max(spans$hi) else Inf)
  warn("no_folder", sprintf(paste("the server has no %s %s, which holds %s files %s;",
                                  "the files of the other folders are returned"),
                            if (length(where) == 1L) "folder" else "folders",
                            paste(where, collapse = " or "), system,
                            period_words(span, rules$month[1L])),
       system = system, folders = where)
}

# The error of a period with no file: it says what the folders hold.
# `final` is "final " when only final files were asked for, else "".
nothing_found <- function(system, uf, span, held, folders, monthly, final = "") {
  asked <- if (is.null(uf)) "" else paste0(" for ", paste(uf, collapse = ", "))
  mine <- if (is.null(uf)) held else held[held$uf %in% uf, , drop = FALSE]
  where <- if (length(folders) == 1L) "it holds" else "they hold"
  has <- if (nrow(mine) > 0L) {
    months <- file_months(mine)
    sprintf("%s %s files%s %s", where, system, asked,
            period_words(c(min(months$start), max(months$end)), monthly))
  } else if (nrow(held) > 0L) {
    sprintf("%s none%s, but files for %s", where, asked, paste(sort(unique(held$uf)), collapse = ", "))
  } else {
    sprintf("%s no %s files", where, system)
  }
  abort("no_files", sprintf("no %s%s files%s%s in %s: %s", final, system, asked,
                            sub("^(.)", " \\1", period_words(span, monthly)),
                            paste(folders, collapse = " and "), has),
        system = system, uf = uf, folders = folders)
}

# Warns of the months (or years) asked for that have no file: for each
# state asked for, or, with `uf` NULL, those with no file at all.  An open
# start begins at the first file, an open end stops at the last; periods
# outside the catalogue's folders are not asked for.  `final` is "final "
# when only final files were asked for, else "".
unpublished <- function(files, system, uf, span, rules, final = "") {
  monthly <- rules$month[1L]
  step <- if (monthly) 1 else 12
  spans <- rule_spans(rules)
  at <- file_months(files)$start
  gaps <- list()
  for (k in if (is.null(uf)) "" else uf) {
    mine <- if (nzchar(k)) at[files$uf == k] else at
    lo <- if (is.finite(span[1L])) span[1L] else if (length(mine)) min(mine) else min(at)
    hi <- if (is.finite(span[2L])) span[2L] else max(at)
    if (!monthly) {
      lo <- lo - lo %% 12
      hi <- hi - hi %% 12
    }
    asked <- seq(lo, hi, by = step)
    asked <- asked[vapply(asked, function(m) any(spans$lo <= m + step - 1 & spans$hi >= m), NA)]
    gone <- setdiff(asked, mine)
    if (length(gone) > 0L) gaps[[length(gaps) + 1L]] <- data.frame(uf = if (nzchar(k)) k else NA, at = gone)
  }
  if (length(gaps) == 0L) return(invisible())
  gaps <- do.call(rbind, gaps)
  text <- vapply(split(gaps$at, factor(gaps$uf, exclude = NULL, levels = unique(gaps$uf))),
                 function(x) period_runs(x, monthly), "")
  labels <- ifelse(is.na(unique(gaps$uf)), "", paste0(unique(gaps$uf), ": "))
  warn("unpublished", sprintf("%s has no %sfiles for these %s asked for (the files found are returned): %s",
                              system, final, if (monthly) "months" else "years", paste0(labels, text, collapse = "; ")),
       system = system, missing = data.frame(uf = gaps$uf, year = as.integer(gaps$at %/% 12),
                                             month = if (monthly) as.integer(gaps$at %% 12 + 1) else NA_integer_))
}

# Sorted month indices `at` in words, runs of consecutive ones joined:
# "2021-03, 2021-06 to 2021-12".
period_runs <- function(at, monthly) {
  run <- cumsum(c(TRUE, diff(at) != if (monthly) 1 else 12))
  words <- vapply(split(at, run), function(x) {
    ends <- period_at(unique(range(x)), monthly)
    paste(ends, collapse = " to ")
  }, "")
  paste(words, collapse = ", ")
}
