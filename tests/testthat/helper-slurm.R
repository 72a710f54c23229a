# Helpers for the tests that run jobs on a real SLURM cluster (CI starts a
# one-node one with tools/start-slurm.sh): whether one answers, submitting
# the shipped job script, reading what SLURM records of a job, and a
# simulated study larger than the bundled one.

slurmState <- new.env(parent = emptyenv())

# NULL when sbatch is on the PATH and a node of the cluster answers; else
# why not. Asked once per test run.
slurmUnavailable <- function() {
  if (!is.null(slurmState$why)) return(if (nzchar(slurmState$why)) slurmState$why)
  why <- if (!nzchar(Sys.which("sbatch"))) "no sbatch on the PATH" else {
    state <- suppressWarnings(tryCatch(
      system2("timeout", c("20", "sinfo", "-h", "-o", "%T"), stdout = TRUE, stderr = FALSE),
      error = function(e) character()))
    if (any(grepl("^(idle|mixed|allocated)", state))) "" else
      "sbatch is on the PATH but no SLURM node answers (sinfo)"
  }
  slurmState$why <- why
  if (nzchar(why)) why
}

# Skips, saying how to run the test, where no cluster answers; fails
# instead when MORVANE_SLURM_TESTS=required (set by CI, which starts one).
skipUnlessSlurm <- function() {
  why <- slurmUnavailable()
  if (is.null(why)) return(invisible(TRUE))
  if (identical(Sys.getenv("MORVANE_SLURM_TESTS"), "required"))
    stop(sprintf("%s, but MORVANE_SLURM_TESTS=required", why), call. = FALSE)
  skip(sprintf("%s: to run the SLURM tests, start a one-node cluster as root with `eval \"$(bash tools/start-slurm.sh)\"` (it exports SLURM_CONF), then run the tests again", why))
}

jobScript <- function() system.file("slurm", "cis-scan.sbatch", package = "Morvane")

# The variables a job needs: this test run's library (so that jobs load
# the Morvane under test) and the study's settings for the job script.
jobEnv <- function(...) {
  c(R_LIBS = paste(.libPaths(), collapse = ":"), ...)
}

# The job script's settings for a study written by simulatedStudy() or the
# bundled one.
studyEnv <- function(study, output, parts, options = "--window 1000000", genes = "") {
  jobEnv(MORVANE_EXPRESSION = study$expression, MORVANE_GENOTYPES = study$genotypes,
         MORVANE_COVARIATES = study$covariates, MORVANE_OUTPUT = output,
         MORVANE_PARTS = as.character(parts), MORVANE_OPTIONS = options,
         MORVANE_GENES_OUTPUT = genes)
}

# Runs a command with extra environment variables; its exit status and
# output (standard error included).
runWith <- function(env, command, args) {
  out <- withr::with_envvar(env, suppressWarnings(
    system2(command, shQuote(args), stdout = TRUE, stderr = TRUE)))
  status <- attr(out, "status")
  list(status = if (is.null(status)) 0L else status, output = as.character(out))
}

# sbatch --parsable: the job ID (the array's ID for an array) and status.
submitJob <- function(args, env = jobEnv()) {
  r <- runWith(env, "sbatch", c("--parsable", args))
  ids <- grep("^[0-9]+(;.*)?$", r$output, value = TRUE)
  r$id <- if (length(ids)) sub(";.*", "", ids[1]) else NA_character_
  r
}

# What the controller records of a job, one record per array task, for as
# long as it keeps them after the end (MinJobAge; 16 s on the cluster of
# tools/start-slurm.sh): `scontrol show job -o` as named vectors.
jobRecords <- function(id) {
  lines <- suppressWarnings(system2("scontrol", c("show", "job", "-o", id),
                                    stdout = TRUE, stderr = FALSE))
  lapply(lines[nzchar(lines)], function(line) {
    fields <- regmatches(line, gregexpr("[A-Za-z:/]+=[^ ]*", line))[[1]]
    stats::setNames(sub("^[^=]*=", "", fields), sub("=.*$", "", fields))
  })
}

# IDs of the jobs recorded as completed that ran in directory `dir`.
completedJobsFrom <- function(dir) {
  records <- jobRecords(NULL)
  from <- vapply(records, function(r)
    identical(unname(r["WorkDir"]), normalizePath(dir)) &&
      identical(unname(r["JobState"]), "COMPLETED"), TRUE)
  vapply(records[from], function(r) r[["JobId"]], "")
}

# Waits until the job (every task of an array, or one task "id_k") has left
# the queue; FALSE when it has not within `timeout` seconds. Polls more
# often than sbatch --wait, whose pauses grow to half a minute.
waitForJob <- function(id, timeout = 120) {
  deadline <- Sys.time() + timeout
  repeat {
    state <- suppressWarnings(system2("squeue", c("-h", "-j", id, "-o", "%T"),
                                      stdout = TRUE, stderr = FALSE))
    if (!length(state) || Sys.time() > deadline) return(!length(state))
    Sys.sleep(0.2)
  }
}

