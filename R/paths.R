# Checks of the file-path arguments of the exported functions.  Each returns
# the paths with a leading ~ expanded, or stops with a message that names
# the argument.  Nothing here opens a file: a pipe with no writer would block
# the session, so the kind of each file comes from its metadata alone.

# Files to read: each must exist and be a regular file.
check_input_paths <- function(x, arg = "file", single = FALSE) {
  x <- check_paths(x, arg, single)
  info <- file.info(x, extra_cols = FALSE)
  refuse_paths(x, is.na(info$isdir), arg,
               "names a file that does not exist", "names files that do not exist")
  refuse_other_files(x, info, arg)
  refuse_paths(x, file.access(x, 4L) != 0L, arg,
               "names a file that cannot be read", "names files that cannot be read")
  x
}

# What stands at each of the paths `x` in place of a file to read: NA for
# a regular file that can be read, else "missing", "folder", "other" (a
# pipe, socket or device) or "unreadable".  For a caller that reports each
# path rather than refusing the call.
input_troubles <- function(x) {
  info <- file.info(x, extra_cols = FALSE)
  trouble <- rep(NA_character_, length(x))
  trouble[is.na(info$isdir)] <- "missing"
  trouble[info$isdir %in% TRUE] <- "folder"
  left <- is.na(trouble)
  trouble[left][!is_regular_file(x[left], info[left, , drop = FALSE])] <- "other"
  left <- is.na(trouble)
  trouble[left][file.access(x[left], 4L) != 0L] <- "unreadable"
  trouble
}

# Files to write: each may exist, as a regular file that will be replaced,
# and its folder must exist.
check_output_paths <- function(x, arg = "output") {
  x <- check_paths(x, arg, single = FALSE)
  info <- file.info(x, extra_cols = FALSE)
  exists <- !is.na(info$isdir)
  refuse_other_files(x[exists], info[exists, , drop = FALSE], arg)
  refuse_paths(x, !dir.exists(dirname(x)), arg,
               "names a file in a folder that does not exist",
               "names files in folders that do not exist")
  x
}

# Stops when any of the existing entries `x` is a directory, or anything
# else but a regular file.
refuse_other_files <- function(x, info, arg) {
  refuse_paths(x, info$isdir, arg,
               "names a directory, not a file", "names directories, not files")
  refuse_paths(x, !is_regular_file(x, info), arg,
               "names something that is not a regular file (a pipe, socket or device)",
               "names things that are not regular files (pipes, sockets or devices)")
}

# Stops when any of `bad` holds, listing the paths at fault.
refuse_paths <- function(x, bad, arg, one, several) {
  bad <- x[!is.na(bad) & bad]
  if (length(bad) == 0L) return(invisible())
  abort_argument(arg, sprintf("`%s` %s: %s", arg, if (length(bad) == 1L) one else several,
               paste(bad, collapse = ", ")))
}

# file.info() says nothing of the kind of a file beyond "directory or not".
# Pipes, sockets and devices all report a size of 0, so only the empty
# entries need a closer look, which test(1) gives on Unix-alikes.  Windows
# keeps no such entries among files.
is_regular_file <- function(x, info = file.info(x, extra_cols = FALSE)) {
  regular <- !is.na(info$isdir) & !info$isdir
  if (.Platform$OS.type != "unix") return(regular)
  look <- which(regular & info$size == 0)
  for (i in look) regular[i] <- shell_test("-f", x[i])
  regular
}

# TRUE when test(1) succeeds: `test op a` or `test a op b`.  It reads only
# the metadata of the files it names.
shell_test <- function(op, a, b = NULL) {
  args <- if (is.null(b)) c(op, shQuote(a)) else c(shQuote(a), op, shQuote(b))
  identical(suppressWarnings(system2("test", args, stdout = FALSE, stderr = FALSE)), 0L)
}

# The paths `x` with links and dots resolved; a file yet to be written has
# its folder resolved.
real_path <- function(x) {
  ifelse(file.exists(x), normalizePath(x, mustWork = FALSE),
         file.path(normalizePath(dirname(x)), basename(x)))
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

# The output paths: given one for each input, or made from the inputs'
# names with the extension .parquet, beside them or in one folder.  A path
# given that is no folder must name a Parquet file (.parquet, .parq or
# .pq): a mistyped folder is refused, not written as a file.
parquet_outputs <- function(input, output) {
  if (is.null(output)) {
    output <- parquet_name(input)
  } else if (is.character(output) && length(output) == 1L && !is.na(output) &&
             dir.exists(output)) {
    output <- file.path(path.expand(output), parquet_name(basename(input)))
  } else if (is.character(output) && length(output) != length(input)) {
    abort_argument("output", sprintf(paste("`output` must be NULL, one existing folder, or one path",
                       "for each input: %d paths for %d inputs"),
                 length(output), length(input)))
  }
  output <- check_output_paths(output, "output")
  check_pairs(input, output)
  own <- vapply(seq_along(input), function(i) is_same_file(input[i], output[i]), NA)
  if (any(own)) {
    abort_argument("output", sprintf("`output` names its own input: %s", paste(output[own], collapse = ", ")))
  }
  refuse_not_parquet(output)
  output
}

# Stops unless every path of `output` names a Parquet file.
refuse_not_parquet <- function(output) {
  not_parquet <- output[!grepl("\\.(parquet|parq|pq)$", output, ignore.case = TRUE)]
  if (length(not_parquet) == 0L) return(invisible())
  abort_argument("output", sprintf(paste("`output` is neither an existing folder nor the name of",
                                         "a Parquet file (ending in .parquet): %s; make the",
                                         "folder first (dir.create()), or end the name in",
                                         ".parquet"), paste(not_parquet, collapse = ", ")))
}

# The name of the output of the file `x`: its extension made .parquet.
parquet_name <- function(x) paste0(sub("\\.[[:alnum:]]+$", "", x), ".parquet")

# The paths `x` made absolute against this session's working folder, links
# left as they are; NA stays NA.  A daemon resolves a relative path against
# its own working folder, which may be anywhere.
absolute_path <- function(x) {
  relative <- !is.na(x) & !grepl("^(/|~|[A-Za-z]:[/\\\\]|[/\\\\]{2})", x)
  x[relative] <- file.path(getwd(), x[relative])
  x
}

# With several pairs, no output may be written twice, nor replace the input
# of another pair (its own input is refused when its turn comes).
check_pairs <- function(input, output) {
  real_in <- normalizePath(input)
  real_out <- real_path(output)
  twice <- unique(output[duplicated(real_out)])
  if (length(twice) > 0L) {
    abort_argument("output", sprintf("`output` names the same file more than once: %s",
                 paste(twice, collapse = ", ")))
  }
  other <- real_out %in% real_in & real_out != real_in
  if (any(other)) {
    abort_argument("output", sprintf("`output` names the input of another pair: %s",
                 paste(output[other], collapse = ", ")))
  }
}
