// The safeguarded Gauss-Newton search for theta = beta1 / beta0 in
// y = log(beta0 + beta1 x) + covariates, and the estimates derived from it,
// written literally: every operation is in the order that defines the
// results bit for bit, and the batch scan's fit is checked against this one.
#include "../exact_math.h"
#include "effect_size.h"
#include "search_steps.h"
#include "literal_pass.h"
#include "../kernels/projection.h"

#include <cmath>

extern "C" void internalEstimate(const double* snp, const double* gene,
                                 const double* cvrt, int ncvrt, int nsample,
                                 double* bufn1, double* bufn2, double* bufc,
                                 double* result)
{
    const int n = nsample;
    const int m = ncvrt;

    SearchState search(snp, n);
    LiteralPass pass(snp, gene, cvrt, n, m, bufn1, bufn2, bufc);
    searchRun<searchEveryPass>(&search, &pass);
    const double theta = search.theta;

    double sl = 0.0;
    double sy = 0.0;
    for (int k = 0; k < n; ++k) {
        const double xt = snp[k] * theta;
        sl += std::log1p(xt);
    }
    for (int k = 0; k < n; ++k) sy += gene[k];

    // Half the curvature of RSS at theta: |P(d)|^2 + u . P(d^2).
    for (int k = 0; k < n; ++k) {
        const double xt = snp[k] * theta;
        bufn1[k] = snp[k] / (xt + 1.0);
    }
    orthogonolizeVector(bufn1, cvrt, bufc, bufn2, n, m);
    const double h1 = searchSumOfSquares(bufn2, n);
    for (int k = 0; k < n; ++k) {
        const double xt = snp[k] * theta;
        bufn2[k] = gene[k] - std::log1p(xt);
        bufn1[k] = bufn1[k] * bufn1[k];
    }
    orthogonolizeVector(bufn1, cvrt, bufc, bufn1, n, m);
    const double h2 = searchDot(bufn1, bufn2, n);
    const double curvature = h2 + h1;

    searchWriteResult(search, sy, sl, curvature, n, m, result);
}
