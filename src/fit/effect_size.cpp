// The safeguarded Gauss-Newton search for theta = beta1 / beta0 in
// y = log(beta0 + beta1 x) + covariates, and the estimates derived from it.
// Every operation is in the order that defines the results bit for bit.
#include "../exact_math.h"
#include "effect_size.h"
#include "search_steps.h"
#include "../kernels/projection.h"

#include <cmath>

extern "C" void internalEstimate(const double* snp, const double* gene,
                                 const double* cvrt, int ncvrt, int nsample,
                                 double* bufn1, double* bufn2, double* bufc,
                                 double* result)
{
    const int n = nsample;
    const int m = ncvrt;

    double lower;
    double upper;
    searchBounds(snp, n, &lower, &upper);

    double base = 0.0;
    double step = 0.0;
    double thetaAcc = 0.0;
    double rssBest = searchRssStart;
    double rssNull = 0.0;
    double rss = 0.0;
    double theta = 0.0;
    const double tolerance = 1e-12 * n;
    int j = 0;

    for (;;) {
        theta = searchTrial(base, step, thetaAcc, lower, upper);

        for (int k = 0; k < n; ++k) {
            const double xt = snp[k] * theta;
            bufn1[k] = xt + 1.0;
            bufn2[k] = gene[k] - std::log1p(xt);
        }
        orthogonolizeVector(bufn2, cvrt, bufc, bufn2, n, m);
        rss = searchSumOfSquares(bufn2, n);
        if (j == 0) rssNull = rss;

        // Convergence is tested before rejection: a pass that rises by less
        // than the tolerance still ends the search with its own theta.
        if (tolerance > std::fabs(rss / rssBest - 1.0)) break;

        if (rss > rssBest) {
            base = (theta + thetaAcc) * 0.5;
            step = 0.0;
        } else {
            // Accepted, NaN included: d = x / (1 + theta x).
            for (int k = 0; k < n; ++k) bufn1[k] = snp[k] / bufn1[k];
            const double sdd = searchSumOfSquares(bufn1, n);
            const double sdr = searchDot(bufn1, bufn2, n);
            vecmatProduct(bufn1, cvrt, bufc, n, m);
            const double saa = searchSumOfSquares(bufc, m);
            const double inverse = 1.0 / (sdd - saa);
            step = inverse * sdr;
            thetaAcc = theta;
            rssBest = rss;
            base = theta;
        }

        ++j;
        if (j == searchMaxPasses) {
            // The point the next pass would start from: the last trial after
            // an acceptance, the unevaluated midpoint after a rejection.
            theta = base;
            break;
        }
    }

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

    searchWriteResult(theta, j, rss, rssNull, sy, sl, curvature, n, m,
                      result);
}
