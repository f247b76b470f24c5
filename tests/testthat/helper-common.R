# Helpers shared by every test file.

# The path of a committed fixture (tools/ makes them).
fixture <- function(name) test_path("fixtures", name)

# A file's bytes, all of them.
file_bytes <- function(path) readBin(path, "raw", file.size(path))

# What a folder holds, hidden names included, so that a temporary file left
# behind shows.
listing <- function(dir) sort(list.files(dir, all.files = TRUE, no.. = TRUE))

# Runs `expr`, expects an error (of `class`, when given), and checks its
# message byte for byte.
expect_error_message <- function(expr, message, class = NULL) {
  err <- expect_error(expr, class = class)
  if (!is.null(err)) expect_identical(conditionMessage(err), message)
  invisible(err)
}
