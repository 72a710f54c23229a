# Cluster runs for real, on the SLURM cluster CI starts: the shipped array
# job script and its join, future.batchtools with the shipped template, the
# CPUs a job is given, and tasks that are cancelled, killed or fail. Results
# files are compared uncompressed: a gzip file's bytes depend on how its
# blocks were compressed, its contents must not.

# The larger study and its one-process results file, made once for this
# file, when a test first needs it.
largeStudy <- fixtureOnce("slurm-study-", function(dir) {
  study <- simulatedStudy(dir)
  study$window <- "250000"
  study$reference <- file.path(dir, "one-process.tsv")
  suppressMessages(cisScan(study$expression, study$genotypes, study$covariates,
                           study$reference, window = 2.5e5))
  study
})

bundledReference <- fixtureOnce("bundled-", function(dir) {
  study <- bundledStudy()
  study$window <- "1000000"
  study$reference <- file.path(dir, "bundled.tsv")
  study$genesReference <- file.path(dir, "bundled-genes.tsv")
  suppressWarnings(suppressMessages(cisScan(
    study$expression, study$genotypes, study$covariates, study$reference,
    genesOutput = study$genesReference, permutations = 100)))
  study
})

# The job script's names of the K parts of `output`.
partFiles <- function(output, K) {
  ext <- regmatches(output, regexpr("\\.tsv(\\.gz)?$", output))
  paste0(substr(output, 1, nchar(output) - nchar(ext)), ".part-",
         formatC(seq_len(K), width = nchar(K), flag = "0"), "-of-", K, ext)
}

test_that("the array job's parts, joined, are the one-process scan byte for byte", {
  skipUnlessSlurm()
  skip_if_not_installed("vcfppR")
  script <- shQuote(jobScript())
  # The README's commands: the script submitting the K tasks and the join,
  # or the two sbatch commands; each waits with sbatch --wait for the join.
  # Both run at once, each in its own directory; the first also joins the
  # gene tables.
  cases <- list(
    list(study = bundledReference(), parts = 3, cpus = 1, output = "whole.tsv",
         genes = "genes.tsv", options = "--permutations 100",
         command = sprintf("bash %s --wait -c 1 --mem-per-cpu=500M", script)),
    list(study = largeStudy(), parts = 4, cpus = 2, output = "whole.tsv.gz",
         genes = "", options = "",
         command = paste(
           sprintf("tasks=$(sbatch --parsable --array=1-4 -c 2 --mem-per-cpu=500M %s) &&", script),
           sprintf("sbatch --wait --dependency=afterany:${tasks%%%%;*} --output=morvane-cis-join.log %s join",
                   script))))
  dirs <- character()
  withr::defer(cancelJobsIn(dirs))
  for (i in seq_along(cases)) {
    case <- cases[[i]]
    cases[[i]]$dir <- dirs[i] <- withr::local_tempdir()
    env <- studyEnv(case$study, case$output, case$parts,
                    paste("--window", case$study$window, case$options), case$genes)
    cases[[i]]$run <- withr::with_dir(cases[[i]]$dir, startInBackground(
      "env", c(paste0(names(env), "=", env), "bash", "-c", case$command),
      cases[[i]]$dir))
  }
  deadline <- Sys.time() + 300
  while (!all(vapply(cases, function(case) file.exists(case$run$status), TRUE)) &&
         Sys.time() < deadline) Sys.sleep(0.2)
  for (i in seq_along(cases)) {
    case <- cases[[i]]
    info <- sprintf("%d parts into %s: %s", case$parts, case$output, case$command)
    withr::local_dir(case$dir)
    expect_identical(readLines(case$run$status), "0", info = info)
    parts <- partFiles(case$output, case$parts)
    expect_true(all(file.exists(parts)), info = info)
    # The script's own submission names the logs after the scan's files; a
    # direct one gets the default name, by job.
    logs <- if (i == 1) paste0(parts, ".log") else
      vapply(seq_len(case$parts), function(k)
        Sys.glob(sprintf("morvane-cis-*_%d.log", k))[1], "")
    join <- if (i == 1) paste0(case$output, ".log") else "morvane-cis-join.log"
    for (k in seq_len(case$parts))
      # The gene-level pass runs on workers, the scan alone on threads.
      expect_match(readLines(logs[k]),
                   sprintf("^Wrote [0-9]+ result rows to %s with %d %s \\(grouped fit\\)$",
                           parts[k], case$cpus,
                           if (nzchar(case$genes)) "workers?" else "threads?"),
                   all = FALSE, info = info)
    expect_match(readLines(join),
                 sprintf("^Joined %d parts, [0-9]+ result rows, into %s$",
                         case$parts, case$output), all = FALSE, info = info)
    expect_identical(contentBytes(case$output), fileBytes(case$study$reference),
                     info = info)
    if (nzchar(case$genes)) {
      expect_match(readLines(join),
                   sprintf("^Joined %d parts, 50 result rows, into %s$", case$parts,
                           case$genes), all = FALSE, info = info)
      expect_identical(fileBytes(case$genes), fileBytes(case$study$genesReference),
                       info = info)
    }
  }
})

