// The genotypes of one task of a scan as a source hands them over: dosages
// of the study's samples (samples x variants, NaN for a missing call) and
// each variant's names, in the order the file holds them.
#ifndef MORVANE_GENOTYPES_SLAB_GENOTYPES_H
#define MORVANE_GENOTYPES_SLAB_GENOTYPES_H

#include "../pipeline/scan_plan.h"

#include <string>
#include <vector>

struct SlabGenotypes {
    int n = 0;
    std::vector<double> dosage;
    std::vector<double> pos;
    std::vector<TextRef> id, chrom, ref, alt;
    // Bytes of names made while reading (a VCF's), which the TextRefs above
    // point into once the read is complete (see pinNames()).
    std::string names;
    std::vector<std::size_t> nameOffsets; // 4 per variant, into `names`
    long skippedRecords = 0;              // not biallelic, or no calls
    int count() const { return (int)pos.size(); }
    void clear(int samples)
    {
        n = samples;
        dosage.clear();
        pos.clear();
        id.clear();
        chrom.clear();
        ref.clear();
        alt.clear();
        names.clear();
        nameOffsets.clear();
        skippedRecords = 0;
    }
};

// Why a source or a task failed: a code the R side turns into the message
// its own readers give, with what the message needs.
enum ScanFailure {
    failNone = 0,
    failMemory,          // a buffer or a thread could not be had
    failInfinite,        // a dosage is infinite
    failOpen,            // the genotype file or its index could not be opened
    failQuery,           // the region could not be queried
    failRecord,          // a record htslib cannot parse (detail: its position)
    failRepeatedIds,     // two records of a region with one name (text: the names)
    failShortFile,       // a PLINK .bed file shorter than its variants need
    failWrite            // the results file could not be written
};

struct ScanError {
    int code = failNone;
    double detail = 0;
    std::string text;
};

#endif
