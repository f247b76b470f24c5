# Every file the R code writes goes through here.
#
# R's connections only warn when a write fails (writeBin() says "problem
# writing to connection", close() "Problem closing connection"), and flush() says nothing at all, so
# a full disk would pass as a short file.  A writer turns any such warning
# into an error at once, naming the file and the cause in words; it counts
# the bytes it hands over and, once the file is closed, confirms that the
# file holds them all before anyone may give it its final name.
#
#   w <- writer_open(path)        "wb"; "r+b" to patch a file in place
#   writer_write(w, bytes)        appends raw bytes (a raw vector, or a list
#                                 of them written one after another)
#   writer_patch(w, at, bytes)    overwrites bytes already written at `at`
#   writer_close(w)               closes and checks the size
#   writer_abandon(w)             closes without checks, on the way out of
#                                 a failure; the caller removes the file
#
# `what` in writer_open() is how a failure names the file, by default its
# path.

writer_open <- function(path, mode = "wb", what = path) {
  w <- new.env(parent = emptyenv())
  w$path <- path
  w$what <- what
  w$size <- if (mode == "wb") 0 else file.size(path)
  w$con <- checked_write(w, file(path, mode, raw = TRUE))
  # Where the next byte goes: patches one after another need no seeks.
  w$at <- if (mode == "wb") 0 else NA
  w
}

writer_write <- function(w, bytes) {
  checked_write(w, {
    if (!identical(w$at, w$size)) seek(w$con, w$size, rw = "write")
    write_bytes(bytes, w$con)
  })
  w$size <- w$size + byte_count(bytes)
  w$at <- w$size
  invisible(w)
}

writer_patch <- function(w, at, bytes) {
  n <- byte_count(bytes)
  if (at + n > w$size) abort("internal", "a patch must lie within what is written")
  checked_write(w, {
    if (!identical(w$at, at)) seek(w$con, at, rw = "write")
    write_bytes(bytes, w$con)
  })
  w$at <- at + n
  invisible(w)
}

write_bytes <- function(bytes, con) {
  if (is.list(bytes)) for (b in bytes) writeBin(b, con) else writeBin(bytes, con)
}

byte_count <- function(bytes) if (is.list(bytes)) sum(lengths(bytes)) else length(bytes)

writer_close <- function(w) {
  con <- w$con
  w$con <- NULL
  checked_write(w, close(con))
  size <- file.size(w$path)
  if (is.na(size) || size != w$size) {
    # Bytes lost without a word, as a flush that fails when R seeks does:
    # a write of one more byte tells why, where the system still refuses.
    cause <- probe_write(w$path, "")
    if (nzchar(cause)) write_failed(w, cause)
    raise(write_error(w$what, sprintf("it holds %.0f bytes of the %.0f written",
                                     if (is.na(size)) 0 else size, w$size), w$path))
  }
  invisible(w)
}

writer_abandon <- function(w) {
  if (!is.null(w$con)) try(suppressWarnings(close(w$con)), silent = TRUE)
  w$con <- NULL
  invisible(w)
}

# Runs `expr`, a step of writing `w`; a warning of the connection's or an
# error stops it, with the cause in words.  A warning is held until the
# step is over, so that R's own work on the connection (a close frees it)
# is never cut short.  Only the connection's own calls speak for it (its
# warnings are raised by them, connection_calls): any other warning passes
# on as it came.  R warns, for one, when it fetches again a function whose
# first fetch an interrupt cut short (a daemon's task cancelled, then its
# next task); the functions that the connection's calls fetch within
# themselves are fetched before the step, where such a warning is not
# taken for the connection's.
checked_write <- function(w, expr) {
  for (f in connection_helpers) get(f, envir = baseenv())
  warned <- NULL
  value <- withCallingHandlers(expr,
    warning = function(cond) {
      call <- conditionCall(cond)
      if (!is.call(call) || !is.name(call[[1L]]) ||
          !as.character(call[[1L]]) %in% connection_calls) return()
      if (is.null(warned)) warned <<- conditionMessage(cond)
      invokeRestart("muffleWarning")
    },
    error = function(cond) write_failed(w, conditionMessage(cond)))
  if (!is.null(warned)) write_failed(w, warned)
  value
}

# The calls whose warnings are a connection's (close() and seek() speak
# through their methods), and the base functions that they call.
connection_calls <- c("file", "writeBin", "seek.connection", "close.connection")
connection_helpers <- c("mode", "is.vector", "%in%", "pmatch")

write_failed <- function(w, message) {
  # A failed write often says nothing of why; a write of one more byte
  # through a connection of its own, closed at once, has its cause in the
  # close's message (a failed close had it already, and its probe finds it
  # again).  The caller abandons the writer and removes the file.
  raise(write_error(w$what, write_cause(probe_write(w$path, message)), w$path))
}

# Appends one byte to `path` and closes it: the message of a failure, or
# `message` when the write goes through.
probe_write <- function(path, message) {
  seen <- message
  try(withCallingHandlers(local({
    con <- file(path, "ab", raw = TRUE)
    on.exit(close(con))
    writeBin(as.raw(0), con)
  }), warning = function(cond) {
    seen <<- conditionMessage(cond)
    invokeRestart("muffleWarning")
  }), silent = TRUE)
  seen
}

# The system's words for a failed write, as a user reads them.
write_cause <- function(message) {
  reason <- trimws(sub(".*:", "", message))
  known <- c("No space left on device" = "the disk is full",
             "Disk quota exceeded" = "the disk quota is used up",
             "File too large" = "the file is larger than its file system allows",
             "Input/output error" = "the disk reported an input/output error",
             "Read-only file system" = "the file system is read-only",
             "Permission denied" = "permission was denied",
             # R's own words for a write that failed without a reason
             "problem writing to connection" = "the system refused the write")
  if (reason %in% names(known)) return(known[[reason]])
  if (!nzchar(reason)) return("the system refused the write")
  reason
}

# Copies `size` bytes from byte `from` of the file `path` to the writer `w`,
# a few megabytes at a time.
copy_bytes <- function(path, from, size, w) {
  if (size <= 0) return(invisible())
  con <- file(path, "rb")
  on.exit(close(con))
  seek(con, from)
  block <- 2^23
  while (size > 0) {
    n <- min(block, size)
    writer_write(w, readBin(con, "raw", n))
    size <- size - n
  }
}
