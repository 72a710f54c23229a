# A results file read back, as the plots drawn after a scan need it: text,
# gzip or Parquet, as the writer made it; identifiers as text, the other
# columns as numbers or flags.

readResultsFile <- function(path) {
  if (resultsFormat(path) == "parquet") {
    needPackage("nanoparquet", "read Parquet files")
    return(as.data.frame(nanoparquet::read_parquet(path)))
  }
  checkReadable(path, "results")
  plain <- plainCopy(path)
  if (isTRUE(attr(plain, "temporary"))) on.exit(unlink(plain))
  # Typed by the parser: a tenth of the time of text converted afterwards.
  text <- c("geneId", "variantId", "chrom", "ref", "alt", "skipReason")
  quietFread(path, "results", plain, colClasses = list(character = text),
             header = TRUE, na.strings = c("NA", ""))
}
