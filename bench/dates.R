# The agency's dates read as dates: each real DBC file of ../shared/datasus
# read with col_types = "datasus", and for each column that the catalogue
# makes a date, its class, the dates read, the values that were no dates
# (the warning's count and a few of them) and the range.  Then what the
# conversion costs: read_dbc(col_types = "datasus") against read_dbc() of
# the same file, in one process, rounds alternating which goes first, the
# median and range of the per-round ratios.  Not a test: it asserts
# nothing.  The machine may be shared: quote medians with `uptime`.
#
# Run from the package root, with the package installed where R_LIBS points:
#   R_LIBS=/tmp/lib Rscript bench/dates.R [folder] [rounds]
library(veltrano.mirok)
args <- commandArgs(trailingOnly = TRUE)
folder <- if (length(args) >= 1) args[1] else file.path("..", "shared", "datasus")
rounds <- if (length(args) >= 2) as.integer(args[2]) else 5L
files <- list.files(folder, pattern = "\\.dbc$", full.names = TRUE, ignore.case = TRUE)
if (length(files) == 0L) stop("no DBC files in ", folder)

read_warned <- function(file) {
  warned <- list()
  table <- withCallingHandlers(read_dbc(file, col_types = "datasus"), warning = function(w) {
    if (inherits(w, "veltrano.mirok_warning_col_types")) warned[[w$column]] <<- w
    invokeRestart("muffleWarning")
  })
  list(table = table, warned = warned)
}

cat("The dates of each file, read with col_types = \"datasus\"\n")
for (file in files) {
  got <- read_warned(file)
  plain <- suppressWarnings(read_dbc(file))
  dated <- names(got$table)[vapply(got$table, inherits, NA, "Date") &
                              !vapply(plain, inherits, NA, "Date")]
  cat(sprintf("%s: %d rows, %d columns made dates\n", basename(file), nrow(got$table),
              length(dated)))
  for (column in dated) {
    x <- got$table[[column]]
    w <- got$warned[[column]]
    cat(sprintf("  %-11s %-5s %7d dates, %5.0f no dates%s, %s to %s\n", column, class(x)[1L],
                sum(!is.na(x)), if (is.null(w)) 0 else w$values,
                if (is.null(w)) "" else paste0(" (", paste0("\"", w$examples, "\"", collapse = " "), ")"),
                format(min(x, na.rm = TRUE)), format(max(x, na.rm = TRUE))))
  }
}

cat(sprintf("\nread_dbc(col_types = \"datasus\") / read_dbc(), %d rounds alternating\n", rounds))
timed <- function(expr) system.time(suppressWarnings(expr))[["elapsed"]]
big <- files[order(-file.size(files))][seq_len(min(3L, length(files)))]
for (file in big) {
  ratios <- vapply(seq_len(rounds), function(r) {
    if (r %% 2L) {
      a <- timed(read_dbc(file, col_types = "datasus"))
      b <- timed(read_dbc(file))
    } else {
      b <- timed(read_dbc(file))
      a <- timed(read_dbc(file, col_types = "datasus"))
    }
    a / b
  }, 0)
  cat(sprintf("  %-14s median %.3f (range %.3f-%.3f)\n", basename(file), stats::median(ratios),
              min(ratios), max(ratios)))
}
cat("load:", system("uptime", intern = TRUE), "\n")
