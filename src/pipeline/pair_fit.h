// The fit stage of the engine: one gene against some of a group's genotype
// columns, on a workspace bound to one covariate basis. Each worker thread
// owns its fitter. The batch and literal fitters give the literal fit's
// bits; the grouped fitter the grouped fit's (fit/grouped_fit.h), handing
// pairs to the batch fit where that fit does.
#ifndef MORVANE_PIPELINE_PAIR_FIT_H
#define MORVANE_PIPELINE_PAIR_FIT_H

#include <memory>

class PairFitter {
public:
    virtual ~PairFitter() {}
    // Prepares for pairs over n samples and an n x m basis, which must stay
    // alive while it is bound; false when the workspace cannot be had.
    virtual bool bind(const double* basis, int n, int m) = 0;
    // The genotype columns the next genes' pairs are fitted against:
    // `count` columns of n values each (n as bound), which stay in place
    // until the next call. False when memory cannot be had.
    virtual bool setColumns(const double* x, int count) = 0;
    // The eight values of the fit of y against each of the `count` columns
    // `columns` (indices into those of setColumns), into results[8 * k ...].
    virtual void fitGene(const double* y, const int* columns, int count,
                         double* results) = 0;
};

// How a scan fits its pairs: the batch fit, the literal one pair by pair
// (both the literal bits), or the grouped fit.
enum FitKind { fitBatch = 0, fitLiteral = 1, fitGrouped = 2 };

std::unique_ptr<PairFitter> newPairFitter(FitKind kind);

// Passes after which a search gives up; a fit that ends there did not
// converge.
int fitPassCap();

#endif
