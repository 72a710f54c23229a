# Where a run may write: refused, in one line naming both paths and before
# anything is read, when the results file would replace an input (directly,
# through "..", a link or a hard link), an index or PLINK file beside one,
# or is a link, a directory, a device or a pipe; the same for the files the
# command line's --plots would write. Inputs are left as they were.

skip_if_not_installed("vcfppR")

outputStudy <- function(dir) {
  dir.create(file.path(dir, "sub"))
  s <- studyFiles(dir, sortedFixture(fileFixture(nVariants = 20, n = 10, nGenes = 3, seed = 2)))
  s$genotypes <- indexedVcf(s$genotypes)
  s$plink <- writePlink(file.path(dir, "p"), s$f)
  s
}

test_that("an output that is an input, a link, a directory or not a file is refused first", {
  skipWithoutTools("bgzip", "tabix")
  dir <- normalizePath(withr::local_tempdir())
  s <- outputStudy(dir)
  file.symlink(s$expression, file.path(dir, "link-to-e.tsv"))
  file.symlink(file.path(dir, "nowhere.tsv"), file.path(dir, "dangling.tsv"))
  file.link(s$covariates, file.path(dir, "hard-c.txt"))
  file.symlink("/dev/stdout", file.path(dir, "stdout"))
  # Apart from the study, whose files are read back to compare.
  fifo <- file.path(withr::local_tempdir(), "fifo")
  fifoMade <- nzchar(Sys.which("mkfifo")) && system2("mkfifo", fifo) == 0
  # The covariate file is missing in every run: the refusal must come first.
  absent <- file.path(dir, "absent-covariates.txt")
  cases <- list(
    list(output = s$expression, says = "is the expression file", names = s$expression),
    list(output = file.path(dir, "sub", "..", "g.vcf.gz"), says = "is the genotype file",
         names = s$genotypes),
    list(output = paste0(s$genotypes, ".tbi"), says = "is the index of the genotype file"),
    list(output = file.path(dir, "hard-c.txt"), covariates = s$covariates,
         says = "is the covariate file", names = s$covariates),
    list(output = paste0(s$plink, ".bim"), genotypes = s$plink, says = "is the PLINK file"),
    list(output = paste0(s$plink, ".fam"), genotypes = paste0(s$plink, ".bed"),
         says = "is the PLINK file"),
    list(output = file.path(dir, "link-to-e.tsv"), says = "is a symbolic link"),
    list(output = file.path(dir, "dangling.tsv"), says = "is a symbolic link"),
    list(output = file.path(dir, "stdout"), says = "is a symbolic link"),
    list(output = file.path(dir, "sub"), says = "is a directory"))
  if (fifoMade) cases <- c(cases, list(list(output = fifo, says = "is not a regular file")))
  before <- dirSnapshot(dir)
  for (case in cases) {
    genotypes <- if (is.null(case$genotypes)) s$genotypes else case$genotypes
    covariates <- if (is.null(case$covariates)) absent else case$covariates
    err <- tryCatch(cisScan(s$expression, genotypes, covariates, case$output, window = 3000),
                    error = conditionMessage)
    expect_match(err, case$says, fixed = TRUE, info = case$output)
    expect_true(startsWith(err, case$output), info = case$output)
    if (!is.null(case$names)) expect_match(err, case$names, fixed = TRUE, info = case$output)
    args <- c("--expression", s$expression, "--genotypes", genotypes,
              "--covariates", covariates, "--output", case$output, "--quiet")
    expectCommandFailure(runQuietly(args), 1L,
                         paste0("^morvane: ", case$output, ": ", ".*", case$says), case$output)
    expect_identical(dirSnapshot(dir), before, info = case$output)
  }
  # writeResults() refuses the same outputs; the devices themselves are only
  # ever checked here, never written to, whatever the check says.
  expect_error(writeResults(data.frame(a = 1), file.path(dir, "link-to-e.tsv")),
               "is a symbolic link")
  expect_identical(dirSnapshot(dir), before)
  expect_error(checkOutputPath("/dev/stdout"), "/dev/stdout: is a symbolic link")
  expect_error(checkOutputPath("/dev/null"), "/dev/null: is not a regular file")
  # A regular file that is no input is the user's results file: replaced.
  out <- file.path(dir, "sub", "old-results.tsv")
  writeLines("old", out)
  expect_gt(cisScan(s$expression, s$genotypes, s$covariates, out, window = 3000), 0)
  expect_match(readLines(out)[1], "^geneId\tvariantId")
})

test_that("--plots may replace earlier plots, but no input, link or results file", {
  skipWithoutTools("bgzip", "tabix")
  dir <- normalizePath(withr::local_tempdir())
  s <- outputStudy(dir)
  plots <- file.path(dir, "plots")
  dir.create(plots)
  out <- file.path(dir, "res.tsv")
  run <- function(output = out, plotDir = plots, expression = s$expression) {
    args <- c("--expression", expression, "--genotypes", s$genotypes,
              "--covariates", s$covariates, "--window", "3000",
              "--output", output, "--plots", plotDir, "--quiet")
    runQuietly(args)
  }
  expect_identical(run()$status, 0L)
  first <- list.files(plots)
  expect_true(length(first) > 0 && all(grepl("^[0-9]{2}-.*-(window|fit)\\.png$", first)))
  # Earlier plots are replaced by a second run.
  expect_identical(run()$status, 0L)
  expect_identical(list.files(plots), first)

  unlink(out)
  target <- file.path(dir, "precious.txt")
  writeLines("mine", target)
  inPlots <- file.path(plots, "01-gene1-fit.png")
  cases <- list(
    # A link where a plot goes: the file behind it must not be written.
    list(setup = function() { unlink(inPlots); file.symlink(target, inPlots) },
         says = "is a symbolic link"),
    # An input kept in the plot directory under a plot's name.
    list(setup = function() { unlink(inPlots); file.copy(s$expression, inPlots) },
         expression = inPlots, says = "is the expression file"),
    list(output = file.path(plots, "02-gene9-window.png"),
         says = "a plot could take the name of the results file"),
    list(plotDir = out, output = out, says = "it is the results file"),
    list(plotDir = target, says = "it is a file"))
  for (case in cases) {
    if (!is.null(case$setup)) case$setup()
    before <- dirSnapshot(dir)
    r <- run(output = if (is.null(case$output)) out else case$output,
             plotDir = if (is.null(case$plotDir)) plots else case$plotDir,
             expression = if (is.null(case$expression)) s$expression else case$expression)
    expect_identical(r$status, 1L, info = case$says)
    expect_length(r$err, 1)
    expect_match(r$err, case$says, fixed = TRUE)
    expect_identical(dirSnapshot(dir), before, info = case$says)
    expect_false(file.exists(out))
  }
  expect_identical(readLines(target), "mine")
})
