# The compiled site list of a VCF or BCF file and the positions its index
# gives by region, on one thread or several, against the same read by
# vcfppR's table reader, on files made by bgzip, tabix and bcftools.

skip_if_not_installed("vcfppR")
skip_if_not(Morvane:::compiledFacts()$htslib, "built without htslib")

siteFiles <- fixtureOnce("vcf-sites", function(dir) {
  header <- c("##fileformat=VCFv4.2", "##contig=<ID=chr1,length=9000000>",
              "##contig=<ID=2,length=9000000>",
              "##FORMAT=<ID=GT,Number=1,Type=String,Description=\"Genotype\">",
              "##FORMAT=<ID=DS,Number=1,Type=Float,Description=\"Dosage\">",
              "##ALT=<ID=DEL,Description=\"Deletion\">",
              "##FILTER=<ID=q10,Description=\"Low\">",
              "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tA\tB\tC")
  # Unnamed, shared and odd IDs; multi-allelic, no ALT, symbolic and
  # spanning ALTs; haploid, missing and polyploid calls; DS beside GT; a
  # second chromosome without "chr"; a third the header does not declare;
  # records spread over several Mb, so that regions use several bins.
  records <- c(
    "chr1\t100\trs1\tA\tG\t.\tPASS\t.\tGT\t0/1\t1/1\t0/0",
    "chr1\t200\t.\tAT\tA,ATT\t-3\tq10\t.\tGT\t0/1\t1/2\t0/0",
    "chr1\t300\trs3\tC\t.\t50\t.\t.\tGT\t0\t./.\t0/0",
    "chr1\t350\trs4;rs5\tC\t<DEL>\t50\t.\t.\tGT:DS\t0:0.5\t.:.\t0/0:1",
    "chr1\t400\trs1\tG\tT\t.\tPASS\t.\t.\t.\t.\t.",
    "chr1\t1500000\trs6\tg\tt\t.\tPASS\t.\tGT\t0/1/1\t1|1\t0/0",
    "chr1\t2600000\trs7\tT\tC\t.\tPASS\t.\tGT\t0|1\t.|1\t0",
    "2\t100\trs8\tA\tG\t.\tPASS\t.\tGT\t0/1\t1/1\t0/0",
    "2\t150\trs9\tA\t*\t.\tPASS\t.\tGT\t0/1\t1/1\t0/0",
    "2\t3100000\trs10\tA\tC,G,T\t.\tPASS\t.\tGT\t1/3\t2/2\t0/0",
    "chrU\t5\trs11\tA\tG\t.\tPASS\t.\tGT\t0/1\t1/1\t0/0")
  plain <- file.path(dir, "s.vcf")
  writeLines(c(header, records), plain)
  csi <- file.path(dir, "csi.vcf")
  file.copy(plain, csi)
  # A record whose first sample's call does not parse ends a read in order.
  broken <- file.path(dir, "broken.vcf")
  writeLines(c(header, records[1:2], sub("\t0\t", "\tx/y\t", records[3]), records[-(1:3)]),
             broken)
  # A BCF file declares every contig.
  declared <- file.path(dir, "declared.vcf")
  writeLines(c(header[1:3], "##contig=<ID=chrU,length=100>", header[-(1:3)], records), declared)
  list(plain = plain, tbi = indexedVcf(plain), csi = indexedVcf(csi, csi = TRUE),
       bcf = indexedBcf(declared), broken = broken)
})

test_that("the site list in order is the R reader's, in every encoding", {
  skipWithoutTools("bgzip", "tabix", "bcftools")
  ns <- asNamespace("Morvane")
  for (kind in names(siteFiles())) {
    path <- siteFiles()[[kind]]
    for (sample in c("A", "-")) for (threads in 1:2) {
      compiled <- ns$vcfSiteTable(path, sample, threads)
      expect_identical(compiled, ns$vcfppSiteTable(path, "", sample),
                       info = paste(kind, sample, threads))
    }
    expect_length(compiled$pos, if (kind == "broken") 2L else 11L)
  }
})

test_that("the positions read through the index by region are the R reader's, on any threads", {
  skipWithoutTools("bgzip", "tabix", "bcftools")
  ns <- asNamespace("Morvane")
  regions <- c("chr1:1-1000000", "chr1:1000001-2000000", "chr1:150-360", "chr1:2000001-3000000",
               "2:1-3000000", "2:3000001-4000000", "chr1:5000000-6000000")
  for (kind in c("tbi", "csi", "bcf")) {
    path <- siteFiles()[[kind]]
    expected <- lapply(regions, function(region) ns$vcfppSiteTable(path, region, "A")$pos)
    # More threads than regions, too.
    for (threads in c(1, 3, 16))
      expect_identical(ns$vcfRegionStarts(path, regions, "A", threads), expected,
                       info = paste(kind, threads))
    expect_error(ns$vcfRegionStarts(path, "chr9:1-100", "A"),
                 "cannot read the VCF file: a region the index cannot answer", info = kind)
  }
  expect_error(.Call(ns$support$vcfRegionStartsC, siteFiles()$plain, "chr1", 2L),
               "cannot load the index")
  expect_error(.Call(ns$support$vcfSitesC, file.path(tempdir(), "none.vcf"), "A", 1L),
               "cannot open the file")
  expect_error(.Call(ns$support$vcfSitesC, siteFiles()$plain, NA_character_, 1L), "`sample`")
  expect_error(.Call(ns$support$vcfSitesC, siteFiles()$plain, "A", 0L), "`threads`")
  expect_error(.Call(ns$support$vcfRegionStartsC, siteFiles()$tbi, NA_character_, 1L), "missing")
})

test_that("the site lists are the same under gctorture", {
  skipWithoutTools("bgzip", "tabix", "bcftools")
  support <- Morvane:::support
  path <- siteFiles()$tbi
  calls <- list(
    vcfSitesC = function() .Call(support$vcfSitesC, path, "A", 2L),
    vcfRegionStartsC = function()
      .Call(support$vcfRegionStartsC, path, c("chr1:1-2000000", "2:1-4000000"), 2L))
  for (routine in names(calls)) {
    plain <- calls[[routine]]()
    tortured <- tryCatch({
      gctorture(TRUE)
      calls[[routine]]()
    }, finally = gctorture(FALSE))
    expect_identical(tortured, plain, info = routine)
  }
})