test_that("future.batchtools on SLURM with the shipped template gives the table and file of plan(sequential)", {
  skipUnlessSlurm()
  skip_if_not_installed("vcfppR")
  skip_if_not_installed("future.batchtools")
  withr::local_options(future.globals.onReference = "error")
  dir <- withr::local_tempdir()
  # batchtools keeps its registry under the session's directory.
  withr::local_dir(dir)
  withr::local_envvar(R_LIBS = paste(.libPaths(), collapse = ":"))
  study <- bundledStudy()
  expr <- readExpressionBed(study$expression)
  geno <- readVcf(study$genotypes, region = "chr2")
  covariates <- readCovariates(study$covariates)
  genes <- expr$genes[expr$genes$chrom == "chr2", ]
  scan <- function(output)
    suppressMessages(cisScan(study$expression, study$genotypes, study$covariates,
                             output, region = "chr2", chunkGenes = 13))
  fit <- function()
    suppressMessages(fitCis(expr$expression, geno$genotypes, covariates, genes,
                            geno$variants, chunkGenes = 13))
  scan("sequential.tsv")
  fits <- fit()
  expect_gt(nrow(fits), 1000)

  localPlan(future.batchtools::batchtools_slurm,
            template = system.file("slurm", "batchtools.tmpl", package = "Morvane"),
            resources = list(memory = 500, walltime = 600))
  # Each of the two chunks is a job of this cluster, run from here.
  scan("batchtools.tsv")
  scanJobs <- completedJobsFrom(dir)
  expect_identical(fileBytes("batchtools.tsv"), fileBytes("sequential.tsv"))
  expect_identical(fit(), fits)
  fitJobs <- setdiff(completedJobsFrom(dir), scanJobs)
  expect_gte(length(scanJobs), 2)
  expect_gte(length(fitJobs), 2)
})

test_that("a job scans with the CPUs SLURM gives it, whatever the machine has", {
  skipUnlessSlurm()
  skip_if_not_installed("vcfppR")
  skip_if(parallelly::availableCores(methods = "system") < 2, "needs a machine with 2 cores")
  dir <- withr::local_tempdir()
  withr::local_dir(dir)
  study <- bundledStudy()
  exe <- morvaneExecutable()
  # The job script passes --threads; a bare command takes the allocation
  # by itself.
  cases <- list(
    list(cpus = 3, log = "script", job = c("--array=1", jobScript())),
    list(cpus = 1, log = "bare.log", job = c("--output=bare.log", "--wrap", paste(
      shQuote(c(exe, "--expression", study$expression, "--genotypes", study$genotypes,
                "--output", "bare.tsv", "--region", "chr2:1-400000")), collapse = " "))))
  env <- studyEnv(study, "script.tsv", 1, "--region chr2:1-400000")
  for (case in cases) {
    job <- runJob(c("-c", case$cpus, "--mem-per-cpu=500M", case$job), env)
    expect_identical(job$status, 0L, info = case$log)
    if (case$log == "script") case$log <- directLog(job$id, 1)
    expect_match(readLines(case$log),
                 sprintf("^Wrote [0-9]+ result rows to .* with %d threads? \\(grouped fit\\)$", case$cpus),
                 all = FALSE, info = case$log)
  }
})

