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
#include "scratch_block.h"
#include "../kernels/projection_blocked.h"

#include <climits>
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

// One pass of the batch scan's fit at theta. Its derivative, Q'd and the
// two sums an acceptance needs are formed in the same sweeps as the
// residual, before the pass is judged (unused if it is not accepted).
class FastPass {
public:
    FastPass(const double* snp, FastFitGene* g, const double* cvrt,
             FastFitWorkspace* ws, GenotypeLogs* logs)
        : g_(g), cvrt_(cvrt), ws_(ws), logs_(logs),
          sharedFirstPass_(allFiniteUnsigned(snp, ws->n)), stepReady_(false),
          sdd_(0.0), sdr_(0.0)
    {
    }

    double residual(double theta, int pass)
    {
        const int n = ws_->n;
        double* r = ws_->resid;
        double* d = ws_->deriv;
        // For finite snp the first trial point is +0 (0 lies strictly
        // inside the bounds), so the gene's shared first pass applies.
        if (pass == 0 && sharedFirstPass_ && g_->haveNull) {
            std::memcpy(r, ws_->nullResid, (std::size_t)n * sizeof(double));
            stepReady_ = false;
            return g_->nullRss;
        }
        logs_->residualBase(g_->y, theta);
        logs_->derivative(theta, d);
        columnDotsPair(r, d, ws_->basisPanels, n, ws_->m, ws_->laneWidth,
                       ws_->coefB, ws_->coef, &sdd_);
        const double rss = residualSquares(r, cvrt_, ws_->coefB, r, n, ws_->m,
                                           ws_->laneWidth, d, &sdr_);
        stepReady_ = true;
        if (pass == 0 && sharedFirstPass_) {
            std::memcpy(ws_->nullResid, r, (std::size_t)n * sizeof(double));
            g_->nullRss = rss;
            g_->haveNull = true;
        }
        return rss;
    }

    SearchStepTerms stepTerms(double theta)
    {
        if (!stepReady_) {
            logs_->derivative(theta, ws_->deriv);
            columnDotsWithSums(ws_->deriv, ws_->resid, ws_->basisPanels,
                               ws_->n, ws_->m, ws_->laneWidth, ws_->coef,
                               &sdd_, &sdr_);
        }
        SearchStepTerms terms;
        terms.sdd = sdd_;
        terms.sdr = sdr_;
        terms.saa = searchSumOfSquares(ws_->coef, ws_->m);
        return terms;
    }

    bool giveUp(const SearchState&) const { return false; }

private:
    FastFitGene* g_;
    const double* cvrt_;
    FastFitWorkspace* ws_;
    GenotypeLogs* logs_;
    bool sharedFirstPass_;
    bool stepReady_;
    double sdd_;
    double sdr_;
};

// The workspace's arrays in block order, each `width` standing for the
// padded basis width.
void carveWorkspace(ScratchBlock* block, int n, int width,
                    FastFitWorkspace* ws)
{
    const std::size_t rows = (std::size_t)n;
    ws->basisPanels = block->doubles(rows, (std::size_t)width);
    ws->resid = block->doubles(rows);
    ws->nullResid = block->doubles(rows);
    ws->deriv = block->doubles(rows);
    ws->logs = block->doubles(rows);
    ws->spare = block->doubles(rows);
    ws->coef = block->doubles((std::size_t)width);
    ws->coefB = block->doubles((std::size_t)width);
    ws->level = block->bytes(rows);
}

} // namespace

std::size_t fastFitWorkspaceBytes(int n, int m)
{
    if (n < 0 || m < 0 || m > INT_MAX - kernelMaxLaneWidth) return 0;
    ScratchBlock measure(nullptr);
    FastFitWorkspace unused;
    carveWorkspace(&measure, n, basisPanelWidth(m, kernelMaxLaneWidth),
                   &unused);
    return measure.size();
}

// The block was measured at the widest lanes, so it holds the layout at
// the lanes this CPU runs.
void fastFitWorkspaceBind(void* block, const double* cvrt, int n, int m,
                          FastFitWorkspace* ws)
{
    ws->n = n;
    ws->m = m;
    ws->laneWidth = kernelLaneWidth();
    ScratchBlock carve(block);
    carveWorkspace(&carve, n, basisPanelWidth(m, ws->laneWidth), ws);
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
    const int width = ws->laneWidth;

    SearchState search(snp, n);
    GenotypeLogs logs(snp, n, ws);
    FastPass pass(snp, g, cvrt, ws, &logs);
    searchRun<searchSkipRepeats>(&search, &pass);
    const double theta = search.theta;

    // u goes where the logs were; P(d) into resid, P(d^2) over d^2.
    double* d = ws->deriv;
    double* u = ws->logs;
    double* d2 = ws->spare;
    const double sl = logs.sumAndResidualBase(gene, theta, u);
    logs.derivative(theta, d);
    for (int k = 0; k < n; ++k) d2[k] = d[k] * d[k];
    columnDotsPair(d, d2, ws->basisPanels, n, m, width, ws->coef, ws->coefB,
                   nullptr);
    double h2;
    const double h1 = residualPair(d, d2, cvrt, ws->coef, ws->coefB,
                                   ws->resid, d2, n, m, width, u, &h2);
    const double curvature = h2 + h1;

    searchWriteResult(search, g->sum, sl, curvature, n, m, result);
}
