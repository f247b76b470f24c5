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
# The folders default to ../shared/datasus and ../shared/datasus-tabwin/SIH.
library(veltrano.mirok)
args <- commandArgs(trailingOnly = TRUE)
data <- if (length(args) >= 1) args[1] else file.path("..", "shared", "datasus")
package <- if (length(args) >= 2) args[2] else file.path("..", "shared", "datasus-tabwin", "SIH")
rounds <- if (length(args) >= 3) as.integer(args[3]) else 5L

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

cat(sprintf("%d files (%d RD), %d labels, %d rounds a run\n", length(files), sum(rd),
            length(labels), rounds))
plain()
with_kept()
for (run in 1:3) {
  ratios <- matrix(0, rounds, 2L)
  for (r in seq_len(rounds)) {
    order <- if (r %% 2L) 1:3 else 3:1
    times <- numeric(3)
    for (k in order) times[k] <- seconds(list(plain, with_kept, with_fresh)[[k]])
    ratios[r, ] <- times[2:3] / times[1L]
  }
  load <- sub(".*load average: ", "", system("uptime", intern = TRUE))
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
