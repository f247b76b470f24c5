# Conversion of one DBC file into a DBF file: what kind of file the input
# is, the native routine run into a temporary file beside the output, and
# its messages put in words that say what happened to which file.

# What kind of file `path` is, from its size and a few of its bytes: a DBC
# file, a plain DBF file, or else an error naming the file.  `path` must be
# a regular file (see check_input_paths()).  Returns a list: `type` ("dbc" or
# "dbf"), `size`, and from the 32-byte start of the header `records`,
# `header_length` and `record_length`.
sniff_input <- function(path) {
  size <- file.size(path)
  con <- file(path, "rb")
  on.exit(close(con))
  start <- readBin(con, "raw", 32L)
  refuse_other_kinds(path, start, size)
  if (size < 32) {
    fail(path, paste("is not a DBC file: it has %.0f bytes, too few for the 32-byte",
                            "start of a dBASE header"), size)
  }
  # Little-endian counts: records at offset 4, header and record lengths at
  # offsets 8 and 10.
  header_length <- sum(as.integer(start[9:10]) * c(1L, 256L))
  records <- sum(as.integer(start[5:8]) * 256^(0:3))
  record_length <- sum(as.integer(start[11:12]) * c(1L, 256L))
  if (header_length < 32L) {
    fail(path, paste("is not a DBC file: its header length, %d bytes, cannot hold the",
                            "32-byte start of a dBASE header"), header_length)
  }
  info <- list(type = "dbc", size = size, records = records,
               header_length = header_length, record_length = record_length)
  # A plain DBF: header and records fill the file, give or take one 0x1A
  # end mark, and the first record starts with its deletion flag.
  expected <- header_length + records * record_length
  if (size == expected || size == expected + 1) {
    seek(con, header_length)
    behind <- readBin(con, "raw", 1L)
    if (size == expected + 1) {
      seek(con, expected)
      end <- readBin(con, "raw", 1L)
    } else {
      end <- as.raw(0x1a)
    }
    flagged <- length(behind) == 1L && behind %in% as.raw(c(0x20, 0x2a))
    if (end == as.raw(0x1a) && (records == 0 || flagged)) {
      info$type <- "dbf"
      return(info)
    }
  }
  # A DBC: four bytes behind the header, the compressed stream opens with
  # its literal mode (0 or 1) and its dictionary size (4, 5 or 6).
  if (size < header_length + 6) {
    # Either a download cut short very early or some other file whose bytes
    # 8 and 9 happen to spell a long header: nothing here tells which.
    where <- if (size < header_length) "inside the %d-byte header it declares"
             else "with no data behind its %d-byte header"
    fail(path, paste0("ends after %.0f bytes, ", where, ": it is a cut download",
                             " (download it again) or not a DBC file at all"),
                size, header_length)
  }
  seek(con, header_length + 4)
  stream <- readBin(con, "raw", 2L)
  if (stream[1] > as.raw(1) || !stream[2] %in% as.raw(4:6)) {
    fail(path, paste("is not a DBC file: no compressed data start behind its",
                            "%d-byte header, and its size does not fit a plain DBF file"),
                header_length)
  }
  info
}

# Stops, naming the file, when `path` is empty, a gzip file, a zip archive
# or a web page: files that users meet in place of a DBC file, and whose
# first bytes would make no sense read as a dBASE header.  `start` holds the
# first 32 bytes (or all, in a shorter file).
refuse_other_kinds <- function(path, start = readBin(path, "raw", 32L), size = file.size(path)) {
  if (size == 0) {
    fail(path, "is empty (0 bytes): download it again")
  }
  if (identical(start[1:2], as.raw(c(0x1f, 0x8b)))) {
    fail(path, paste("is a gzip file, a compressed download not yet unpacked:",
                            "unpack it (for example with gzip -d) and use the file inside"))
  }
  # Zip records start "PK" and a pair 3 4 (a file), 5 6 (an empty archive)
  # or 7 8 (a split archive).
  pair <- as.integer(start[3:4])
  if (identical(start[1:2], charToRaw("PK")) && pair[1] %in% c(3L, 5L, 7L) &&
      pair[2] == pair[1] + 1L) {
    fail(path, paste("is a zip archive, a compressed download not yet unpacked:",
                            "unpack it (for example with unzip()) and use the file inside"))
  }
  if (looks_like_markup(start)) {
    fail(path, paste("is a web page (HTML or XML), not a DBC file: perhaps an error",
                            "page saved in place of the data; download it again"))
  }
  invisible()
}

