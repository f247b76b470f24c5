# A folder on a tmpfs of its own, `kb` kilobytes, unmounted when the test
# ends; the test is skipped where no tmpfs can be mounted (not root).
local_small_disk <- function(kb, env = parent.frame()) {
  skip_on_os(c("windows", "mac", "solaris"))
  dir <- withr::local_tempdir(.local_envir = env)
  mounted <- identical(suppressWarnings(system2(
    "mount", c("-t", "tmpfs", "-o", sprintf("size=%dk", kb), "tmpfs", shQuote(dir)),
    stdout = FALSE, stderr = FALSE)), 0L)
  skip_if_not(mounted, "cannot mount a tmpfs here (it takes root): the full-disk tests need one")
  withr::defer(system2("umount", shQuote(dir)), envir = env)
  dir
}
