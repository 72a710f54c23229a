// The effect-size fit for one gene-variant pair (declaration and layout).
#ifndef MORVANE_FIT_EFFECT_SIZE_H
#define MORVANE_FIT_EFFECT_SIZE_H

// Positions in the eight-value fit result.
enum FitResultIndex {
    FIT_BETA0 = 0,
    FIT_BETA1,
    FIT_ITERATIONS,
    FIT_RSS,
    FIT_RSS_NULL,
    FIT_F_STATISTIC,
    FIT_RATIO,
    FIT_RATIO_SE,
    FIT_RESULT_LENGTH
};

extern "C" void internalEstimate(const double* snp, const double* gene,
                                 const double* cvrt, int ncvrt, int nsample,
                                 double* bufn1, double* bufn2, double* bufc,
                                 double* result);

#endif
