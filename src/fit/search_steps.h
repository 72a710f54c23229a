// The theta search that the literal fit and the batch scan's fit share: its
// constants and bounds, its state, the loop with every step that follows a
// pass's evaluation (convergence, rejection, acceptance, the pass cap), and
// the closing statistics. A fit supplies only how a pass is evaluated at
// theta, so the two cannot drift apart in any decision the search takes.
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

// What an accepted pass gives the Gauss-Newton step, with d = x / (1 +
// theta x) and r the pass's residual: sdd = d.d, sdr = d.r, saa = |Q'd|^2.
struct SearchStepTerms {
    double sdd;
    double sdr;
    double saa;
};

struct SearchState {
    double lower;     // 1 + theta x > 0 for every sample strictly between
    double upper;     // lower and upper
    double tolerance; // of the convergence test, growing with n
    double base;      // the next trial point is base + step
    double step;
    double thetaAcc;  // the last accepted point, and its RSS
    double rssBest;
    double theta;     // the current pass's point, and its RSS
    double rss;
    double rssNull;   // the first pass's RSS
    int passes;       // passes that ended without converging

    // Bounds from the extreme genotype values (a NaN never wins the strict
    // comparisons), and the state before the first pass.
    SearchState(const double* snp, int n)
    {
        double xmax = searchBoundEps;
        double xmin = -searchBoundEps;
        for (int k = 0; k < n; ++k) {
            if (snp[k] > xmax) xmax = snp[k];
            if (snp[k] < xmin) xmin = snp[k];
        }
        lower = -1.0 / xmax;
        upper = -1.0 / xmin;
        tolerance = 1e-12 * n;
        base = 0.0;
        step = 0.0;
        thetaAcc = 0.0;
        rssBest = searchRssStart;
        theta = 0.0;
        rss = 0.0;
        rssNull = 0.0;
        passes = 0;
    }

    // The trial point, pulled halfway back from a bound it reaches; the
    // second clamp tests the possibly changed point.
    void trial()
    {
        theta = base + step;
        if (theta <= lower) theta = (thetaAcc + lower) * 0.5;
        if (theta >= upper) theta = (thetaAcc + upper) * 0.5;
    }

    void evaluated(double passRss)
    {
        rss = passRss;
        if (passes == 0) rssNull = passRss;
    }

    bool converged() const
    {
        return tolerance > std::fabs(rss / rssBest - 1.0);
    }

    bool rises() const { return rss > rssBest; }

    // Back halfway toward the last accepted point.
    void reject()
    {
        base = (theta + thetaAcc) * 0.5;
        step = 0.0;
    }

    // The reciprocal first, then the product.
    void accept(const SearchStepTerms& terms)
    {
        const double inverse = 1.0 / (terms.sdd - terms.saa);
        step = inverse * terms.sdr;
        thetaAcc = theta;
        rssBest = rss;
        base = theta;
    }

    // Counts a pass that did not converge; true at the cap, where theta
    // becomes the point the next pass would start from: the last trial
    // after an acceptance, the unevaluated midpoint after a rejection.
    bool countPass()
    {
        ++passes;
        if (passes < searchMaxPasses) return false;
        theta = base;
        return true;
    }
};

// Runs the search to its end. The fit's pass object provides
//   double residual(double theta, int pass): the RSS at theta of the pass
//     numbered `pass` from 0, keeping what stepTerms needs;
//   SearchStepTerms stepTerms(double theta): called only for a pass that is
//     being accepted, right after its residual.
template <class Pass>
void searchRun(SearchState* s, Pass* pass)
{
    for (;;) {
        s->trial();
        s->evaluated(pass->residual(s->theta, s->passes));
        // Convergence is tested before rejection: a pass that rises by less
        // than the tolerance still ends the search with its own theta.
        if (s->converged()) return;
        if (s->rises())
            s->reject();
        else
            s->accept(pass->stepTerms(s->theta)); // NaN included
        if (s->countPass()) return;
    }
}

// Writes the FitResult from the search's outcome, the two sums at the final
// theta (of y, and of log1p(x theta)) and half the curvature there.
inline void searchWriteResult(const SearchState& s, double sy, double sl,
                              double curvature, int n, int m, double* result)
{
    const double beta0 = std::exp(sy / n - sl / n);
    const double beta1 = s.theta * beta0;
    const int df = n - m - 1;
    const double s2 = s.rss / df;

    result[FIT_BETA0] = beta0;
    result[FIT_BETA1] = beta1;
    result[FIT_ITERATIONS] = s.passes;
    result[FIT_RSS] = s.rss;
    result[FIT_RSS_NULL] = s.rssNull;
    result[FIT_F_STATISTIC] = (s.rssNull - s.rss) / s2;
    result[FIT_RATIO] = s.theta;
    result[FIT_RATIO_SE] = std::sqrt(s2 / curvature);
}

#endif
