# The chunked scan from files: the same results file, byte for byte, under
# every plan, chunk size and k-of-K split, and no results file left by an
# interrupt or SIGTERM, whether inside R or sent to the command line.

exampleScan <- function(output, ...) {
  suppressMessages(cisScan(exampleFile("expression.bed.gz"),
                           exampleFile("genotypes.vcf.gz"),
                           exampleFile("covariates.txt"), output, ...))
}

test_that("every plan and chunk size writes the same file", {
  skip_if_not_installed("vcfppR")
  withr::local_options(future.globals.onReference = "error")
  dir <- withr::local_tempdir()
  ref <- file.path(dir, "sequential.tsv")
  rows <- exampleScan(ref, region = "chr2", chunkGenes = 20)
  expect_gt(rows, 1000)
  localPlan()
  plans <- workerPlans()
  for (name in names(plans)) {
    do.call(future::plan, plans[[name]])
    for (size in c(3, 7)) {
      out <- file.path(dir, sprintf("%s-%d.tsv", name, size))
      expect_identical(exampleScan(out, region = "chr2", chunkGenes = size), rows)
      expect_identical(fileBytes(out), fileBytes(ref),
                       info = sprintf("plan %s, chunkGenes %d", name, size))
    }
  }
  # Workers started elsewhere still find files named relative to here.
  future::plan(future::multisession, workers = 2)
  out <- file.path(dir, "relative.tsv")
  withr::with_dir(dirname(exampleFile("genotypes.vcf.gz")),
    suppressMessages(cisScan("expression.bed.gz", "genotypes.vcf.gz",
                             "covariates.txt", out, region = "chr2")))
  expect_identical(fileBytes(out), fileBytes(ref))
})

test_that("a compressed file is the same bytes under every plan and chunk size", {
  skip_if_not_installed("vcfppR")
  dir <- withr::local_tempdir()
  text <- file.path(dir, "ref.tsv")
  exampleScan(text, region = "chr2")
  ref <- file.path(dir, "ref.tsv.gz")
  exampleScan(ref, region = "chr2", chunkGenes = 20)
  con <- gzfile(ref, "rb")
  expect_identical(readBin(con, "raw", 2 * file.size(text)), fileBytes(text))
  close(con)
  localPlan(future::multisession, workers = 2)
  for (size in list(3, NULL)) {
    out <- file.path(dir, sprintf("parallel-%s.tsv.gz", format(size)))
    exampleScan(out, region = "chr2", chunkGenes = size)
    expect_identical(fileBytes(out), fileBytes(ref), info = format(size))
  }
})

test_that("a record of an indexed VCF that does not parse stops a parallel scan, with no file", {
  skip_if_not_installed("vcfppR")
  skipWithoutTools("bgzip", "tabix")
  f <- sortedFixture(fileFixture(nVariants = 40, n = 12, nGenes = 4, seed = 2))
  dir <- withr::local_tempdir()
  vcf <- indexedVcf(damageRecord(writeVcf(file.path(dir, "g.vcf"), f), "chr2", 3))
  expression <- writeExpressionBed(file.path(dir, "e.bed"), f)
  localPlan(future::multisession, workers = 2)
  outDir <- withr::local_tempdir()
  # The worker's error comes back as it was raised, class and all.
  expect_error(cisScan(expression, vcf, NULL, file.path(outDir, "out.tsv.gz"),
                       window = 5000, chunkGenes = 1),
               "malformed VCF record", class = "morvane_error_file")
  expect_identical(list.files(outDir, all.files = TRUE, no.. = TRUE), character())
})

test_that("K jobs write K files that together are the whole scan", {
  skip_if_not_installed("vcfppR")
  dir <- withr::local_tempdir()
  exampleScan(file.path(dir, "whole.tsv"))
  whole <- readLines(file.path(dir, "whole.tsv"))
  K <- 4
  parts <- lapply(seq_len(K), function(k) {
    out <- file.path(dir, sprintf("part%d.tsv", k))
    exampleScan(out, part = sprintf("%d/%d", k, K), chunkGenes = 5)
    readLines(out)
  })
  expect_true(all(vapply(parts, function(p) identical(p[1], whole[1]), TRUE)))
  expect_true(all(lengths(parts) > 1))
  expect_identical(c(whole[1], unlist(lapply(parts, `[`, -1))), whole)
  # More jobs than genes: the jobs without genes write only the header.
  out <- file.path(dir, "empty.tsv")
  expect_identical(exampleScan(out, region = "chr1:1-300000", part = c(40, 40)), 0)
  expect_identical(readLines(out), whole[1])
})

