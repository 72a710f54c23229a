// The theta search that the literal fit and the batch scan's fit share: its
// constants and bounds, its state, the loop with every step that follows a
// pass's evaluation (convergence, rejection, acceptance, the pass cap), and
// the closing statistics. A fit supplies only how a pass is evaluated at
// theta, so the two cannot drift apart in any decision the search takes.
#ifndef MORVANE_FIT_SEARCH_STEPS_H
#define MORVANE_FIT_SEARCH_STEPS_H

#include "effect_size.h"

#include <cmath>
#include <cstdint>
#include <cstring>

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

// The four values a pass starts from, as bits.
struct SearchStart {
    std::uint64_t bits[4];

    bool operator==(const SearchStart& other) const
    {
        return std::memcmp(bits, other.bits, sizeof bits) == 0;
    }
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
    SearchState(const double* snp, int n) : SearchState(snp, n, n) {}

    // The same from `count` values that hold the extremes of the n samples'
    // genotypes (their distinct values, say): the extremes, and so the
    // bounds, are the same bits.
    SearchState(const double* values, int count, int n)
    {
        double xmax = searchBoundEps;
        double xmin = -searchBoundEps;
        for (int k = 0; k < count; ++k) {
            if (values[k] > xmax) xmax = values[k];
            if (values[k] < xmin) xmin = values[k];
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

    SearchStart start() const
    {
        const double values[4] = {base, step, thetaAcc, rssBest};
        SearchStart out;
        std::memcpy(out.bits, values, sizeof out.bits);
        return out;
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

    // Where the cap leaves a search whose passes all repeat the last one.
    void skipToCap()
    {
        passes = searchMaxPasses;
        theta = base;
    }
};

// Whether the search may stop early where it provably repeats itself (the
// batch scan's fit) or runs every pass literally (the reference fit).
enum SearchRepeats { searchEveryPass, searchSkipRepeats };

// Runs the search to its end. The fit's pass object provides
//   double residual(double theta, int pass): the RSS at theta of the pass
//     numbered `pass` from 0, keeping what stepTerms needs;
//   SearchStepTerms stepTerms(double theta): called only for a pass that is
//     being accepted, right after its residual;
//   bool giveUp(const SearchState& s): asked right after each evaluation,
//     before any decision; true ends the search where it stands, and
//     searchRun returns false, so that the caller fits the pair another way
//     (a fit whose arithmetic may be trusted only on part of the search
//     says so here; the literal fits never give up).
//
// With searchSkipRepeats, a pass that leaves base, step, thetaAcc and
// rssBest bit for bit as it found them ends the search at the cap at once,
// with the bits the literal passes would give. The next pass's point is
// trial() of those four values; its RSS is a function of that point and the
// data alone (every scratch value a pass reads, it has written itself, and
// the pass number matters only to pass 0, which is behind us); convergence,
// rejection and acceptance depend only on that RSS and the four values. So
// every pass up to the cap would evaluate the same point, get the same RSS,
// not converge and leave the state unchanged once more, and the cap would
// then set theta = base and keep that RSS: exactly what skipToCap() does
// now. Searches that run to the cap settle into such a repetition: a state
// of NaNs once theta lands on a bound, a rejected midpoint that rounds back
// to its own trial point (beside a bound, or at 0 after an infinite first
// RSS), an exact fit (RSS 0) accepted with a zero step -- on the simulated
// study of bench/capped-searches.R within 55 to 59 passes.
template <SearchRepeats Repeats, class Pass>
bool searchRun(SearchState* s, Pass* pass)
{
    for (;;) {
        const SearchStart before = s->start();
        s->trial();
        s->evaluated(pass->residual(s->theta, s->passes));
        if (pass->giveUp(*s)) return false;
        // Convergence is tested before rejection: a pass that rises by less
        // than the tolerance still ends the search with its own theta.
        if (s->converged()) return true;
        if (s->rises())
            s->reject();
        else
            s->accept(pass->stepTerms(s->theta)); // NaN included
        if (s->countPass()) return true;
        if (Repeats == searchSkipRepeats && s->start() == before) {
            s->skipToCap();
            return true;
        }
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
