// Where a scan's tasks get their genotypes from: each worker thread asks
// for its task's and keeps whatever it opened for the next one.
#ifndef MORVANE_GENOTYPES_SLAB_SOURCE_H
#define MORVANE_GENOTYPES_SLAB_SOURCE_H

#include "slab_genotypes.h"

class SlabSource {
public:
    virtual ~SlabSource() {}
    // Reads the genotypes of `task` for worker `worker` into *g (cleared
    // first); false with *error filled when they cannot be read.
    virtual bool read(const ScanTask& task, int worker, SlabGenotypes* g,
                      ScanError* error) = 0;
    // Into how many pieces the file is cut to be checked whole beside the
    // tasks by up to `threads` threads at once (0: it is not checked), and
    // the check of one piece; false with *error when it does not pass.
    virtual int wholeFileChecks(int) { return 0; }
    virtual bool checkWholeFile(int, ScanError*) { return true; }
    // Wakes and fails every read still waiting (a fed source's).
    virtual void cancel() {}
};

// Genotypes handed in by R's thread task by task, for the formats only R
// reads (PLINK 2): a worker's read waits until its task has been fed.
class FedSource : public SlabSource {
public:
    virtual void feed(int task, SlabGenotypes&& g) = 0;
};
FedSource* newFedSource(int n);

// The variants of a PLINK file or of an in-memory matrix, one row each,
// named as R named them; tasks list rows of this table (ScanTask::sites).
struct VariantTable {
    int count;
    const TextRef* id;
    const TextRef* chrom;
    const TextRef* ref;
    const TextRef* alt;
    const double* pos;
};

// Study samples x variants in memory, the columns the table's rows.
SlabSource* newMatrixSource(const VariantTable& variants, const double* dosage, int n);

// A variant-major PLINK 1 .bed file: row[k] is the file's row of table row
// k, flip[k] whether its dosage counts the other allele (2 - dosage);
// samples[i] the .fam position of study sample i; `fileSamples` the .fam's
// count. `threads` workers may read at once.
struct BedLayout {
    const char* path;
    int fileSamples;
    const int* samples;
    const int* row;
    const int* flip;
};
SlabSource* newBedSource(const VariantTable& variants, const BedLayout& bed, int n,
                         double na, int threads);

#endif
