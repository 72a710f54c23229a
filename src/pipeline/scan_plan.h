// A prepared cis scan as the compiled engine runs it: plain arrays and
// counts, filled once on R's thread from the prepared study and only read
// afterwards, by every worker thread at once. Strings are (bytes, length)
// pairs whose bytes stay alive for the whole run.
#ifndef MORVANE_PIPELINE_SCAN_PLAN_H
#define MORVANE_PIPELINE_SCAN_PLAN_H

#include "../text/exact_double.h"

#include <cstddef>

struct TextRef {
    const char* bytes;
    int length;
};

// The samples a gene's fit uses: all of them when its expression is
// complete, else those with expression, with the covariate basis built
// for them. df < 1 leaves the gene's pairs unfitted, for `skipReason`.
struct SampleGroup {
    int nUsed;
    const int* rows;      // nUsed sample rows, 0-based; null for all
    int m;
    const double* basis;  // nUsed x m, orthonormal
    int df;               // nUsed - m - 1
    int skipReason;       // a ScanSkip, used when df < 1
};

// Why a pair has no fit; the words are the skipReason column's.
enum ScanSkip {
    skipNone = 0,
    skipFewSamples,          // "too few samples for the covariates"
    skipFewWithExpression,   // "too few samples with expression for the covariates"
    skipUnobserved,          // "no observed genotype"
    skipMonomorphic,         // "monomorphic variant"
    skipFlat,                // "no expression variance after the covariates"
    skipReasonCount
};

const char* scanSkipText(int reason);

// One task: the study's genes first..last (0-based, inclusive) against the
// variants of one region of one chromosome, its rows cut into blocks at
// the study's slab starts on that chromosome (none: one block per gene).
struct ScanTask {
    int index;             // its place among the tasks
    int firstGene;
    int lastGene;
    const double* slabStarts;
    int nSlabStarts;
    // What the genotype source reads for this task: rows of a PLINK file
    // or columns of an in-memory matrix (sites, nSites), or a region query
    // of an indexed VCF/BCF (null: no such sequence in the file).
    const int* sites;
    int nSites;
    const char* query;
    double from, to;       // positions kept from a region query
    // Records that start at or after this position are this task's to
    // count among those skipped (regions of neighbouring tasks overlap).
    double countFrom;
};

struct ScanPlan {
    int n;                   // samples
    int nGenes;
    const TextRef* geneIds;
    const double* tss;
    const int* geneGroup;    // index into groups
    const int* flatGene;     // 1: no expression variance after the covariates
    const double* expression; // n x nGenes, column-major
    int nGroups;
    const SampleGroup* groups;
    int nTasks;
    const ScanTask* tasks;
    int firstRow, lastRow;   // the study rows of the scan (its part)
    double window;
    double minMaf, minMac;   // both 0: no filter
    double macFactor;        // minMac is compared as minMac * macFactor
    double z;                // the fold-change interval's normal quantile
    double ln2;              // log(2) as R computes it
    double na;               // R's NA for doubles
    int fit;                 // a FitKind (pair_fit.h)
    bool filterP;            // keep only rows with pValue <= pThreshold
    double pThreshold;
    int gzipLevel;           // 0: plain text
    int gzipEngine;          // a GzipEngine (text/gzip_member.h)
    DoubleReader reads;      // the parser the text must read back through
    // The F distribution's upper tail, as R computes it: pfUpper(x, df).
    double (*pfUpper)(double x, double df);
};

#endif
