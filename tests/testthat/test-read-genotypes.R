# The readers inside the scan: every genotype format gives samples x
# variants doubles, the public readers' matrix transposed, for whole files,
# regions, chosen samples and regions without variants.

test_that("every format reads samples x variants, the public matrix transposed", {
  skip_if_not_installed("vcfppR")
  skip_if_not_installed("BEDMatrix")
  f <- fileFixture(nVariants = 13, n = 11)
  # Chromosomes in blocks, as an index needs.
  o <- order(f$variants$chrom)
  f$variants <- f$variants[o, ]
  f$dosage <- f$dosage[o, ]
  dir <- withr::local_tempdir()
  plain <- writeVcf(file.path(dir, "g.vcf"), f)
  bgz <- convertVcf(plain, file.path(dir, "g.vcf.gz"))
  expect_identical(system2("tabix", c("-p", "vcf", bgz)), 0L)
  files <- list(
    vcf = list(path = plain), indexed = list(path = bgz),
    bcf = list(path = convertVcf(plain, file.path(dir, "g.bcf"))),
    plink = list(path = paste0(writePlink(file.path(dir, "g"), f), ".bed")),
    text = list(path = writeTable(file.path(dir, "g.txt"),
                                  cbind(id = rownames(f$dosage), as.data.frame(f$dosage))),
                locations = writeTable(file.path(dir, "loc.txt"), f$variants)))
  queries <- list(list(), list(region = "chr2:3000-9000"),
                  list(samples = c(f$samples[c(7, 2)], "absent")),
                  list(region = "chr1:5000-9000", samples = f$samples[3:1]),
                  list(region = "chr1:1-100"))
  for (kind in names(files)) for (q in queries) {
    info <- paste(kind, deparse(q))
    args <- c(list(files[[kind]]$path), q, list(locations = files[[kind]]$locations))
    inside <- do.call(readGenotypeDosage, args)
    public <- do.call(readGenotypes, args)
    expect_true(is.double(inside$dosage), info = info)
    expect_identical(inside$dosage, t(public$genotypes), info = info)
    expect_identical(inside$variants, public$variants, info = info)
    keep <- if (is.null(q$samples)) f$samples else intersect(q$samples, f$samples)
    expect_identical(rownames(inside$dosage), keep, info = info)
  }
})
