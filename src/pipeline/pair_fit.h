// The fit stage of the engine: one gene against a run of genotype columns,
// on a workspace bound to one covariate basis. Each worker thread owns its
// fitter; every fitter gives the bits of the literal fit for every pair.
#ifndef MORVANE_PIPELINE_PAIR_FIT_H
#define MORVANE_PIPELINE_PAIR_FIT_H

#include <memory>

class PairFitter {
public:
    virtual ~PairFitter() {}
    // Prepares for pairs over n samples and an n x m basis, which must stay
    // alive while it is bound; false when the workspace cannot be had.
    virtual bool bind(const double* basis, int n, int m) = 0;
    // The eight values of the fit of y against each of `count` genotype
    // columns of n values, into results[8 * k ...].
    virtual void fitGene(const double* y, const double* const* snps, int count,
                         double* results) = 0;
};

// The batch scan's fit (fit/fast_fit.h).
std::unique_ptr<PairFitter> newBatchFitter();
// The literal fit, pair by pair (fit/effect_size.h).
std::unique_ptr<PairFitter> newLiteralFitter();

// Passes after which a search gives up; a fit that ends there did not
// converge.
int fitPassCap();

#endif
