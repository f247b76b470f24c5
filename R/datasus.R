# The DATASUS catalogue: which folder of the agency's tree holds a system's
# files, and what their names say.  All of it comes from one table shipped
# in inst/extdata/datasus-systems.csv, one row per system and folder:
#
#   system       SYSTEM-GROUP, e.g. "SIH-RD"
#   folder       the folder under the root that holds SIM/, SIHSUS/...
#   prefix       the start of the file names, e.g. "RD"
#   area         what follows the prefix: "UF" a state, "BR" the nation,
#                "UF|BR" either, "" nothing (a national file)
#   year_digits  2 or 4
#   month        TRUE when a month (2 digits) follows the year
#   part         TRUE when a letter may follow, the part of a split file
#   from, to     the period the folder covers, "YYYY" or "YYYY-MM"; an
#                empty `to` is open
#   role         "main"; "alternative", the same period in a folder used
#                only where the one before it is not on the server; or
#                "extra", a folder listed too when it is there (files
#                already found in the main folder are kept from there)
#   what         what the files hold, in words
#
# A folder named PRELIM (SIM/PRELIM/DORES/, SINAN/DADOS/PRELIM/) holds
# preliminary years, which the agency revises until it moves them to the
# folder of final ones (preliminary_folder(); datasus_systems() gives it
# as the column `preliminary`).
#
# A two-digit year is read in the hundred years that start with the year
# its folder's period starts: SIH's 199201_200712 folder reads "92" as 1992
# and "07" as 2007, its 200801_ folder reads "08" as 2008; SIM's national
# extracts, from 1996, read "96" as 1996 and "21" as 2021.  An open period
# ends with next year, so "07" is not read as 2107 in the 200801_ folder.
# A name is read by the first row whose pattern it matches and whose
# period holds it.

# The 27 federative units, as file names spell them.
datasus_states <- c("AC", "AL", "AP", "AM", "BA", "CE", "DF", "ES", "GO", "MA", "MT", "MS",
                    "MG", "PA", "PB", "PR", "PE", "PI", "RJ", "RN", "RS", "RO", "RR", "SC",
                    "SP", "SE", "TO")

catalogue <- new.env(parent = emptyenv())

datasus_systems <- function() {
  if (is.null(catalogue$table)) {
    path <- system.file("extdata", "datasus-systems.csv", package = "veltrano.mirok")
    table <- utils::read.csv(path, colClasses = "character", na.strings = character())
    table$year_digits <- as.integer(table$year_digits)
    table$month <- as.logical(table$month)
    table$part <- as.logical(table$part)
    table$preliminary <- preliminary_folder(table$folder)
    catalogue$table <- table
  }
  catalogue$table
}

# Whether each of the catalogue's folders `folder` holds preliminary
# years: the agency's folders of them are named PRELIM.
preliminary_folder <- function(folder) grepl("(^|/)PRELIM/", folder, ignore.case = TRUE)

# The system of each of the file names `names`, as datasus_name_parts()
# reads them, or `unread_system` where no row reads the name: the groups
# whose columns an archive types each on its own.
name_system <- function(names) {
  system <- datasus_name_parts(names)$system
  system[is.na(system)] <- unread_system
  system
}

unread_system <- "(no system)"

# The month index (year * 12 + month - 1) where each row's period starts
# and ends.  An open period ends with next year: no file is from a later
# one.
rule_spans <- function(rules) {
  open <- period_index(as.character(as.integer(format(Sys.Date(), "%Y")) + 1L), end = TRUE)
  list(lo = period_index(rules$from, end = FALSE),
       hi = ifelse(nzchar(rules$to), period_index(rules$to, end = TRUE), open))
}

# The month index of "YYYY" or "YYYY-MM" texts: a year starts in January
# and, at the `end` of a period, ends in December.
period_index <- function(text, end) {
  year <- as.integer(substr(text, 1L, 4L))
  month <- ifelse(nchar(text) > 4L, as.integer(substr(text, 6L, 7L)), if (end) 12L else 1L)
  year * 12 + month - 1
}

