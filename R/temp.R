# Temporary files: where reads and conversions put theirs; leftovers.
#
# Temporary files.  A read puts its decoded and cut files in tempdir(), or
# the folder named by the call's option tmpdir (read_temp()); a
# conversion puts them beside its output (output_temp()), as hidden files
# that take room on the disk the data go to.  A table lists the files it
# made (its tab$temp(), R/read_table.R) and removes them when it is closed.
#
# A process killed in the middle of a conversion cannot remove its files.
# So that a later run can, and can tell them from those of a conversion
# still going on (another session, a daemon on another machine writing
# into the same folder), each conversion claims a stem, ".NAME-XXXX" beside
# the output NAME, and holds a lock on the file ".NAME-XXXX.lock" while it
# writes (claim_temps()); its files are ".NAME-XXXX.part", the Parquet file
# growing, and ".NAME-XXXX_YYYY.dbf.part", the decoded table and its
# slices.  The operating system releases the lock when the process dies,
# however it dies; remove_leftovers() takes the lock of each stem it finds
# and removes the files of those it gets.  Files of such names without a
# lock file are left alone.

# Where a read or a check puts its files: the folder `dir`, the caller's
# option tmpdir (call_options()), which must exist where the work runs;
# NULL is tempdir() there.
read_temp <- function(dir) {
  if (is.null(dir)) {
    dir <- tempdir()
  } else {
    refused <- sprintf("`options(veltrano.mirok.tmpdir)` must name an existing folder, not %s",
                       if (is.character(dir) && length(dir) == 1L) dir else describe_type(dir))
    check_string(dir, "veltrano.mirok.tmpdir", refused, empty = TRUE)
    if (!dir.exists(dir)) abort_argument("veltrano.mirok.tmpdir", refused)
  }
  list(dir = path.expand(dir), prefix = "read_dbc", ext = ".dbf",
       label = function(path, file) {
         sprintf("a temporary file in %s while reading %s", dirname(path), file)
       })
}

output_temp <- function(output, claim) {
  list(dir = dirname(output), prefix = paste0(basename(claim$stem), "_"), ext = ".dbf.part",
       label = function(path, file) output)
}

# A new temporary file's name in the place `place` (read_temp(),
# output_temp()); the table that makes one lists it (tab$temp()).
temp_path <- function(place) tempfile(place$prefix, tmpdir = place$dir, fileext = place$ext)

# A hidden temporary file in the folder of `path`, so that renaming it to
# `path` once it is complete replaces the file in one step.
temp_beside <- function(path, ext = ".part") {
  tempfile(paste0(".", basename(path), "-"), tmpdir = dirname(path), fileext = ext)
}

# A stem for the temporary files of a conversion into `output`, its lock
# file made and locked.  Where the file system cannot lock, the conversion
# goes on unlocked: its leftovers are then never taken for a dead run's.
claim_temps <- function(output) {
  stem <- tempfile(paste0(".", basename(output), "-"), tmpdir = dirname(output))
  lock <- paste0(stem, ".lock")
  held <- tryCatch(filelock::lock(lock, exclusive = TRUE, timeout = 0),
                   error = function(e) NULL)
  list(stem = stem, lock = lock, held = held)
}

release_temps <- function(claim) {
  if (is.null(claim)) return(invisible())
  unlink(paste0(claim$stem, ".part"))
  if (!is.null(claim$held)) filelock::unlock(claim$held)
  unlink(claim$lock)
  invisible()
}

# Removes the temporary files of conversions into `folders` whose process
# has died: those of every stem whose lock can be taken.  With `names`,
# only those of the outputs of those names (basenames, folder by folder).
remove_leftovers <- function(folders, names = NULL) {
  for (i in seq_along(folders)) {
    folder <- folders[i]
    # No dot after a stem's last "-": ".NAME.lock", an output's own lock
    # (R/convert_lock.R), is none, NAME ending in ".parquet".
    locks <- list.files(folder, pattern = "^\\..*-[^-.]*\\.lock$", all.files = TRUE)
    if (!is.null(names)) locks <- locks[sub("-[^-]*$", "", locks) %in% paste0(".", names[[i]])]
    if (length(locks) == 0L) next
    files <- list.files(folder, pattern = "\\.part$", all.files = TRUE)
    for (lock in locks) {
      held <- tryCatch(filelock::lock(file.path(folder, lock), exclusive = TRUE, timeout = 0),
                       error = function(e) NULL)
      if (is.null(held)) next
      stem <- sub("\\.lock$", "", lock)
      mine <- files == paste0(stem, ".part") | startsWith(files, paste0(stem, "_"))
      unlink(file.path(folder, files[mine]))
      filelock::unlock(held)
      unlink(file.path(folder, lock))
    }
  }
  invisible()
}

# Gives the complete file `temporary` the name `target` (`output` as the
# user named it, for the message).  Windows refuses to replace a file that
# another program holds open.
take_place <- function(temporary, target, output = target) {
  moved <- tryCatch(file.rename(temporary, target), warning = function(w) w)
  if (!isTRUE(moved)) {
    # file.rename() says why only in the words of its warning.
    reason <- if (inherits(moved, "warning")) {
      regmatches(conditionMessage(moved), regexec("reason '(.*)'", conditionMessage(moved)))[[1]][2]
    }
    raise(write_error(output, sprintf("the converted table could not take its place (%s)",
                                     if (length(reason) && !is.na(reason)) reason
                                     else "the rename failed")))
  }
  invisible(target)
}
