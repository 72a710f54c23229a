# File systems that fail under a writer: a tiny tmpfs filled almost to the
# brim, mounted for one test (root only), and the checks every failed run
# must pass.

# A directory on a tmpfs of 64 KiB with `free` bytes (whole pages) left,
# unmounted when the calling test ends; the test is skipped where it cannot
# be mounted (not root, no tmpfs).
smallDisk <- function(free = 4096, envir = parent.frame()) {
  testthat::skip_on_os(c("windows", "mac", "solaris"))
  testthat::skip_if_not(identical(unname(Sys.info()["effective_user"]), "root"),
                        "mounting a tmpfs needs root")
  dir <- tempfile("disk-")
  dir.create(dir)
  withr::defer(unlink(dir, recursive = TRUE), envir = envir)
  mounted <- system2("mount", c("-t", "tmpfs", "-o", "size=64k", "tmpfs", dir),
                     stdout = FALSE, stderr = FALSE) == 0
  testthat::skip_if_not(mounted, "cannot mount a tmpfs")
  withr::defer(system2("umount", c("-l", dir), stdout = FALSE, stderr = FALSE),
               envir = envir)
  writeBin(raw(65536 - free), file.path(dir, "filler"))
  dir
}

# Remounts a smallDisk() read-only (no file on it may be open for writing).
readOnlyDisk <- function(dir) {
  status <- system2("mount", c("-o", "remount,ro", dir), stdout = FALSE, stderr = FALSE)
  testthat::skip_if_not(status == 0, "cannot remount the tmpfs read-only")
  dir
}

# A command (runQuietly()) that failed cleanly: `status`, one line on
# standard error matching `message`, and in `dir` nothing but `left`.
expectCleanFailure <- function(r, status, message, dir, left = "filler", info = NULL) {
  expectCommandFailure(r, status, message, info = info)
  expect_setequal(list.files(dir, all.files = TRUE, no.. = TRUE, recursive = TRUE), left)
}