# An HTML or XML document starts with "<", maybe behind a UTF-8 byte order
# mark and white space.
looks_like_markup <- function(bytes) {
  if (length(bytes) >= 3L && identical(bytes[1:3], as.raw(c(0xef, 0xbb, 0xbf)))) {
    bytes <- bytes[-(1:3)]
  }
  bytes <- bytes[!bytes %in% as.raw(c(0x09, 0x0a, 0x0d, 0x20))]
  length(bytes) > 0L && bytes[1] == charToRaw("<")
}

# Decodes the DBC file `input` into the DBF file `output`, both checked
# paths.  The routine writes a temporary file in the output's folder, which
# replaces the output only once it is complete: after any failure the
# temporary file goes, and an output that existed keeps every byte it had.
# `info` is what sniff_input() found.
convert_dbc <- function(input, output, info = sniff_input(input)) {
  if (info$type == "dbf") {
    fail(input, paste("is a plain DBF file already, not a DBC file:",
                             "there is nothing to convert"))
  }
  if (is_same_file(input, output)) {
    stop(sprintf("`output` names the input file itself: %s", output), call. = FALSE)
  }
  # An output that is a symbolic link gets the new table where it points,
  # and stays a link.
  target <- if (nzchar(Sys.readlink(output))) normalizePath(output, mustWork = FALSE) else output
  temporary <- temp_beside(target)
  on.exit(unlink(temporary))
  decode_dbc(input, temporary, info, output)
  take_place(temporary, target, output)
  invisible(output)
}

# Runs the native routine: `input` decoded into the new file `temporary`,
# which a failure names as `what`.  The routine checks each of its writes
# and the last flush; the size is confirmed here too.
decode_dbc <- function(input, temporary, info, what = temporary) {
  message <- run_dbc2dbf(input, temporary)
  if (!is.null(message)) {
    stop(conversion_message(message, input, what, temporary, info), call. = FALSE)
  }
  check_decoded(temporary, info, what)
  invisible(temporary)
}

# The native routine's run: NULL, or its message when it failed.
run_dbc2dbf <- function(input, temporary) {
  tryCatch({
    .C(C_dbc2dbf, input, temporary)
    NULL
  }, error = conditionMessage)
}

# The routine's message when its input ran out before the end of the
# compressed data.  It has then written every byte decoded up to there.
ran_out <- function(message) {
  identical(sub("\n$", "", message), "Corrupted file? Blast error code: 2")
}

# The size of the decoded file `temporary`, which holds at least the header.
check_decoded <- function(temporary, info, what) {
  size <- file.size(temporary)
  if (is.na(size) || size < info$header_length) {
    stop(sprintf("could not write %s: it holds %.0f bytes, less than the %d-byte header",
                 what, if (is.na(size)) 0 else size, info$header_length), call. = FALSE)
  }
  size
}

# Gives the complete file `temporary` the name `target` (`output` as the
# user named it, for the message).  Windows refuses to replace a file that
# another program holds open.
take_place <- function(temporary, target, output = target) {
  moved <- tryCatch(file.rename(temporary, target), warning = conditionMessage)
  if (!isTRUE(moved)) {
    reason <- regmatches(moved, regexec("reason '(.*)'", moved))[[1]][2]
    stop(sprintf("could not write %s: the converted table could not take its place (%s)",
                 output, if (is.na(reason)) "the rename failed" else reason), call. = FALSE)
  }
  invisible(target)
}

# A hidden temporary file in the folder of `path`, so that renaming it to
# `path` once it is complete replaces the file in one step.
temp_beside <- function(path, ext = ".part") {
  tempfile(paste0(".", basename(path), "-"), tmpdir = dirname(path), fileext = ext)
}

