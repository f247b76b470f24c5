# read-types.dbf with bad values in the logical field VIVO (the last byte of
# each 52-byte record, behind the 225-byte header), the seventh record
# deleted: four bad values among the records kept, two of them in the
# first two.
bad_logical_dbf <- function(env = parent.frame()) {
  path <- test_path("fixtures", "read-types.dbf")
  bytes <- readBin(path, "raw", file.size(path))
  bytes[225L + 52L * (0:7) + 52L] <- charToRaw("XX XTtXX")
  bytes[225L + 52L * 6L + 1L] <- charToRaw("*")
  dbf <- withr::local_tempfile(fileext = ".dbf", .local_envir = env)
  writeBin(bytes, dbf)
  dbf
}
