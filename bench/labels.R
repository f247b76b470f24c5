# Times read_dbc() of the real DBC files with labels, ten variables of the
# agency's RD2008.DEF on the RD files (SIH admissions), against the same
# reads without labels, in one process, rounds alternating which goes
# first, and prints the median and range of the per-round ratios, three
# runs of `rounds` rounds each, with the load average.  Each round reads
# every file of the folder once each way, and labels them two ways: from a
# package read once before the rounds, whose conversions are kept in it
# after the first use, as a session that reads many files uses one; and
# from a package read afresh in the round, so that its conversions (the
# 5,598 municipalities, the 5,257 hospitals) are read inside the time, once
# a round.  Then the SIM files (DO*) with three variables of one's own
# (tabwin_variable()) on CODMUNRES, by the SIH package's conversions of
# municipalities to health regions, macro-regions and names, against the
# same reads without labels, the package kept, the same way.  Not a test:
# it asserts nothing.
#
# Run from the package root, with the package installed where R_LIBS
# points:
#   R_LIBS=/tmp/lib Rscript bench/labels.R [data folder] [tabwin folder] [rounds]
# The folders default to ../shared/datasus and ../shared/datasus-tabwin/SIH
# ("-" for the default).  With two library folders, LIB_A:LIB_B, the same
# reads of the package installed in each are timed against each other:
# each round runs a fresh process for each library, the order alternating,
# each timing every read three times after a round of warming up (the
# median of the three), and the ratios B / A of the three reads (no
# labels, package kept, package read in the round) are printed, median
# and range, three runs:
#   Rscript bench/labels.R - - [rounds] LIB_A:LIB_B
args <- commandArgs(trailingOnly = TRUE)
given <- function(k) length(args) >= k && args[k] != "-"
data <- if (given(1)) args[1] else file.path("..", "shared", "datasus")
package <- if (given(2)) args[2] else file.path("..", "shared", "datasus-tabwin", "SIH")
rounds <- if (given(3)) as.integer(args[3]) else 5L
libs <- if (given(4)) args[4]

load_average <- function() sub(".*load average: ", "", system("uptime", intern = TRUE))
if (!is.null(libs) && libs != "--once") {
  libs <- strsplit(libs, ":", fixed = TRUE)[[1]]
  once <- function(lib) {
    said <- system2(file.path(R.home("bin"), "Rscript"),
                    c("bench/labels.R", shQuote(data), shQuote(package), "1", "--once"),
                    stdout = TRUE, env = paste0("R_LIBS=", shQuote(lib)))
    as.numeric(strsplit(trimws(tail(said, 1L)), " ")[[1]])
  }
  cat(sprintf("B = %s against A = %s, %d rounds a run\n", libs[2], libs[1], rounds))
  for (run in 1:3) {
    ratios <- matrix(0, rounds, 3L)
    for (r in seq_len(rounds)) {
      times <- list()
      for (lib in if (r %% 2L) libs else rev(libs)) times[[lib]] <- once(lib)
      ratios[r, ] <- times[[libs[2]]] / times[[libs[1]]]
    }
    span <- function(j) sprintf("median %.3f (range %.3f-%.3f)", stats::median(ratios[, j]),
                                min(ratios[, j]), max(ratios[, j]))
    cat(sprintf("run %d: B / A, no labels: %s; package kept: %s; package read in the round: %s; load %s\n",
                run, span(1), span(2), span(3), load_average()))
  }
  quit(save = "no")
}
library(veltrano.mirok)

files <- list.files(data, "\\.dbc$", full.names = TRUE, ignore.case = TRUE)
rd <- grepl("^RD", basename(files), ignore.case = TRUE)
labels <- c(sexo = "Sexo", faixa = "Faixa etária (5)", municipio = "Município de Residência",
            mes = "Mês de internação", permanencia = "Dias permanência",
            carater = "Caráter atendimento", capitulo = "Diagnóstico CID10 (capítulo)",
            hospital = "Hospital BR (CNES)", grupo = "Grupo de Procedimentos",
            competencia = "Ano/Mês processamento")

plain <- function() for (f in files) read_dbc(f)
labelled <- function(asked) {
  for (i in seq_along(files)) {
    if (rd[i]) suppressWarnings(read_dbc(files[i], labels = asked)) else read_dbc(files[i])
  }
}
kept <- tabwin_labels(read_tabwin(package), labels)
with_kept <- function() labelled(kept)
with_fresh <- function() labelled(tabwin_labels(read_tabwin(package), labels))
seconds <- function(f) {
  gc(FALSE)
  unname(system.time(f())["elapsed"])
}

plain()
with_kept()
if (identical(libs, "--once")) {
  # Each three times, the median, for the comparison of two libraries.
  cat(vapply(list(plain, with_kept, with_fresh), function(f) {
    stats::median(replicate(3L, seconds(f)))
  }, 0), "\n")
  quit(save = "no")
}
cat(sprintf("%d files (%d RD), %d labels, %d rounds a run\n", length(files), sum(rd),
            length(labels), rounds))
for (run in 1:3) {
  ratios <- matrix(0, rounds, 2L)
  for (r in seq_len(rounds)) {
    order <- if (r %% 2L) 1:3 else 3:1
    times <- numeric(3)
    for (k in order) times[k] <- seconds(list(plain, with_kept, with_fresh)[[k]])
    ratios[r, ] <- times[2:3] / times[1L]
  }
  load <- load_average()
  cat(sprintf(paste("run %d: labels / none, package kept: median %.3f (range %.3f-%.3f);",
                    "package read in the round: median %.3f (range %.3f-%.3f);",
                    "none %.2f s a round; load %s\n"),
              run, stats::median(ratios[, 1]), min(ratios[, 1]), max(ratios[, 1]),
              stats::median(ratios[, 2]), min(ratios[, 2]), max(ratios[, 2]), times[1L], load))
}

# The SIM files with variables of one's own: no definition describes them.
sim <- files[grepl("^DO", basename(files), ignore.case = TRUE)]
places <- tabwin_labels(read_tabwin(package), list(
  regiao = tabwin_variable("CODMUNRES", "CNV/br_regsaud.cnv"),
  macro = tabwin_variable("CODMUNRES", "CNV/br_macsaud.cnv"),
  municipio = tabwin_variable("CODMUNRES", "CNV/br_municip.cnv")))
sim_plain <- function() for (f in sim) read_dbc(f)
sim_labelled <- function() for (f in sim) suppressWarnings(read_dbc(f, labels = places))
cat(sprintf("%d SIM files (%s), 3 variables of one's own, %d rounds a run\n", length(sim),
            paste(basename(sim), collapse = ", "), rounds))
sim_plain()
sim_labelled()
for (run in 1:3) {
  ratios <- numeric(rounds)
  for (r in seq_len(rounds)) {
    order <- if (r %% 2L) 1:2 else 2:1
    times <- numeric(2)
    for (k in order) times[k] <- seconds(list(sim_plain, sim_labelled)[[k]])
    ratios[r] <- times[2L] / times[1L]
  }
  load <- sub(".*load average: ", "", system("uptime", intern = TRUE))
  cat(sprintf("run %d: SIM, own labels / none, package kept: median %.3f (range %.3f-%.3f); none %.2f s a round; load %s\n",
              run, stats::median(ratios), min(ratios), max(ratios), times[1L], load))
}
