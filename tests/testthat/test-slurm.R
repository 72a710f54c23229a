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
  for (case in cases) {
    info <- sprintf("%d parts into %s: %s", case$parts, case$output, case$command)
    withr::local_dir(case$dir)
    expect_identical(readLines(case$run$status), "0", info = info)
    parts <- partFiles(case$output, case$parts)
    expect_true(all(file.exists(parts)), info = info)
    for (k in seq_len(case$parts))
      expect_match(readLines(sprintf("morvane-cis-%d.log", k)),
                   sprintf("^Wrote [0-9]+ result rows to %s with %d workers? \\(grouped fit\\)$",
                           parts[k], case$cpus), all = FALSE, info = info)
    expect_match(readLines("morvane-cis-join.log"),
                 sprintf("^Joined %d parts, [0-9]+ result rows, into %s$",
                         case$parts, case$output), all = FALSE, info = info)
    expect_identical(contentBytes(case$output), fileBytes(case$study$reference),
                     info = info)
    if (nzchar(case$genes)) {
      expect_match(readLines("morvane-cis-join.log"),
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
  # The job script passes --workers; a bare command takes the allocation
  # by itself.
  cases <- list(
    list(cpus = 3, log = "morvane-cis-1.log", job = c("--array=1", jobScript())),
    list(cpus = 1, log = "bare.log", job = c("--output=bare.log", "--wrap", paste(
      shQuote(c(exe, "--expression", study$expression, "--genotypes", study$genotypes,
                "--output", "bare.tsv", "--region", "chr2:1-400000")), collapse = " "))))
  env <- studyEnv(study, "script.tsv", 1, "--region chr2:1-400000")
  for (case in cases) {
    job <- runJob(c("-c", case$cpus, "--mem-per-cpu=500M", case$job), env)
    expect_identical(job$status, 0L, info = case$log)
    expect_match(readLines(case$log),
                 sprintf("^Wrote [0-9]+ result rows to .* with %d workers? \\(grouped fit\\)$", case$cpus),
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
    # Hold task 1 once it has rows under its temporary name and a worker
    # busy: then it is midway, however fast the scan.
    deadline <- Sys.time() + 120
    repeat {
      pids <- processesMentioning(parts[1])
      unfinished <- setdiff(list.files(dir, all.files = TRUE, no.. = TRUE),
                            c(basename(parts), sprintf("morvane-cis-%d.log", 1:2)))
      unfinished <- grep("part-1-of-2", unfinished, value = TRUE, fixed = TRUE)
      if ((length(unfinished) && length(pids) >= 2) || file.exists(parts[1]) ||
          Sys.time() > deadline) break
      Sys.sleep(0.01)
    }
    tools::pskill(pids, tools::SIGSTOP)
    # Workers come and go, one per chunk: those held are the ones left.
    Sys.sleep(0.1)
    pids <- processesMentioning(parts[1])
    expect_false(file.exists(parts[1]), info = case$how)
    expect_gte(length(pids), 2)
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

test_that("a task whose input is damaged fails with one line and an exit SLURM records; the join names its part", {
  skipUnlessSlurm()
  skip_if_not_installed("vcfppR")
  dir <- withr::local_tempdir()
  withr::local_dir(dir)
  study <- bundledStudy()
  output <- file.path(dir, "whole.tsv")
  parts <- partFiles(output, 3)
  resources <- c("-c", "1", "--mem-per-cpu=500M")
  good <- runJob(c("--array=1,3", resources, jobScript()), studyEnv(study, output, 3))
  expect_identical(good$status, 0L)
  damaged <- study
  damaged$expression <- truncatedCopy(study$expression, file.path(dir, "expression.bed.gz"), 200)
  inputBytes <- fileBytes(damaged$expression)
  bad <- runJob(c("--array=2", resources, jobScript()), studyEnv(damaged, output, 3))
  expect_identical(bad$status, 1L)
  record <- bad$records[[1]]
  expect_identical(record[["ArrayTaskId"]], "2")
  expect_identical(record[["JobState"]], "FAILED")
  expect_identical(record[["ExitCode"]], "1:0")
  log <- readLines("morvane-cis-2.log")
  said <- grep("^morvane: ", log, value = TRUE)
  expect_length(said, 1)
  expect_match(said, "^morvane: .*expression.bed.gz: the compressed file is truncated")
  expect_identical(log[length(log)], said)

  before <- lapply(parts[c(1, 3)], fileBytes)
  join <- runJob(c("--output=join.log", jobScript(), "join"), studyEnv(study, output, 3))
  expect_identical(join$status, 1L)
  joinLog <- readLines("join.log")
  expect_true(paste("morvane-cis: part 2:", said) %in% joinLog)
  expect_match(joinLog, sprintf("^morvane: cannot join: 1 of the 3 parts is missing \\(part 2: %s\\)",
                                parts[2]), all = FALSE)
  expect_false(file.exists(output))
  expect_identical(lapply(parts[c(1, 3)], fileBytes), before)
  expect_identical(fileBytes(damaged$expression), inputBytes)
})
