// One task of a scan from its genotypes to finished results blocks: its cis
// pairs, the minor-allele filters, imputation and the pairs left unfitted,
// the fit, the derived columns, the nominal cut, and the rows as the
// results file's bytes, one block per gene and slab (what R/fit-cis.R,
// R/batch.R and R/cis-scan.R do for a chunk, to the byte).
#ifndef MORVANE_PIPELINE_SLAB_JOB_H
#define MORVANE_PIPELINE_SLAB_JOB_H

#include "scan_plan.h"
#include "pair_fit.h"
#include "../genotypes/slab_genotypes.h"
#include "../text/gzip_member.h"

#include <atomic>
#include <string>
#include <vector>

struct ResultsBlock {
    int gene;          // study row, 0-based
    std::string bytes; // text, or one gzip member
};

struct SlabOutput {
    std::vector<ResultsBlock> blocks;
    double rows = 0;                  // pairs fitted or skipped
    double written = 0;               // rows kept by the nominal cut
    double leftOut = 0;               // pairs the minor-allele filters took out
    double skipped[skipReasonCount] = {0};
    double undefinedAfc = 0;          // kept rows with 1 + 2 theta <= 0
    long skippedRecords = 0;          // of the source, for its message
};

// What one worker keeps between tasks: its fitter, its compressor and the
// scratch the tasks reuse.
struct SlabWorker {
    std::unique_ptr<PairFitter> fitter;
    int boundGroup = -1;
    GzipMembers gzip;
    bool gzipReady = false;
    std::vector<double> gathered;  // a gene's expression over its samples
    const std::atomic<bool>* cancel = nullptr; // set: stop at the next gene
};

// Runs task `t` of `plan` on the genotypes read for it. False when the
// fitter's workspace or the compressor's memory could not be had, or when
// cancelled (std::bad_alloc is thrown through otherwise).
bool runSlabJob(const ScanPlan& plan, int t, const SlabGenotypes& g,
                SlabWorker* worker, SlabOutput* out);

#endif