# The system, state, year, month and part of each of the file names
# `names` (paths are reduced to their names), as the catalogue's rows read
# them: a data frame with a row per name, NA throughout where no row reads
# the name.  A name ends in .dbc or .dbf, in either case.
datasus_name_parts <- function(names) {
  n <- length(names)
  out <- data.frame(system = rep(NA_character_, n), uf = rep(NA_character_, n),
                    year = rep(NA_integer_, n), month = rep(NA_integer_, n),
                    part = rep(NA_character_, n), stringsAsFactors = FALSE)
  stem <- toupper(basename(names))
  stem[!grepl("\\.DB[CF]$", stem)] <- NA_character_
  stem <- sub("\\.DB[CF]$", "", stem)
  rules <- datasus_systems()
  spans <- rule_spans(rules)
  open <- !is.na(stem)
  for (i in seq_len(nrow(rules))) {
    candidates <- which(open & startsWith(stem, rules$prefix[i]))
    if (length(candidates) == 0L) next
    read <- read_names(stem[candidates], rules[i, ], spans$lo[i], spans$hi[i])
    hit <- !is.na(read$year)
    for (column in names(out)) out[[column]][candidates[hit]] <- read[[column]][hit]
    open[candidates[hit]] <- FALSE
  }
  out
}

# The parts of the upper-case name stems `stem` by the catalogue row
# `rule`, whose period runs over the month indices `lo` to `hi`; NA rows
# where the rule does not read a name.
read_names <- function(stem, rule, lo, hi) {
  place <- switch(rule$area, "UF" = "([A-Z]{2})", "BR" = "(BR)", "UF|BR" = "([A-Z]{2})", "()")
  pattern <- paste0("^", rule$prefix, place, sprintf("(\\d{%d})", rule$year_digits),
                    if (rule$month) "(\\d{2})" else "()", if (rule$part) "([A-Z]?)" else "()", "$")
  matched <- grepl(pattern, stem, perl = TRUE)
  field <- function(k) {
    value <- rep(NA_character_, length(stem))
    value[matched] <- sub(pattern, sprintf("\\%d", k - 1L), stem[matched], perl = TRUE)
    value
  }
  uf <- field(2L)
  uf[!is.na(uf) & !nzchar(uf)] <- "BR"
  allowed <- switch(rule$area, "UF" = datasus_states, "UF|BR" = c(datasus_states, "BR"), "BR")
  year <- as.integer(field(3L))
  if (rule$year_digits == 2L) {
    first <- floor(lo / 12)
    year <- as.integer(first + (year - first %% 100) %% 100)
  }
  month <- as.integer(field(4L))
  month[!is.na(month) & !rule$month] <- NA_integer_
  start <- year * 12 + ifelse(is.na(month), 0L, month - 1L)
  end <- year * 12 + ifelse(is.na(month), 11L, month - 1L)
  ok <- !is.na(year) & uf %in% allowed & (!rule$month | (month >= 1L & month <= 12L)) &
    end >= lo & start <= hi
  ok[is.na(ok)] <- FALSE
  part <- tolower(field(5L))
  part[!is.na(part) & !nzchar(part)] <- NA_character_
  na <- function(x) replace(x, !ok, NA)
  data.frame(system = na(rep(rule$system, length(stem))), uf = na(uf), year = na(year),
             month = na(month), part = na(part), stringsAsFactors = FALSE)
}

# The values of the partition keys `partition` for each of the files
# `input`, as the catalogue's rules read their names (datasus_name_parts()):
# a character matrix, a row per file named by its name, a column per key,
# NA where the name gives none.
partition_values <- function(input, partition) {
  if (length(partition) == 0L) {
    return(matrix(character(), length(input), 0L, dimnames = list(basename(input), NULL)))
  }
  parts <- datasus_name_parts(basename(input))
  values <- vapply(partition, function(key) as.character(parts[[key]]), character(nrow(parts)))
  matrix(values, nrow = length(input), dimnames = list(basename(input), partition))
}