# The temporary files that any process made beside each of `paths`
# (temp_beside(), output_temp()), found by name: a process that was killed
# leaves them.  Such a name is "." and the path's name, then "-" and
# tempfile()'s letters, which hold no "-", then the extension; each folder
# is listed once, however many outputs it holds.
temp_leftovers <- function(paths) {
  by_folder <- split(basename(paths), dirname(paths))
  found <- Map(function(folder, names) {
    files <- list.files(folder, pattern = "^\\..*-[^-]*\\.part$", all.files = TRUE)
    file.path(folder, files[sub("-[^-]*$", "", files) %in% paste0(".", names)])
  }, names(by_folder), by_folder)
  as.character(unlist(found, use.names = FALSE))
}

# TRUE when `output` is `input` under another name: the same path once
# links and dots are resolved or, on Unix-alikes, the same file by device
# and inode (a hard link).  A missing output is no file at all.  Two names
# of one file share its size and times, so only a rare pair that agrees on
# all of them costs the call of test(1).
is_same_file <- function(input, output) {
  if (!file.exists(output)) return(FALSE)
  if (identical(normalizePath(input), normalizePath(output))) return(TRUE)
  info <- file.info(c(input, output), extra_cols = FALSE)[c("size", "mtime", "ctime")]
  .Platform$OS.type == "unix" && all(vapply(info, function(x) identical(x[1L], x[2L]), NA)) &&
    shell_test("-ef", input, output)
}

# The routine's message about a conversion of `input` into `temporary`, in
# the words of this package, naming `output` in place of the temporary file.
conversion_message <- function(message, input, output, temporary, info) {
  message <- sub("\n$", "", message)
  parts <- function(pattern) regmatches(message, regexec(pattern, message))[[1]]
  code <- parts("^Corrupted file\\? Blast error code: (-?[0-9]+)$")
  if (length(code) == 2L) {
    return(switch(code[2],
      "2" = sprintf(paste("%s is incomplete: its compressed data stop before their end,",
                          "so it holds fewer than the %.0f records its header declares;",
                          "it is likely a cut download: download it again"),
                    input, info$records),
      "1" = sprintf("could not write %s: %s", output,
                    write_cause(probe_write(temporary, "problem writing to connection"))),
      "-1" = , "-2" = sprintf("%s is not a DBC file: no compressed data start behind its header",
                              input),
      "-3" = sprintf("%s is damaged: its compressed data are corrupt", input),
      sprintf("%s could not be converted: %s", input, message)
    ))
  }
  unused <- parts("^blast warning: ([0-9]+) unused bytes of input$")
  if (length(unused) == 2L) {
    return(sprintf(paste("%s has at least %s bytes after the end of its compressed data:",
                         "it is damaged, or two files were joined"), input, unused[2]))
  }
  file_error <- parts("^Error (\\w+) (input|output) file (.*): (.*)$")
  if (length(file_error) == 5L) {
    reason <- file_error[5]
    return(switch(file_error[3],
      input = sprintf("could not read %s: %s", input, reason),
      output = sprintf("could not write %s: %s", output, write_cause(reason))
    ))
  }
  gsub(temporary, output, message, fixed = TRUE)
}

# Runs `expr`, its warnings held back in the environment `held`, counted
# by message: a table holds those of all its slices, to give each once
# (give_warnings()), naming the file, with a count when it came more than
# once.
hold_warnings <- function(held, expr) {
  withCallingHandlers(expr, warning = function(w) {
    message <- trimws(conditionMessage(w))
    i <- match(message, held$messages)
    if (is.na(i)) {
      held$messages <- c(held$messages, message)
      held$counts <- c(held$counts, 1L)
    } else {
      held$counts[i] <- held$counts[i] + 1L
    }
    invokeRestart("muffleWarning")
  })
}

# The warnings `held`, each message once, and no more of them after.
give_warnings <- function(held, file) {
  messages <- held$messages
  counts <- held$counts
  held$messages <- held$counts <- NULL
  for (i in seq_along(messages)) {
    warning(sprintf("%s: %s%s", file, messages[i],
                    if (counts[i] > 1L) sprintf(" (%d times)", counts[i]) else ""),
            call. = FALSE)
  }
}
