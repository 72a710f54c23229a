// The safeguarded Gauss-Newton search for theta = beta1 / beta0 in
// y = log(beta0 + beta1 x) + covariates, and the estimates derived from it.
// Every operation is in the order that defines the results bit for bit.
#include "../exact_math.h"
#include "effect_size.h"
#include "../kernels/projection.h"

#include <cmath>

namespace {

const int maxPasses = 300;
// Decimal literals, deliberately not DBL_EPSILON and DBL_MAX.
const double boundEps = 2.220446e-16;
const double rssStart = 1.797693e308;

double sumOfSquares(const double* v, int n)
{
    double s = 0.0;
    for (int k = 0; k < n; ++k) {
        const double t = v[k] * v[k];
        s += t;
    }
    return s;
}

double dotProduct(const double* a, const double* b, int n)
{
    double s = 0.0;
    for (int k = 0; k < n; ++k) {
        const double t = a[k] * b[k];
        s += t;
    }
    return s;
}

} // namespace

extern "C" void internalEstimate(const double* snp, const double* gene,
                                 const double* cvrt, int ncvrt, int nsample,
                                 double* bufn1, double* bufn2, double* bufc,
                                 double* result)
{
    const int n = nsample;
    const int m = ncvrt;

    // Bounds keeping 1 + theta * x > 0 for every sample; NaN never wins.
    double xmax = boundEps;
    double xmin = -boundEps;
    for (int k = 0; k < n; ++k) {
        if (snp[k] > xmax) xmax = snp[k];
        if (snp[k] < xmin) xmin = snp[k];
    }
    const double lower = -1.0 / xmax;
    const double upper = -1.0 / xmin;

    double base = 0.0;
    double step = 0.0;
    double thetaAcc = 0.0;
    double rssBest = rssStart;
    double rssNull = 0.0;
    double rss = 0.0;
    double theta = 0.0;
    const double tolerance = 1e-12 * n;
    int j = 0;

    for (;;) {
        theta = base + step;
        if (theta <= lower) theta = (thetaAcc + lower) * 0.5;
        if (theta >= upper) theta = (thetaAcc + upper) * 0.5;

        for (int k = 0; k < n; ++k) {
            const double xt = snp[k] * theta;
            bufn1[k] = xt + 1.0;
            bufn2[k] = gene[k] - std::log1p(xt);
        }
        orthogonolizeVector(bufn2, cvrt, bufc, bufn2, n, m);
        rss = sumOfSquares(bufn2, n);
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
            const double sdd = sumOfSquares(bufn1, n);
            const double sdr = dotProduct(bufn1, bufn2, n);
            vecmatProduct(bufn1, cvrt, bufc, n, m);
            const double saa = sumOfSquares(bufc, m);
            const double inverse = 1.0 / (sdd - saa);
            step = inverse * sdr;
            thetaAcc = theta;
            rssBest = rss;
            base = theta;
        }

        ++j;
        if (j == maxPasses) {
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
    const double beta0 = std::exp(sy / n - sl / n);
    const double beta1 = theta * beta0;

    // Half the curvature of RSS at theta: |P(d)|^2 + u . P(d^2).
    for (int k = 0; k < n; ++k) {
        const double xt = snp[k] * theta;
        bufn1[k] = snp[k] / (xt + 1.0);
    }
    orthogonolizeVector(bufn1, cvrt, bufc, bufn2, n, m);
    const double h1 = sumOfSquares(bufn2, n);
    for (int k = 0; k < n; ++k) {
        const double xt = snp[k] * theta;
        bufn2[k] = gene[k] - std::log1p(xt);
        bufn1[k] = bufn1[k] * bufn1[k];
    }
    orthogonolizeVector(bufn1, cvrt, bufc, bufn1, n, m);
    const double h2 = dotProduct(bufn1, bufn2, n);
    const double curvature = h2 + h1;

    const int df = n - m - 1;
    const double s2 = rss / df;

    result[FIT_BETA0] = beta0;
    result[FIT_BETA1] = beta1;
    result[FIT_ITERATIONS] = j;
    result[FIT_RSS] = rss;
    result[FIT_RSS_NULL] = rssNull;
    result[FIT_F_STATISTIC] = (rssNull - rss) / s2;
    result[FIT_RATIO] = theta;
    result[FIT_RATIO_SE] = std::sqrt(s2 / curvature);
}
