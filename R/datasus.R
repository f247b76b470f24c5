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

#' The catalogue of DATASUS systems, folders and file names
#'
#' @description
#' The table that [datasus_files()] works from: one row per system
#' and folder of the agency's server, with the rules of its file names and
#' the period the folder covers. It describes the server's layout as known
#' in 2026, and reads the name of every DBC file under
#' \file{/dissemin/publicos/} in the agency's listing of 30 April 2026. The agency moves folders and adds systems now and then:
#' [dbc_list()] reaches any folder of the server, whatever this
#' table misses.
#' @details
#' A two-digit year is read in the hundred years that start with the first
#' year of its folder's period, and an open period ends with next year:
#' \file{RDAC0712.dbc} is December 2007 (in \file{SIHSUS/199201_200712/}),
#' \file{RDAC0801.dbc} January 2008 (in \file{SIHSUS/200801_/}),
#' \file{DOFET96.dbc} 1996 and \file{DOFET21.dbc} 2021.
#' @section Systems:
#' Each system is a group of files of one of the agency's information
#' systems, named `"SYSTEM-GROUP"` after the start of its file names:
#' \tabular{ll}{
#'   `SIM-DO` \tab deaths, by state of residence, and the nation's (ICD-9 to 1995, ICD-10 from 1996) \cr
#'   `SIM-DOFET` \tab fetal deaths, national (ICD-9 to 1995, ICD-10 from 1996) \cr
#'   `SIM-DOEXT` \tab deaths from external causes, national (ICD-9 to 1995, ICD-10 from 1996) \cr
#'   `SIM-DOINF` \tab infant deaths, national (ICD-9 to 1995, ICD-10 from 1996) \cr
#'   `SIM-DOMAT` \tab maternal deaths, national \cr
#'   `SIM-DOREXT` \tab deaths of residents of other countries, national \cr
#'   `SINASC-DN` \tab live births, by state of residence, and the nation's \cr
#'   `SINASC-DNEX` \tab live births to mothers living in other countries, national \cr
#'   `SIH-RD` \tab hospital admissions (AIH), reduced records \cr
#'   `SIH-RJ` \tab rejected hospital admissions (AIH) \cr
#'   `SIH-SP` \tab hospital admissions (AIH), services by professional \cr
#'   `SIH-ER` \tab rejected hospital admissions (AIH), errors \cr
#'   `SIA-PA` \tab outpatient production (BPA and APAC) \cr
#'   `SIA-BI` \tab outpatient production, individual records (BPA-I) \cr
#'   `SIA-AB` \tab outpatient care, bariatric surgery (APAC) \cr
#'   `SIA-ABO` \tab outpatient care, follow-up after bariatric surgery (APAC) \cr
#'   `SIA-ACF` \tab outpatient care, arteriovenous fistulas (APAC) \cr
#'   `SIA-AD` \tab outpatient care, assorted reports (APAC) \cr
#'   `SIA-AM` \tab outpatient care, medicines (APAC) \cr
#'   `SIA-AN` \tab outpatient care, nephrology (APAC) \cr
#'   `SIA-AQ` \tab outpatient care, chemotherapy (APAC) \cr
#'   `SIA-AR` \tab outpatient care, radiotherapy (APAC) \cr
#'   `SIA-ATD` \tab outpatient care, dialysis (APAC) \cr
#'   `SIA-PS` \tab outpatient care, psychosocial care (RAAS) \cr
#'   `SIA-SAD` \tab outpatient care, home care (RAAS) \cr
#'   `CNES-ST` \tab health facilities \cr
#'   `CNES-LT` \tab health facilities, beds \cr
#'   `CNES-PF` \tab health facilities, professionals \cr
#'   `CNES-EQ` \tab health facilities, equipment \cr
#'   `CNES-SR` \tab health facilities, specialised services \cr
#'   `CNES-HB` \tab health facilities, accreditations \cr
#'   `CNES-EP` \tab health facilities, teams \cr
#'   `CNES-RC` \tab health facilities, rules and contracts \cr
#'   `CNES-IN` \tab health facilities, incentives \cr
#'   `CNES-EE` \tab health facilities, teaching establishments \cr
#'   `CNES-EF` \tab health facilities, philanthropic establishments \cr
#'   `CNES-GM` \tab health facilities, management and goals \cr
#'   `CNES-DC` \tab health facilities, complementary data \cr
#'   `CIH-CR` \tab hospital communications (CIH), admissions outside SUS payment \cr
#'   `CIHA-CIHA` \tab hospital communications (CIHA), admissions outside SUS payment \cr
#'   `SISCOLO-CC` \tab cervical cancer screening, cytology exams \cr
#'   `SISCOLO-HC` \tab cervical cancer screening, histology exams \cr
#'   `SISMAMA-CM` \tab breast cancer screening, cytology exams \cr
#'   `SISMAMA-HM` \tab breast cancer screening, histology exams \cr
#'   `SISPRENATAL-PN` \tab prenatal care follow-up \cr
#'   `PCE-PCE` \tab schistosomiasis control programme, by state and the nation's \cr
#'   `RESP-RESP` \tab public health events: microcephaly, by state and the nation's \cr
#'   `PAINEL_ONCOLOGIA-PO` \tab oncology panel: cancer diagnoses and first treatments, national \cr
#'   `SINAN-ACBI` \tab notifications of work accidents with biological material \cr
#'   `SINAN-ACGR` \tab notifications of serious work accidents \cr
#'   `SINAN-AIDA` \tab notifications of AIDS in adults \cr
#'   `SINAN-AIDC` \tab notifications of AIDS in children \cr
#'   `SINAN-ANIM` \tab notifications of accidents with venomous animals \cr
#'   `SINAN-ANTR` \tab notifications of anti-rabies care \cr
#'   `SINAN-BOTU` \tab notifications of botulism \cr
#'   `SINAN-CANC` \tab notifications of work-related cancer \cr
#'   `SINAN-CHAG` \tab notifications of acute Chagas disease \cr
#'   `SINAN-CHIK` \tab notifications of chikungunya \cr
#'   `SINAN-COLE` \tab notifications of cholera \cr
#'   `SINAN-COQU` \tab notifications of whooping cough \cr
#'   `SINAN-DENG` \tab notifications of dengue \cr
#'   `SINAN-DERM` \tab notifications of work-related dermatoses \cr
#'   `SINAN-DIFT` \tab notifications of diphtheria \cr
#'   `SINAN-ESPO` \tab notifications of sporotrichosis \cr
#'   `SINAN-ESQU` \tab notifications of schistosomiasis \cr
#'   `SINAN-EXAN` \tab notifications of exanthematous diseases (measles, rubella) \cr
#'   `SINAN-FMAC` \tab notifications of spotted fever \cr
#'   `SINAN-FTIF` \tab notifications of typhoid fever \cr
#'   `SINAN-HANS` \tab notifications of leprosy \cr
#'   `SINAN-HANT` \tab notifications of hantavirus infection \cr
#'   `SINAN-HEPA` \tab notifications of viral hepatitis \cr
#'   `SINAN-HIVA` \tab notifications of HIV infection in adults \cr
#'   `SINAN-HIVC` \tab notifications of HIV infection in children \cr
#'   `SINAN-HIVE` \tab notifications of children exposed to HIV \cr
#'   `SINAN-HIVG` \tab notifications of HIV infection in pregnant women \cr
#'   `SINAN-IEXO` \tab notifications of exogenous poisoning \cr
#'   `SINAN-LEIV` \tab notifications of visceral leishmaniasis \cr
#'   `SINAN-LEPT` \tab notifications of leptospirosis \cr
#'   `SINAN-LERD` \tab notifications of repetitive strain injuries \cr
#'   `SINAN-LTAN` \tab notifications of cutaneous leishmaniasis \cr
#'   `SINAN-MALA` \tab notifications of malaria \cr
#'   `SINAN-MENI` \tab notifications of meningitis \cr
#'   `SINAN-MENT` \tab notifications of work-related mental disorders \cr
#'   `SINAN-NTRA` \tab notifications of trachoma, notifications \cr
#'   `SINAN-PAIR` \tab notifications of noise-induced hearing loss \cr
#'   `SINAN-PEST` \tab notifications of plague \cr
#'   `SINAN-PFAN` \tab notifications of acute flaccid paralysis \cr
#'   `SINAN-PNEU` \tab notifications of pneumoconioses \cr
#'   `SINAN-RAIV` \tab notifications of human rabies \cr
#'   `SINAN-ROTA` \tab notifications of rotavirus \cr
#'   `SINAN-SDTA` \tab notifications of outbreaks of foodborne disease \cr
#'   `SINAN-SIFA` \tab notifications of acquired syphilis \cr
#'   `SINAN-SIFC` \tab notifications of congenital syphilis \cr
#'   `SINAN-SIFG` \tab notifications of syphilis in pregnancy \cr
#'   `SINAN-SRC` \tab notifications of congenital rubella syndrome \cr
#'   `SINAN-TETA` \tab notifications of accidental tetanus \cr
#'   `SINAN-TETN` \tab notifications of neonatal tetanus \cr
#'   `SINAN-TOXC` \tab notifications of congenital toxoplasmosis \cr
#'   `SINAN-TOXG` \tab notifications of toxoplasmosis in pregnancy \cr
#'   `SINAN-TRAC` \tab notifications of trachoma, surveys \cr
#'   `SINAN-TUBE` \tab notifications of tuberculosis \cr
#'   `SINAN-VARC` \tab notifications of chickenpox \cr
#'   `SINAN-VIOL` \tab notifications of interpersonal and self-inflicted violence \cr
#'   `SINAN-ZIKA` \tab notifications of Zika virus disease \cr
#' }
#' A folder may hold several systems (\file{SIM/CID10/DOFET/} holds the
#' national extracts of fetal, external, infant and maternal deaths and of
#' the deaths of residents of other countries); `datasus_files()` keeps
#' the files of the system asked for. National files have the state
#' `"BR"`, whether their folder holds only them
#' (\file{DOFET96.dbc}) or the states' files too (\file{DOBR2000.dbc},
#' \file{DNBR2015.dbc}, \file{DORBR79.dbc}).
#' @return
#' A data frame with the columns:
#' \item{system}{`"SYSTEM-GROUP"`, for example `"SIH-RD"`.}
#' \item{folder}{the folder under the root that holds \file{SIM/},
#'   \file{SIHSUS/} and the rest, ending in \code{/}.}
#' \item{prefix}{the start of the file names, for example `"RD"`.}
#' \item{area}{what follows the prefix: `"UF"` a state's code,
#'   `"BR"` the nation's, `"UF|BR"` either, or `""` nothing
#'   (a national file).}
#' \item{year_digits}{`2` or `4`, the digits of the year.}
#' \item{month}{`TRUE` where two digits of the month follow the year.}
#' \item{part}{`TRUE` where a letter may follow, the part of a file
#'   split in several.}
#' \item{from, to}{the period the folder covers, `"YYYY"` or
#'   `"YYYY-MM"`; an empty `to` is open.}
#' \item{role}{`"main"`; `"alternative"`, a folder that holds the
#'   same period where the one before it is not on the server; or
#'   `"extra"`, a folder listed too where it is there, such as the
#'   preliminary years.}
#' \item{what}{what the files hold.}
#' \item{preliminary}{`TRUE` for a folder of preliminary years (named
#'   \file{PRELIM}), whose files the agency revises until it moves them to
#'   the folder of final ones.}
#' @seealso
#' [datasus_files()], [dbc_list()].
#' @export
#' @examples
#' systems <- datasus_systems()
#' unique(systems$system)
#' systems[systems$system == "SIH-RD", c("folder", "from", "to")]
datasus_systems <- function() {
  mark_call()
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
