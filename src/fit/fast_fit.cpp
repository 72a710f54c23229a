// The effect-size fit as the batch scan runs it: internalEstimate's search,
// operation for operation, with changes of schedule that keep every bit:
//   * the projections use the throughput kernels (independent sums
//     interleaved, residuals column by column), and a pass projects its
//     residual and its derivative in one sweep before it is judged;
//   * log1p(x * theta) depends only on the bits of x and theta, so a
//     genotype with few distinct values gets one log1p per value per pass,
//     and log1p(+-0) = +-0 (C Annex F) needs no call at all;
//   * the log1p values of the last evaluated pass are kept, so the closing
//     estimates at the same theta do not recompute them;
//   * the first pass, at theta = +0, is evaluated once per gene for every
//     genotype that leaves x * theta = +0 throughout.
#include "../exact_math.h"
#include "fast_fit.h"
#include "search_steps.h"
#include "../kernels/projection_blocked.h"

#include <cmath>
#include <cstdint>
#include <cstring>

namespace {

// Genotypes with more distinct values than this take the direct path.
const int maxLevels = 16;

std::uint64_t bitsOf(double x)
{
    std::uint64_t b;
    std::memcpy(&b, &x, sizeof b);
    return b;
}

// Finite with the sign bit clear, so that x * +0 is +0.
bool allFiniteUnsigned(const double* x, int n)
{
    const std::uint64_t infinityBits = 0x7ff0000000000000ULL;
    for (int k = 0; k < n; ++k)
        if (bitsOf(x[k]) >= infinityBits) return false;
    return true;
}

double log1pOf(double xt)
{
    return xt == 0.0 ? xt : std::log1p(xt);
}

// The distinct bit patterns of x, in order of first appearance, and each
// sample's index among them; 0 when there are more than maxLevels.
int findLevels(const double* x, int n, double* values, unsigned char* level)
{
    std::uint64_t keys[maxLevels];
    int count = 0;
    for (int k = 0; k < n; ++k) {
        const std::uint64_t key = bitsOf(x[k]);
        // A full scan with a select, not an early exit: hard calls come in
        // random order, and a branch per comparison would mispredict.
        int l = count;
        for (int t = 0; t < count; ++t) l = keys[t] == key ? t : l;
        if (l == count) {
            if (count == maxLevels) return 0;
            keys[count] = key;
            values[count] = x[k];
            ++count;
        }
        level[k] = (unsigned char)l;
    }
    return count;
}

// log1p(x * theta) for every sample, by level or directly, kept for the
// theta last asked for.
class GenotypeLogs {
public:
    GenotypeLogs(const double* snp, int n, FastFitWorkspace* ws)
        : snp_(snp), n_(n), ws_(ws),
          levels_(findLevels(snp, n, values_, ws->level)),
          haveTheta_(false), thetaBits_(0)
    {
    }

    // Fills resid with gene - log1p(x * theta), keeping the logs.
    void residualBase(const double* gene, double theta)
    {
        compute(theta);
        double* r = ws_->resid;
        if (levels_) {
            const unsigned char* level = ws_->level;
            for (int k = 0; k < n_; ++k) r[k] = gene[k] - logs_[level[k]];
        } else {
            const double* lg = ws_->logs;
            for (int k = 0; k < n_; ++k) r[k] = gene[k] - lg[k];
        }
    }

    // Fills out with d = x / (x * theta + 1).
    void derivative(double theta, double* out) const
    {
        if (levels_) {
            double d[maxLevels];
            for (int l = 0; l < levels_; ++l) {
                const double xt = values_[l] * theta;
                d[l] = values_[l] / (xt + 1.0);
            }
            const unsigned char* level = ws_->level;
            for (int k = 0; k < n_; ++k) out[k] = d[level[k]];
        } else {
            for (int k = 0; k < n_; ++k) {
                const double xt = snp_[k] * theta;
                out[k] = snp_[k] / (xt + 1.0);
            }
        }
    }

    // The sum of log1p(x * theta) and u = gene - log1p(x * theta), written
    // over the kept logs.
    double sumAndResidualBase(const double* gene, double theta, double* u)
    {
        compute(theta);
        haveTheta_ = false; // u may overwrite the kept logs
        double sl = 0.0;
        if (levels_) {
            const unsigned char* level = ws_->level;
            for (int k = 0; k < n_; ++k) sl += logs_[level[k]];
            for (int k = 0; k < n_; ++k) u[k] = gene[k] - logs_[level[k]];
        } else {
            double* lg = ws_->logs;
            for (int k = 0; k < n_; ++k) sl += lg[k];
            for (int k = 0; k < n_; ++k) u[k] = gene[k] - lg[k];
        }
        return sl;
    }

private:
    void compute(double theta)
    {
        const std::uint64_t bits = bitsOf(theta);
        if (haveTheta_ && bits == thetaBits_) return;
        haveTheta_ = true;
        thetaBits_ = bits;
        if (levels_) {
            for (int l = 0; l < levels_; ++l)
                logs_[l] = log1pOf(values_[l] * theta);
        } else {
            double* lg = ws_->logs;
            for (int k = 0; k < n_; ++k) lg[k] = log1pOf(snp_[k] * theta);
        }
    }

