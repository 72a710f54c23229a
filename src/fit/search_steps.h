// Steps of the theta search that the literal fit and the batch scan's fit
// share word for word: the constants, the bounds, the clamps and the
// closing statistics.
#ifndef MORVANE_FIT_SEARCH_STEPS_H
#define MORVANE_FIT_SEARCH_STEPS_H

#include "effect_size.h"

#include <cmath>

const int searchMaxPasses = 300;
// Decimal literals, deliberately not DBL_EPSILON and DBL_MAX.
const double searchBoundEps = 2.220446e-16;
const double searchRssStart = 1.797693e308;

// Sums in ascending order from 0.0, one rounded product per term.
inline double searchSumOfSquares(const double* v, int n)
{
    double s = 0.0;
    for (int k = 0; k < n; ++k) {
        const double t = v[k] * v[k];
        s += t;
    }
    return s;
}

inline double searchDot(const double* a, const double* b, int n)
{
    double s = 0.0;
    for (int k = 0; k < n; ++k) {
        const double t = a[k] * b[k];
        s += t;
    }
    return s;
}

// Bounds keeping 1 + theta * x > 0 for every sample; NaN never wins.
inline void searchBounds(const double* snp, int n, double* lower,
                         double* upper)
{
    double xmax = searchBoundEps;
    double xmin = -searchBoundEps;
    for (int k = 0; k < n; ++k) {
        if (snp[k] > xmax) xmax = snp[k];
        if (snp[k] < xmin) xmin = snp[k];
    }
    *lower = -1.0 / xmax;
    *upper = -1.0 / xmin;
}

// The trial point of a pass, pulled halfway back from a bound it reaches.
inline double searchTrial(double base, double step, double thetaAcc,
                          double lower, double upper)
{
    double theta = base + step;
    if (theta <= lower) theta = (thetaAcc + lower) * 0.5;
    if (theta >= upper) theta = (thetaAcc + upper) * 0.5;
    return theta;
}

// Writes the FitResult from the search's outcome and the two sums at the
// final theta.
inline void searchWriteResult(double theta, int passes, double rss,
                              double rssNull, double sy, double sl,
                              double curvature, int n, int m, double* result)
{
    const double beta0 = std::exp(sy / n - sl / n);
    const double beta1 = theta * beta0;
    const int df = n - m - 1;
    const double s2 = rss / df;

    result[FIT_BETA0] = beta0;
    result[FIT_BETA1] = beta1;
    result[FIT_ITERATIONS] = passes;
    result[FIT_RSS] = rss;
    result[FIT_RSS_NULL] = rssNull;
    result[FIT_F_STATISTIC] = (rssNull - rss) / s2;
    result[FIT_RATIO] = theta;
    result[FIT_RATIO_SE] = std::sqrt(s2 / curvature);
}

#endif