test_that("a task cancelled or killed midway leaves no file and no process; run again, it completes the join", {
  skipUnlessSlurm()
  skip_if_not_installed("vcfppR")
  study <- largeStudy()
  cases <- list(list(how = "scancel"), list(how = "SIGKILL"))
  for (case in cases) {
    dir <- withr::local_tempdir()
    withr::local_dir(dir)
    output <- file.path(dir, "whole.tsv")
    parts <- partFiles(output, 2)
    env <- studyEnv(study, output, 2, paste("--window", study$window))
    resources <- c("-c", "2", "--mem-per-cpu=500M")
    tasks <- submitJob(c("--array=1-2", resources, jobScript()), env)
    on.exit(cancelJobs(tasks$id), add = TRUE)
    task <- paste0(tasks$id, "_1")
    # Hold task 1 once its file is under its temporary name and the scan
    # busy (its threads; a worker process too where it has them): then it
    # is midway, however fast the scan.
    deadline <- Sys.time() + 120
    repeat {
      pids <- processesMentioning(parts[1])
      unfinished <- setdiff(list.files(dir, all.files = TRUE, no.. = TRUE),
                            basename(parts))
      unfinished <- grep("part-1-of-2", unfinished, value = TRUE, fixed = TRUE)
      if ((length(unfinished) && length(pids) >= 1) || file.exists(parts[1]) ||
          Sys.time() > deadline) break
      Sys.sleep(0.01)
    }
    tools::pskill(pids, tools::SIGSTOP)
    # Workers come and go, one per chunk: those held are the ones left.
    Sys.sleep(0.1)
    pids <- processesMentioning(parts[1])
    expect_false(file.exists(parts[1]), info = case$how)
    expect_gte(length(pids), 1)
    if (case$how == "scancel") {
      # SLURM continues the stopped processes before it sends SIGTERM.
      expect_identical(runWith(character(), "scancel", task)$status, 0L)
      state <- "CANCELLED"
    } else {
      # The main process killed outright, as by the kernel's OOM killer;
      # its workers, let run on, are for the job script to end.
      parents <- vapply(pids, function(p)
        tryCatch(ps::ps_ppid(ps::ps_handle(p)), error = function(e) NA_integer_), 1L)
      main <- pids[!is.na(parents) & !parents %in% pids]
      expect_length(main, 1)
      tools::pskill(main, tools::SIGKILL)
      tools::pskill(setdiff(pids, main), tools::SIGCONT)
      state <- "FAILED"
    }
    expect_true(waitForJob(task), info = case$how)
    expect_identical(jobRecords(task)[[1]][["JobState"]], state, info = case$how)
    deadline <- Sys.time() + 60
    while (length(processesMentioning(parts[1])) && Sys.time() < deadline) Sys.sleep(0.1)
    expect_identical(processesMentioning(parts[1]), integer(), info = case$how)
    expect_false(file.exists(parts[1]), info = case$how)
    left <- grep("part-1-of-2", list.files(dir, all.files = TRUE, no.. = TRUE),
                 value = TRUE, fixed = TRUE)
    # A cancelled task removes its unfinished file; one killed outright
    # cannot, and leaves it under its temporary name only.
    if (case$how == "scancel") expect_identical(left, character())
    else expect_false(basename(parts[1]) %in% left)

    expect_true(waitForJob(tasks$id))
    expect_true(file.exists(parts[2]))
    join <- runJob(c("--output=join.log", jobScript(), "join"), env)
    expect_identical(join$status, 1L, info = case$how)
    expect_match(readLines("join.log"),
                 sprintf("cannot join: 1 of the 2 parts is missing \\(part 1: %s\\)", parts[1]),
                 all = FALSE, info = case$how)
    expect_false(file.exists(output))

    again <- runJob(c("--array=1", resources, jobScript()), env)
    expect_identical(again$status, 0L, info = case$how)
    join <- runJob(c("--output=join.log", jobScript(), "join"), env)
    expect_identical(join$status, 0L, info = case$how)
    expect_identical(fileBytes(output), fileBytes(study$reference), info = case$how)
  }
})

test_that("tasks whose input is damaged fail with one line and an exit SLURM records; the join names their parts, and a rerun with the recorded settings completes the scan", {
  skipUnlessSlurm()
  skip_if_not_installed("vcfppR")
  dir <- withr::local_tempdir()
  withr::local_dir(dir)
  study <- bundledReference()
  damaged <- study
  damaged$expression <- truncatedCopy(study$expression, file.path(dir, "expression.bed.gz"), 200)
  inputBytes <- fileBytes(damaged$expression)
  # The script's default output, so that the rerun below needs no variable
  # at all: the settings are given as variables only when submitting.
  output <- "results.tsv.gz"
  parts <- partFiles(output, 2)
  first <- scriptSubmit(c("--array=1-2%1", "-c", "1", "--mem-per-cpu=500M"),
                        studyEnv(damaged, output, 2))
  expect_identical(first$status, 0L, info = paste(first$output, collapse = "\n"))
  expect_true(waitForJob(first$join))
  records <- jobRecords(first$tasks)
  expect_length(records, 2)
  for (record in records) {
    expect_identical(record[["JobState"]], "FAILED")
    expect_identical(record[["ExitCode"]], "1:0")
  }
  log <- readLines(paste0(parts[2], ".log"))
  said <- grep("^morvane: ", log, value = TRUE)
  expect_length(said, 1)
  expect_match(said, "^morvane: .*expression.bed.gz: the compressed file is truncated")
  expect_identical(log[length(log)], said)
  joinLog <- readLines(paste0(output, ".log"))
  expect_true(paste("morvane-cis: part 2:", said) %in% joinLog)
  expect_match(joinLog, "^morvane: cannot join: 2 of the 2 parts are missing", all = FALSE)
  expect_true("morvane-cis: run the missing parts again: bash cis-scan.sbatch rerun 1,2" %in% joinLog)
  expect_false(file.exists(output))
  expect_identical(fileBytes(damaged$expression), inputBytes)

  # The input mended where it was, the two tasks run again with nothing
  # but the record: its settings, its options and its throttle.
  writeBin(fileBytes(study$expression), damaged$expression)
  again <- scriptSubmit(c("rerun", "1-2"))
  expect_identical(again$status, 0L, info = paste(again$output, collapse = "\n"))
  rerun <- jobRecords(again$tasks)
  expect_identical(unique(vapply(rerun, `[[`, "", "ArrayTaskThrottle")), "1")
  expect_identical(unique(vapply(rerun, `[[`, "", "NumCPUs")), "1")
  expect_identical(unique(vapply(rerun, `[[`, "", "MinMemoryCPU")), "500M")
  expect_true(waitForJob(again$join))
  expect_identical(jobRecords(again$join)[[1]][["JobState"]], "COMPLETED")
  expect_identical(contentBytes(output), fileBytes(study$reference))
})