# Submits a job and waits for it: its ID, its tasks' records, and the
# largest exit status SLURM recorded for them. The job is cancelled when
# the calling test ends, should it still run.
runJob <- function(args, env = jobEnv(), timeout = 120) {
  job <- submitJob(args, env)
  if (is.na(job$id)) stop(paste(c("sbatch failed:", job$output), collapse = " "))
  withr::defer(cancelJobs(job$id), envir = parent.frame())
  if (!waitForJob(job$id, timeout))
    stop(sprintf("job %s did not end within %d s", job$id, timeout))
  job$records <- jobRecords(job$id)
  job$status <- max(vapply(job$records, function(r)
    as.integer(sub(":.*", "", r[["ExitCode"]])), 1L))
  job
}

# Runs the job script as a user submits with it (`bash cis-scan.sbatch
# ARGS`): its status, output, and the IDs of the tasks and of the join it
# submitted (NA for those it did not). Both are cancelled when the calling
# test ends, should they still run.
scriptSubmit <- function(args, env = jobEnv()) {
  r <- runWith(env, "bash", c(jobScript(), args))
  said <- function(pattern) {
    hit <- regmatches(r$output, regexpr(pattern, r$output))
    if (length(hit)) sub("^.* ", "", hit[1]) else NA_character_
  }
  r$tasks <- said("submitted tasks [0-9]+")
  r$join <- said("submitted the join [0-9]+")
  ids <- c(r$tasks, r$join)
  withr::defer(cancelJobs(ids), envir = parent.frame())
  r
}

# A job's log of a direct submission, named by the script's default
# (morvane-cis-<array job>_<task>.log).
directLog <- function(id, task) sprintf("morvane-cis-%s_%s.log", id, task)

cancelJobs <- function(ids) {
  ids <- ids[!is.na(ids)]
  if (length(ids)) suppressWarnings(system2("scancel", ids, stdout = FALSE, stderr = FALSE))
}

# Cancels the jobs still queued or running from the directories `dirs`.
cancelJobsIn <- function(dirs) {
  jobs <- suppressWarnings(system2("squeue", c("-h", "-o", shQuote("%i %Z")),
                                   stdout = TRUE, stderr = FALSE))
  from <- sub("^[^ ]* ", "", jobs) %in% normalizePath(dirs, mustWork = FALSE)
  cancelJobs(sub(" .*$", "", jobs[from]))
}

# PIDs of the processes whose command line mentions `text` (a test's own
# directory, say).
processesMentioning <- function(text) {
  ps <- suppressWarnings(system2("ps", c("-ww", "-eo", "pid=,args="), stdout = TRUE))
  hits <- ps[grepl(text, ps, fixed = TRUE) & !grepl("^ *[0-9]+ ps ", ps)]
  as.integer(sub("^ *([0-9]+) .*$", "\\1", hits))
}

# A study larger than the bundled one, as users' files come (bgzipped VCF
# with its tabix index, gzipped BED): two chromosomes, hard calls.
simulatedStudy <- function(dir, n = 400, nGenes = 160, nVariants = 6000,
                           nCov = 10, span = 4e6, seed = 15) {
  set.seed(seed)
  samples <- sprintf("S%03d", seq_len(n))
  chroms <- rep(c("chr1", "chr2"), each = nVariants / 2)
  pos <- unlist(lapply(1:2, function(i) sort(sample.int(span, nVariants / 2))))
  variants <- data.frame(variantId = sprintf("%s_%d", chroms, pos), chrom = chroms,
                         pos = pos, ref = "A", alt = "G", stringsAsFactors = FALSE)
  dosage <- matrix(stats::rbinom(nVariants * n, 2, stats::runif(nVariants, 0.05, 0.5)),
                   nVariants, n, dimnames = list(variants$variantId, samples))
  genes <- data.frame(geneId = sprintf("G%04d", seq_len(nGenes)),
                      chrom = rep(c("chr1", "chr2"), each = nGenes / 2),
                      tss = unlist(lapply(1:2, function(i)
                        sort(sample(1e5:(span - 1e5), nGenes / 2)))),
                      stringsAsFactors = FALSE)
  expression <- matrix(round(stats::rnorm(nGenes * n, 3, 0.2), 5), nGenes, n,
                       dimnames = list(genes$geneId, samples))
  f <- list(dosage = dosage, variants = variants, genes = genes, expression = expression)
  covariates <- matrix(round(stats::rnorm(nCov * n), 4), nCov, n,
                       dimnames = list(sprintf("pc%d", seq_len(nCov)), samples))
  study <- list(expression = writeExpressionBed(file.path(dir, "expression.bed.gz"), f),
                genotypes = file.path(dir, "genotypes.vcf.gz"),
                covariates = writeTable(file.path(dir, "covariates.txt"),
                                        cbind(id = rownames(covariates),
                                              as.data.frame(covariates))))
  vcf <- writeVcf(file.path(dir, "genotypes.vcf"), f)
  stopifnot(system2("bgzip", c("-f", shQuote(vcf))) == 0,
            system2("tabix", c("-f", "-p", "vcf", shQuote(study$genotypes))) == 0)
  study
}
