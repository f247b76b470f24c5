# Temporary files.  A read puts its decoded and cut files in tempdir(), or
# the folder named by options(veltrano.mirok.tmpdir) (read_temp()); a
# conversion puts them beside its output (output_temp()), as hidden files
# that take room on the disk the data go to and are found by name
# (temp_leftovers()) when the process that made them dies.  A table lists
# the files it made (temp_dbf()) and removes them when it is closed.

read_temp <- function() {
  dir <- getOption("veltrano.mirok.tmpdir")
  if (is.null(dir)) {
    dir <- tempdir()
  } else if (!is.character(dir) || length(dir) != 1L || is.na(dir) || !dir.exists(dir)) {
    stop(sprintf("`options(veltrano.mirok.tmpdir)` must name an existing folder, not %s",
                 if (is.character(dir) && length(dir) == 1L) dir else describe_type(dir)),
         call. = FALSE)
  }
  list(dir = path.expand(dir), prefix = "read_dbc", ext = ".dbf",
       label = function(path, file) {
         sprintf("a temporary file in %s while reading %s", dirname(path), file)
       })
}

output_temp <- function(output) {
  list(dir = dirname(output), prefix = paste0(".", basename(output), "-"), ext = ".dbf.part",
       label = function(path, file) output)
}

# A new temporary file of the table `tab`.
temp_dbf <- function(tab) {
  path <- tempfile(tab$place$prefix, tmpdir = tab$place$dir, fileext = tab$place$ext)
  tab$temps <- c(tab$temps, path)
  path
}

# How a failed write names a temporary file of `tab`.
temp_label <- function(tab, path) tab$place$label(path, tab$file)

# Removes one temporary file made for `tab`; never the file read.
drop_temp <- function(tab, path) {
  unlink(intersect(path, tab$temps))
  tab$temps <- setdiff(tab$temps, path)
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