test_that("an interrupt during the scan leaves no results file", {
  skip_if_not_installed("vcfppR")
  withr::local_options(progressr.enable = TRUE)
  dir <- withr::local_tempdir()
  out <- file.path(dir, "out.tsv.gz")
  updates <- 0
  # The interrupt is a real SIGINT, sent once the first chunk is written.
  result <- tryCatch(progressr::with_progress(withCallingHandlers(
    exampleScan(out, chunkGenes = 4),
    progression = function(p) if (identical(p$type, "update")) {
      updates <<- updates + 1
      if (updates == 1) tools::pskill(Sys.getpid(), tools::SIGINT)
    }), handlers = progressr::handler_void()),
    interrupt = function(e) "interrupted")
  expect_identical(result, "interrupted")
  expect_lte(updates, 2)
  expect_identical(list.files(dir, all.files = TRUE, no.. = TRUE), character())
})

test_that("an interrupt once the results are in place says what was written", {
  skip_if_not_installed("vcfppR")
  dir <- withr::local_tempdir()
  out <- file.path(dir, "out.tsv")
  genes <- file.path(dir, "genes.tsv")
  said <- capture.output(type = "message", outcome <- commandOutcome({
    exampleScan(out, region = "chr1", genesOutput = genes, permutations = 20)
    tools::pskill(Sys.getpid(), tools::SIGINT)
    Sys.sleep(5)
  }, "no results file was written"))
  expect_identical(outcome$status, 130L)
  expect_identical(said, sprintf("morvane: interrupted after writing %s and %s in full",
                                 out, genes))
  expect_setequal(list.files(dir, all.files = TRUE, no.. = TRUE), c("out.tsv", "genes.tsv"))
})

# A scan of several seconds (the literal fit on one thread, or the gene
# pass on two workers), so that a signal always comes while it runs,
# however fast or loaded the machine. Made once for this file.
slowStudy <- fixtureOnce("slow-", function(dir) {
  f <- fileFixture(nVariants = 4000, n = 100, nGenes = 400)
  list(vcf = writeVcf(file.path(dir, "genotypes.vcf"), f),
       bed = writeExpressionBed(file.path(dir, "expression.bed"), f))
})

# The command line scanning slowStudy() into `output` (with two workers
# for the passes that use them), in the background and in a session of its own, with `...` as more options.
startSlowScan <- function(output, logs, ..., envir = parent.frame()) {
  study <- slowStudy()
  # R_LIBS carries the library this test runs against into the child.
  withr::local_envvar(R_LIBS = paste(.libPaths(), collapse = ":"), .local_envir = envir)
  startInBackground(system.file("exec", "morvane", package = "Morvane"), c(
    "--expression", study$bed, "--genotypes", study$vcf, "--window", "3e6",
    "--output", output, "--workers", "2", ...), logs, session = TRUE)
}

test_that("Ctrl-C, SIGTERM or SIGKILL stops the command line promptly, with no file and no workers left", {
  skip_if_not_installed("vcfppR")
  skip_on_os("windows")
  skip_if_not(parallelly::supportsMulticore())
  # SIGTERM as a scheduler sends it: to the workers as well.
  cases <- list(
    list(signal = tools::SIGINT, status = "130", word = "interrupted", workers = FALSE),
    list(signal = tools::SIGTERM, status = "143", word = "terminated", workers = FALSE),
    list(signal = tools::SIGTERM, status = "143", word = "terminated", workers = TRUE),
    # Killed outright, it cannot clean up, but its workers still end with it.
    list(signal = tools::SIGKILL, status = "137", word = NA, workers = FALSE))
  for (case in cases) {
    info <- sprintf("signal %d%s", case$signal, if (case$workers) " to all" else "")
    dir <- withr::local_tempdir()
    logs <- withr::local_tempdir()
    out <- file.path(dir, "out.tsv")
    # The scan's thread, on the literal fit to keep it busy for seconds (the
    # file is read in compiled code, so the scan itself must take the time).
    cli <- startSlowScan(out, logs, "--progress", "--exact", "--threads", "1")
    on.exit(tools::pskill(cli$pid, tools::SIGKILL), add = TRUE)
    # Interrupt once the scan is under way: a task done and the threads
    # busy (with any worker processes the session has).
    deadline <- Sys.time() + 60
    workers <- list()
    repeat {
      started <- any(grepl("genes", readLines(cli$err, warn = FALSE)))
      workers <- tryCatch(ps::ps_children(ps::ps_handle(cli$pid)),
                          error = function(e) list())
      if (started || file.exists(cli$status) ||
          Sys.time() > deadline) break
      Sys.sleep(0.02)
    }
    expect_false(file.exists(cli$status), info = info)
    # The session is the command's (workers come and go, one per chunk).
    expect_true(cli$pid %in% sessionProcesses(cli$pid), info = info)
    sent <- Sys.time()
    tools::pskill(c(cli$pid, if (case$workers) vapply(workers, ps::ps_pid, 1L)),
                  case$signal)
    while (!file.exists(cli$status) && Sys.time() < sent + 10) Sys.sleep(0.02)
    took <- as.numeric(difftime(Sys.time(), sent, units = "secs"))
    Sys.sleep(0.1)
    expect_identical(readLines(cli$status), case$status, info = info)
    expect_lt(took, 5)
    err <- readLines(cli$err)
    if (is.na(case$word)) {
      expect_false(file.exists(out), info = info)
    } else {
      expect_identical(err[length(err)],
                       sprintf("morvane: %s; no results file was written", case$word),
                       info = info)
      expect_identical(list.files(dir, all.files = TRUE, no.. = TRUE), character(),
                       info = info)
    }
    # Workers end with the session: every process of the run, also one
    # forked after the snapshot above.
    expect_true(waitFor(function() !length(sessionProcesses(cli$pid)), 10), info = info)
  }
})