    const double* snp_;
    int n_;
    FastFitWorkspace* ws_;
    double values_[maxLevels];
    double logs_[maxLevels];
    int levels_;
    bool haveTheta_;
    std::uint64_t thetaBits_;
};

} // namespace

std::size_t fastFitWorkspaceBytes(int n, int m)
{
    const double width = basisPanelWidth(m, kernelMaxLaneWidth);
    const double doubles = (double)n * width + 5.0 * n + 2.0 * width;
    const double bytes = doubles * sizeof(double) + n;
    if (n < 0 || m < 0 || !(bytes < (double)SIZE_MAX)) return 0;
    return (std::size_t)doubles * sizeof(double) + (std::size_t)n;
}

void fastFitWorkspaceBind(void* block, const double* cvrt, int n, int m,
                          FastFitWorkspace* ws)
{
    ws->n = n;
    ws->m = m;
    ws->laneWidth = kernelLaneWidth();
    const int width = basisPanelWidth(m, ws->laneWidth);
    double* d = (double*)block;
    ws->basisPanels = d;
    d += (std::size_t)n * width;
    ws->resid = d;
    d += n;
    ws->nullResid = d;
    d += n;
    ws->deriv = d;
    d += n;
    ws->logs = d;
    d += n;
    ws->spare = d;
    d += n;
    ws->coef = d;
    d += width;
    ws->coefB = d;
    d += width;
    ws->level = (unsigned char*)d;
    basisToPanels(cvrt, n, m, ws->laneWidth, ws->basisPanels);
}

void fastFitGeneBegin(const double* gene, int n, FastFitGene* g)
{
    double sy = 0.0;
    for (int k = 0; k < n; ++k) sy += gene[k];
    g->y = gene;
    g->sum = sy;
    g->nullRss = 0.0;
    g->haveNull = false;
}

void fastEstimate(const double* snp, FastFitGene* g, const double* cvrt,
                  FastFitWorkspace* ws, double* result)
{
    const double* gene = g->y;
    const int n = ws->n;
    const int m = ws->m;
    double* r = ws->resid;
    double* d = ws->deriv;

    double lower;
    double upper;
    searchBounds(snp, n, &lower, &upper);
    const int width = ws->laneWidth;
    GenotypeLogs logs(snp, n, ws);
    const bool sharedFirstPass = allFiniteUnsigned(snp, n);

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
        // An accepted pass needs d, Q'd and two sums; they are formed in the
        // same sweeps as the residual, before the pass is judged (unused if
        // it is not accepted).
        bool stepReady = false;
        double sdd = 0.0;
        double sdr = 0.0;
        // For finite snp the first trial point is +0 (0 lies strictly
        // inside the bounds), so the shared first pass applies.
        if (j == 0 && sharedFirstPass && g->haveNull) {
            std::memcpy(r, ws->nullResid, (std::size_t)n * sizeof(double));
            rss = g->nullRss;
        } else {
            logs.residualBase(gene, theta);
            logs.derivative(theta, d);
            columnDotsPair(r, d, ws->basisPanels, n, m, width, ws->coefB,
                           ws->coef, &sdd);
            rss = residualSquares(r, cvrt, ws->coefB, r, n, m, width, d,
                                  &sdr);
            stepReady = true;
            if (j == 0 && sharedFirstPass) {
                std::memcpy(ws->nullResid, r, (std::size_t)n * sizeof(double));
                g->nullRss = rss;
                g->haveNull = true;
            }
        }
        if (j == 0) rssNull = rss;

        if (tolerance > std::fabs(rss / rssBest - 1.0)) break;

        if (rss > rssBest) {
            base = (theta + thetaAcc) * 0.5;
            step = 0.0;
        } else {
            if (!stepReady) {
                logs.derivative(theta, d);
                columnDotsWithSums(d, r, ws->basisPanels, n, m, width,
                                   ws->coef, &sdd, &sdr);
            }
            const double saa = searchSumOfSquares(ws->coef, m);
            const double inverse = 1.0 / (sdd - saa);
            step = inverse * sdr;
            thetaAcc = theta;
            rssBest = rss;
            base = theta;
        }

        ++j;
        if (j == searchMaxPasses) {
            theta = base;
            break;
        }
    }

    // u goes where the logs were; P(d) into resid, P(d^2) over d^2.
    double* u = ws->logs;
    double* d2 = ws->spare;
    const double sl = logs.sumAndResidualBase(gene, theta, u);
    logs.derivative(theta, d);
    for (int k = 0; k < n; ++k) d2[k] = d[k] * d[k];
    columnDotsPair(d, d2, ws->basisPanels, n, m, width, ws->coef, ws->coefB,
                   nullptr);
    double h2;
    const double h1 = residualPair(d, d2, cvrt, ws->coef, ws->coefB, r, d2, n,
                                   m, width, u, &h2);
    const double curvature = h2 + h1;

    searchWriteResult(theta, j, rss, rssNull, g->sum, sl, curvature, n, m,
                      result);
}
