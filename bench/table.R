# The mortality-like table of bench/read.R for the other benchmarks: its
# make_table() is taken from that file, so that there is one maker.
# bench_table() makes a DBF of about `megabytes` MB and its DBC, once, into
# bench/out/ (ignored by git) under the names bench/read.R gives them,
# packing it with the independent encoder:
#   g++ -O2 -o /tmp/dbc_pack tools/dbc_pack.cpp -lstorm
make_table <- local({
  maker <- Filter(function(e) {
    is.call(e) && identical(e[[1]], as.name("<-")) && identical(e[[2]], as.name("make_table"))
  }, as.list(parse(file.path("bench", "read.R"))))
  if (length(maker) != 1L) stop("bench/read.R no longer defines make_table()")
  eval(maker[[1]][[3]], globalenv())
})

bench_table <- function(megabytes, pack = "/tmp/dbc_pack") {
  out <- file.path("bench", "out")
  dir.create(out, showWarnings = FALSE)
  dbf <- file.path(out, sprintf("read30-%gMB.dbf", megabytes))
  dbc <- sub("\\.dbf$", ".dbc", dbf)
  if (!file.exists(dbc)) {
    sample_dbf <- tempfile(fileext = ".dbf")
    foreign::write.dbf(make_table(1000), sample_dbf)
    width <- veltrano.mirok::dbc_info(sample_dbf)$record_length
    unlink(sample_dbf)
    foreign::write.dbf(make_table(round(megabytes * 1e6 / width)), dbf)
    if (system2(pack, c(dbf, dbc)) != 0) stop("dbc_pack failed")
  }
  c(dbf = dbf, dbc = dbc)
}

# The same table with 1 % of its records flagged deleted, spread at random
# (seed 2), under the names bench/read.R gives it.
bench_deleted_table <- function(megabytes, pack = "/tmp/dbc_pack") {
  plain <- bench_table(megabytes, pack)
  dbf <- sub("\\.dbf$", "-deleted.dbf", plain[["dbf"]])
  dbc <- sub("\\.dbf$", ".dbc", dbf)
  if (!file.exists(dbc)) {
    bytes <- readBin(plain[["dbf"]], "raw", file.size(plain[["dbf"]]))
    info <- veltrano.mirok::dbc_info(plain[["dbf"]])
    set.seed(2)
    gone <- sort(sample.int(info$records, round(info$records / 100)))
    bytes[info$header_length + (gone - 1) * info$record_length + 1] <- charToRaw("*")
    writeBin(bytes, dbf)
    rm(bytes)
    if (system2(pack, c(dbf, dbc)) != 0) stop("dbc_pack failed")
  }
  c(dbf = dbf, dbc = dbc)
}