test_that("a worker killed outright fails the scan in one line that says so, leaving nothing", {
  skip_if_not_installed("vcfppR")
  skip_on_os("windows")
  skip_if_not(parallelly::supportsMulticore())
  dir <- withr::local_tempdir()
  # The gene-level pass runs chunks on the workers.
  cli <- startSlowScan(file.path(dir, "out.tsv"), withr::local_tempdir(),
                       "--genes-output", file.path(dir, "genes.tsv"))
  on.exit(tools::pskill(cli$pid, tools::SIGKILL), add = TRUE)
  # The youngest worker has just begun its chunk: it cannot have delivered.
  busy <- function() {
    workers <- tryCatch(ps::ps_children(ps::ps_handle(cli$pid)), error = function(e) list())
    length(workers) == 2
  }
  expect_true(waitFor(busy, 60))
  workers <- ps::ps_children(ps::ps_handle(cli$pid))
  youngest <- workers[[which.max(vapply(workers, function(w)
    as.numeric(ps::ps_create_time(w)), 0))]]
  ps::ps_kill(youngest)
  expect_true(waitFor(function() file.exists(cli$status), 20))
  Sys.sleep(0.1)
  expect_identical(readLines(cli$status), "1")
  expect_match(readLines(cli$err), "^morvane: a worker process died \\(signal 9\\) while scanning chunk [0-9]+$",
               all = TRUE)
  expect_length(readLines(cli$err), 1)
  expect_identical(list.files(dir, all.files = TRUE, no.. = TRUE), character())
  expect_true(waitFor(function() !length(sessionProcesses(cli$pid)), 10))
})

test_that("a worker dying under a session's plan is named, with the signal where it is known", {
  skip_on_os("windows")
  # The worker of the second task ends itself outright.
  evaluate <- function(task) {
    if (task == 2) tools::pskill(Sys.getpid(), tools::SIGKILL)
    task
  }
  environment(evaluate) <- globalenv()
  localPlan()
  plans <- workerPlans()
  for (name in names(plans)) {
    do.call(future::plan, plans[[name]])
    consumed <- integer()
    e <- tryCatch(runInOrder(4, identity, evaluate, function(value, i)
      consumed <<- c(consumed, value)), error = identity)
    expect_s3_class(e, "morvane_error_worker")
    # A forked worker is this session's child: how it ended is known.
    expect_match(conditionMessage(e), sprintf("^a worker process died%s while scanning chunk 2$",
                                              if (name == "multicore") " \\(signal 9\\)" else ""),
                 info = name)
    expect_identical(consumed, 1L, info = name)
  }
})

test_that("a worker forked just before its parent died ends as soon as it asks to follow it", {
  skip_if_not(parallelly::supportsMulticore())
  skip_if_not(Sys.info()[["sysname"]] == "Linux", "the parent-death signal is Linux's")
  dir <- withr::local_tempdir()
  said <- file.path(dir, c("pid", "alive"))
  # A child forks a worker and is gone before the worker asks to follow it,
  # as when a session is killed just after a fork.
  child <- parallel::mcparallel({
    parent <- Sys.getpid()
    .Call(support$followParentC, parent)
    parallel::mcparallel({
      writeLines(as.character(Sys.getpid()), said[1])
      while (ps::ps_ppid(ps::ps_handle()) == parent) Sys.sleep(0.01)
      .Call(support$followParentC, parent)
      writeLines("carried on", said[2])
      Sys.sleep(30)
    }, detached = TRUE)
    parent
  })
  parallel::mccollect(child)
  expect_true(waitFor(function() file.exists(said[1]) && length(readLines(said[1])), 10))
  worker <- as.integer(readLines(said[1]))
  gone <- function() tryCatch(ps::ps_status(ps::ps_handle(worker)) == "zombie",
                              error = function(e) TRUE)
  on.exit(if (!gone()) tools::pskill(worker, tools::SIGKILL), add = TRUE)
  expect_true(waitFor(gone, 5))
  expect_false(file.exists(said[2]))
})

test_that("a worker follows only the session that forked it", {
  skip_if_not(parallelly::supportsMulticore())
  follow <- function(pid) .Call(support$followParentC, pid)
  for (bad in list(1.5, NA_integer_, 1:2, "1", NULL))
    expect_error(follow(bad), "`parent` must be one process ID",
                 info = deparse(bad))
  expect_false(follow(Sys.getpid()))
  main <- Sys.getpid()
  child <- parallel::mcparallel(follow(main))
  expect_identical(parallel::mccollect(child)[[1]], TRUE)
})