test_that("the job script keeps the user's throttle, names logs after each scan, and its join refuses parts of another scan", {
  skipUnlessSlurm()
  skip_if_not_installed("vcfppR")
  dir <- withr::local_tempdir()
  withr::local_dir(dir)
  study <- bundledReference()
  # Two scans started from one directory at once, the first throttled.
  scans <- list(list(output = "a.tsv", parts = 3, array = "--array=1-3%1"),
                list(output = "b.tsv", parts = 2, array = character()))
  for (i in seq_along(scans)) {
    scans[[i]]$run <- scriptSubmit(c(scans[[i]]$array, "-c", "1", "--mem-per-cpu=500M"),
                                   studyEnv(study, scans[[i]]$output, scans[[i]]$parts))
    expect_identical(scans[[i]]$run$status, 0L)
  }
  throttles <- vapply(jobRecords(scans[[1]]$run$tasks), `[[`, "", "ArrayTaskThrottle")
  expect_identical(unique(throttles), "1")
  for (scan in scans) {
    expect_true(waitForJob(scan$run$join), info = scan$output)
    parts <- partFiles(scan$output, scan$parts)
    for (k in seq_len(scan$parts)) {
      log <- readLines(paste0(parts[k], ".log"))
      written <- grep("^Wrote ", log, value = TRUE)
      expect_identical(written, sprintf("Wrote %s result rows to %s with 1 thread (grouped fit)",
                                        sub("^Wrote ([0-9]+) .*$", "\\1", written), parts[k]),
                       info = scan$output)
    }
    expect_match(readLines(paste0(scan$output, ".log")),
                 sprintf("^Joined %d parts, 29572 result rows, into %s$", scan$parts,
                         scan$output), all = FALSE, info = scan$output)
    expect_identical(fileBytes(scan$output), fileBytes(study$reference), info = scan$output)
  }

  # Joined again here: a part made with other settings, then one left from
  # before the scan was submitted, is refused, and nothing is written.
  parts <- partFiles("a.tsv", 3)
  unlink("a.tsv")
  env <- jobEnv(MORVANE_OUTPUT = "a.tsv")
  other <- runWith(env, morvaneExecutable(), c(
    "--expression", study$expression, "--genotypes", study$genotypes,
    "--covariates", study$covariates, "--window", "500000", "--chunk", "2/3",
    "--output", parts[2], "--quiet"))
  expect_identical(other$status, 0L)
  join <- runWith(env, "bash", c(jobScript(), "join"))
  expect_identical(join$status, 1L)
  expect_match(join$output, sprintf("%s: is part 2 of another scan than %s: its settings differ (window: 500000 against 1000000",
                                    parts[2], parts[1]), all = FALSE, fixed = TRUE)
  expect_false(file.exists("a.tsv"))
  Sys.setFileTime(parts[1], Sys.time() - 3600)
  join <- runWith(env, "bash", c(jobScript(), "join"))
  expect_identical(join$status, 1L)
  expect_true(sprintf("morvane-cis: part 1: %s was written before the scan's settings were recorded in a.tsv.settings",
                      parts[1]) %in% join$output)
  expect_true("morvane-cis: run the parts of this scan again: bash cis-scan.sbatch rerun 1" %in% join$output)
  expect_false(file.exists("a.tsv"))
  # A rerun refuses a setting given otherwise than the record has it.
  refused <- runWith(jobEnv(MORVANE_OUTPUT = "a.tsv", MORVANE_PARTS = "4"), "bash",
                     c(jobScript(), "rerun", "1"))
  expect_identical(refused$status, 1L)
  expect_match(refused$output, "MORVANE_PARTS is '4' here, but the scan was submitted with '3'",
               all = FALSE, fixed = TRUE)
})
