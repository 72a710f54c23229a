# The study report in a real browser: Debian's chromium, headless, loads the
# page without a console message, decodes every figure and draws a page.
# Skipped where no chromium is installed (tools/install-deps.sh installs
# it); MORVANE_CHROMIUM names another binary.

chromiumBinary <- function() {
  given <- Sys.getenv("MORVANE_CHROMIUM")
  if (nzchar(given)) return(given)
  found <- Sys.which(c("chromium", "chromium-browser"))
  found <- found[nzchar(found)]
  if (length(found)) found[[1]] else ""
}

# Runs headless chromium on a file with `args`; its standard output and
# error, and the profile directory is a fresh one each time. The sandbox
# cannot run as root, and only there is it turned off. The browser starts
# without the sanitizer runtime the sanitizer check preloads into this R
# (it hangs with it): that check is of the package's code, not of chromium.
headless <- function(page, args) {
  withr::local_envvar(LD_PRELOAD = NA)
  profile <- withr::local_tempdir()
  flags <- c("--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
             "--disable-background-networking", "--disable-component-update",
             "--disable-sync", "--hide-scrollbars", paste0("--user-data-dir=", profile),
             if (identical(unname(Sys.info()[["effective_user"]]), "root")) "--no-sandbox")
  out <- tempfile()
  err <- tempfile()
  on.exit(unlink(c(out, err)))
  status <- system2("timeout", c("120", shQuote(c(chromiumBinary(), flags, args,
                                                  paste0("file://", normalizePath(page))))),
                    stdout = out, stderr = err)
  list(status = status, out = readLines(out, warn = FALSE), err = readLines(err, warn = FALSE))
}

# Console messages of the page, as --enable-logging=stderr reports them.
consoleLines <- function(run) grep(":CONSOLE", run$err, value = TRUE, fixed = TRUE)

test_that("the report loads in headless chromium without a console message, every figure decoded", {
  skip_if(!nzchar(chromiumBinary()),
          "no chromium on the PATH (tools/install-deps.sh installs Debian's chromium; MORVANE_CHROMIUM names another)")
  skip_if_not_installed("vcfppR")
  dir <- withr::local_tempdir()
  report <- file.path(dir, "study.html")
  suppressWarnings(exampleScan(file.path(dir, "pairs.tsv"), region = "chr2",
                               genesOutput = file.path(dir, "genes.tsv"),
                               permutations = 100, report = report))
  html <- readLines(report, encoding = "UTF-8")

  shot <- file.path(dir, "shot.png")
  run <- headless(report, c("--enable-logging=stderr", "--v=0",
                            paste0("--screenshot=", shot), "--window-size=1000,2500"))
  expect_identical(run$status, 0L, info = paste(run$err, collapse = "\n"))
  expect_identical(consoleLines(run), character())
  # A PNG of the window's size with something drawn: a blank page of this
  # size compresses to a few kB.
  bytes <- fileBytes(shot)
  expect_identical(bytes[1:8], as.raw(c(0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a)))
  expect_identical(readBin(bytes[17:24], "integer", 2, endian = "big"), c(1000L, 2500L))
  expect_gt(length(bytes), 50000)

  # A copy whose policy lets one script count the figures the browser
  # could not decode, once the page has loaded.
  probe <- file.path(dir, "probe.html")
  counted <- sub("default-src 'none';", "default-src 'none'; script-src 'unsafe-inline';",
                 html, fixed = TRUE)
  counted <- sub("</body>", paste(
    "<script>window.addEventListener('load', function () {",
    "var all = Array.from(document.images);",
    "var bad = all.filter(function (i) { return !(i.complete && i.naturalWidth > 0); });",
    "var p = document.createElement('pre'); p.id = 'probe';",
    "p.textContent = 'images ' + all.length + ' undecoded ' + bad.length;",
    "document.body.appendChild(p); });</script></body>"), counted, fixed = TRUE)
  writeLines(counted, probe)
  dom <- headless(probe, "--dump-dom")
  images <- sum(lengths(regmatches(html, gregexpr("<img ", html, fixed = TRUE))))
  expect_gte(images, 5)
  expect_true(any(grepl(sprintf("<pre id=\"probe\">images %d undecoded 0</pre>", images),
                        dom$out, fixed = TRUE)))

  # The same policy and logging catch a page that reaches out: the check
  # above would have seen it.
  reaching <- file.path(dir, "reaching.html")
  writeLines(sub("<body>", "<body><img src=\"http://example.invalid/a.png\">", html,
                 fixed = TRUE), reaching)
  caught <- headless(reaching, c("--enable-logging=stderr", "--v=0", "--dump-dom"))
  expect_match(consoleLines(caught), "violates the following Content Security Policy",
               all = FALSE)
})
