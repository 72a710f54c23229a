// The .Call entry points of the support library (see Makevars): the
// pipeline's compiled helpers, each converting and checking its arguments
// before it calls code that sees only raw arrays and counts.
#ifndef MORVANE_BINDINGS_SUPPORT_ENTRIES_H
#define MORVANE_BINDINGS_SUPPORT_ENTRIES_H

#include <Rinternals.h>
#include <R_ext/Rdynload.h>

extern "C" {

void R_init_MorvaneSupport(DllInfo* dll);

// Gene-level permutation pass (entry_permutation.cpp).
SEXP permutationRoundC(SEXP y, SEXP X, SEXP Q, SEXP from, SEXP to, SEXP seed,
                       SEXP gene, SEXP first, SEXP count);
SEXP permutationWindowC(SEXP y, SEXP X, SEXP Q, SEXP lanes);
SEXP permutedBestC(SEXP e, SEXP xr, SEXP xx, SEXP Q, SEXP seed, SEXP gene,
                   SEXP first, SEXP count, SEXP lanes);
SEXP permutationLanesC();
SEXP seededPermutationsC(SEXP seed, SEXP gene, SEXP n, SEXP first,
                         SEXP count);
SEXP orderedSumC(SEXP x);

// What each path names and which file it leads to (entry_files.cpp).
SEXP fileFactsC(SEXP paths);

// Members and decompressed bytes of a complete gzip file
// (entry_gzip_stream.cpp).
SEXP gzipStreamFactsC(SEXP path);

// Lines of a text file, plain or gzip, that are neither empty nor comments
// (entry_data_lines.cpp).
SEXP dataLineCountC(SEXP path);

// Results blocks as text, optionally gzip members (entry_text.cpp).
SEXP formatTsvBlockC(SEXP columns, SEXP header, SEXP level);
// Consecutive blocks of rows, ending at `ends`, each as formatTsvBlockC
// makes it alone (without a header), compressed by `engine` ("zlib" or
// "libdeflate"): a list of raw vectors.
SEXP formatTsvBlocksC(SEXP columns, SEXP ends, SEXP level, SEXP engine);

// TRUE: take SIGTERM as an interrupt from now on; returns whether it is (it
// is not when SIGINT has no handler). FALSE: put the earlier handler back;
// returns whether a SIGTERM arrived meanwhile.
SEXP catchTerminationC(SEXP on);
SEXP followParentC(SEXP parent);
// TRUE: record how forked children end, watching child `pid` by name unless
// it is NA; FALSE: stop recording. childExitC: c(how, value) of a child (1
// exited with status value, 2 killed by signal value, 0 unknown).
SEXP watchChildExitsC(SEXP on, SEXP pid);
SEXP childExitC(SEXP pid);

// VCF records as text decoded into dosages (entry_vcf_text.cpp).
SEXP vcfTextDosageC(SEXP lines, SEXP samples, SEXP ds);
// The sites of a VCF or BCF file in order, parsing the calls of `sample`
// alone, and the positions its index gives for each region, on `threads`
// threads (entry_vcf_sites.cpp).
SEXP vcfSitesC(SEXP path, SEXP sample, SEXP threads);
SEXP vcfRegionStartsC(SEXP path, SEXP regions, SEXP threads);

// A VCF/BCF file without an index read whole in steps, and its dosages
// widened (entry_vcf_whole.cpp).
SEXP vcfWholeStartC(SEXP path, SEXP subset, SEXP hasDs, SEXP threads);
SEXP vcfWholeStepC(SEXP read, SEXP milliseconds);
SEXP vcfWholeResultC(SEXP read);
SEXP vcfWholeDosageC(SEXP values, SEXP nSamples, SEXP rows, SEXP columns);

// Freed memory given back to the system; TRUE when some was
// (entry_memory.cpp).
SEXP releaseFreeMemoryC();

// Counted-allele frequency of each column of a samples x variants dosage
// matrix (entry_allele_frequency.cpp).
SEXP alleleFrequencyC(SEXP X);

// The threaded scan engine (entry_scan_engine.cpp): started on a plan,
// stepped, finished or stopped; and what the compiled fit fixes (the
// number of values of a fit, its pass cap) and whether htslib is built in.
SEXP scanEngineStartC(SEXP plan);
SEXP scanEngineStepC(SEXP engine, SEXP millis);
SEXP scanEngineFinishC(SEXP engine, SEXP trailer);
SEXP scanEngineStopC(SEXP engine);
SEXP scanEngineFeedC(SEXP engine, SEXP task, SEXP dosage, SEXP variants);
SEXP scanEngineFactsC();

// Missing dosages imputed by the variant's mean, with their counts, and
// whether each variant's calls are one value (entry_dosage_columns.cpp).
SEXP imputeDosageC(SEXP X);
SEXP singleValuedC(SEXP X);

// The grouped fit of runs of pairs from pair `start` on, until `budget` is
// spent; fills `out` (9 x pairs: the eight values and how they were
// obtained) and returns the next pair to fit (entry_grouped_fit.cpp).
SEXP groupedFitC(SEXP gene, SEXP snps, SEXP runGene, SEXP runFrom,
                 SEXP runTo, SEXP cvrt, SEXP out, SEXP start, SEXP budget);

// The joint fit of a gene's signals (entry_joint_fit.cpp).
SEXP jointFitC(SEXP y, SEXP X, SEXP Q);

}

#endif
