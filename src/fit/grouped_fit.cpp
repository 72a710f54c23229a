// The grouped fit (see grouped_fit.h): the groups and Gram matrix of a
// variant, the projected expression of a gene, and per pair the literal
// fit's search run on group sums, guarded so that every pair whose grouped
// arithmetic could stray from the literal fit's goes to that fit instead.
//
// Every sum runs over a fixed order (levels in order of first appearance,
// samples ascending, basis columns ascending), one rounded product per
// term, so the bits do not depend on the compiler or on vectorisation.
#include "../exact_math.h"
#include "grouped_fit.h"
#include "effect_size.h"
#include "search_steps.h"
#include "scratch_block.h"
#include "../kernels/lanes.h"
#include "../kernels/projection_blocked.h"

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace {

// A form is trusted only while its value keeps this share of the scale of
// its rounding errors: the RSS against |P y|^2 + |A|^2 (A = log1p(theta
// x)), |P d|^2 against |d|^2, the curvature against its terms. The grouped
// RSS is a difference of terms of that scale, so its relative error grows
// with their ratio; bench/grouped-limits.R measures it (the macro exists
// for that script's builds only).
#ifndef MORVANE_GROUPED_TRUSTED_SHARE
#define MORVANE_GROUPED_TRUSTED_SHARE (1.0 / 4096.0)
#endif
const double trustedShare = MORVANE_GROUPED_TRUSTED_SHARE;

// Below this F the literal fit's own F is mostly the rounding of rssNull -
// rss (about 1e-13 on real-shaped studies), and as the p-value is 1 -
// O(sqrt F) there, the two fits' p-values could differ by more than 1e-9
// relative. Under the null about 1 pair in 1,250 falls below it.
const double leastTrustedF = 1e-6;

bool allFinite(const double* v, int n)
{
    for (int k = 0; k < n; ++k)
        if (!std::isfinite(v[k])) return false;
    return true;
}

// out = G v over the levels x levels Gram matrix, each row summed in
// column order.
void gramTimes(const double* gram, int levels, const double* v, double* out)
{
    for (int g = 0; g < levels; ++g) {
        const double* row = gram + g * levels;
        double sum = 0.0;
        for (int h = 0; h < levels; ++h) {
            const double term = row[h] * v[h];
            sum += term;
        }
        out[g] = sum;
    }
}

double log1pOf(double xt)
{
    return xt == 0.0 ? xt : std::log1p(xt);
}

// c = v / (1 + theta v), the derivative of log1p(theta v) at each level;
// returns |d|^2 = sum_g n_g c_g^2, the scale of |P d|^2's rounding.
double derivatives(const GroupedVariant* v, double theta, double* c)
{
    double scale = 0.0;
    for (int g = 0; g < v->levels; ++g) {
        const double xt = v->value[g] * theta;
        c[g] = v->value[g] / (xt + 1.0);
        const double sq = c[g] * c[g];
        const double weighted = v->count[g] * sq;
        scale += weighted;
    }
    return scale;
}

// One pass of the grouped fit at theta: a = log1p(theta v), t = G a and
// the RSS from the gene's sums; an accepted pass's step from c = v / (1 +
// theta v). Whatever it cannot trust ends the search through giveUp().
class GroupedPass {
public:
    GroupedPass(const GroupedVariant* v, const GroupedGene* g, const double* s)
        : v_(v), g_(g), s_(s), outcome_(groupedFitted), theta_(0.0),
          evaluated_(false)
    {
    }

    double residual(double theta, int)
    {
        evaluate(theta);
        return rss_;
    }

    SearchStepTerms stepTerms(double theta)
    {
        const int levels = v_->levels;
        double c[groupedMaxLevels];
        double gc[groupedMaxLevels];
        const double scale = derivatives(v_, theta, c);
        gramTimes(v_->gram, levels, c, gc);
        double sdd = 0.0;
        double sdr = 0.0;
        for (int g = 0; g < levels; ++g) {
            const double quad = c[g] * gc[g];
            sdd += quad;
            const double r = s_[g] - t_[g];
            const double cross = c[g] * r;
            sdr += cross;
        }
        if (!std::isfinite(sdd) || !std::isfinite(sdr))
            flag(groupedLiteralNonFinite);
        else if (!(sdd >= trustedShare * scale))
            flag(groupedLiteralPrecision);
        SearchStepTerms terms;
        terms.sdd = sdd; // |P d|^2 itself: the search subtracts saa = 0
        terms.sdr = sdr;
        terms.saa = 0.0;
        return terms;
    }

    // A trial point the clamps moved: the search came to a bound, where
    // 1 + theta v is formed with cancellation.
    bool giveUp(const SearchState& s)
    {
        if (outcome_ != groupedFitted) return true;
        const double trial = s.base + s.step;
        if (trial <= s.lower || trial >= s.upper) {
            flag(groupedLiteralBound);
            return true;
        }
        return false;
    }

    // The values at the search's final theta (the last point evaluated,
    // for a search that converged).
    void at(double theta)
    {
        if (!evaluated_ || std::memcmp(&theta, &theta_, sizeof theta) != 0)
            evaluate(theta);
    }

    GroupedOutcome outcome() const { return outcome_; }
    void flag(GroupedOutcome why)
    {
        if (outcome_ == groupedFitted) outcome_ = why;
    }
    const double* logs() const { return a_; }
    // rssNull - RSS at the last point evaluated, formed directly rather
    // than as the difference of two nearly equal sums.
    double drop() const { return 0.0 - form_; }
    const double* gramLogs() const { return t_; }

private:
    void evaluate(double theta)
    {
        const int levels = v_->levels;
        double scale = g_->pyy;
        for (int g = 0; g < levels; ++g) {
            const double xt = v_->value[g] * theta;
            a_[g] = log1pOf(xt);
            const double sq = a_[g] * a_[g];
            const double weighted = v_->count[g] * sq;
            scale += weighted;
        }
        gramTimes(v_->gram, levels, a_, t_);
        // |P y|^2 + sum_g a_g (t_g - 2 s_g); at theta = 0 every a_g is 0
        // and the RSS is |P y|^2 itself, the literal fit's first pass.
        double form = 0.0;
        for (int g = 0; g < levels; ++g) {
            const double twice = s_[g] + s_[g];
            const double w = t_[g] - twice;
            const double term = a_[g] * w;
            form += term;
        }
        form_ = form;
        rss_ = g_->pyy + form;
        theta_ = theta;
        evaluated_ = true;
        if (!std::isfinite(rss_))
            flag(groupedLiteralNonFinite);
        else if (!(rss_ >= trustedShare * scale))
            flag(groupedLiteralPrecision);
    }

    const GroupedVariant* v_;
    const GroupedGene* g_;
    const double* s_;
    GroupedOutcome outcome_;
    double theta_;
    bool evaluated_;
    double rss_;
    double form_;
    double a_[groupedMaxLevels];
    double t_[groupedMaxLevels];
};

// The closing estimates at theta, from the pass's values there: the sum
// of log1p(x theta) and half the curvature, |P d|^2 + u . P(d^2) with u =
// y - log1p(x theta), whose second term is sum_g c_g^2 (s_g - t_g).
GroupedOutcome groupedClosing(const GroupedVariant* v, const double* s,
                              const GroupedPass& pass, double theta,
                              double* sl, double* curvature)
{
    const int levels = v->levels;
    const double* a = pass.logs();
    const double* t = pass.gramLogs();
    double c[groupedMaxLevels];
    double gc[groupedMaxLevels];
    const double scale = derivatives(v, theta, c);
    double logs = 0.0;
    for (int g = 0; g < levels; ++g) {
        const double total = v->count[g] * a[g];
        logs += total;
    }
    gramTimes(v->gram, levels, c, gc);
    double h1 = 0.0;
    double h2 = 0.0;
    double h2Scale = 0.0;
    for (int g = 0; g < levels; ++g) {
        const double quad = c[g] * gc[g];
        h1 += quad;
        const double sq = c[g] * c[g];
        const double r = s[g] - t[g];
        const double term = sq * r;
        h2 += term;
        const double size = std::fabs(s[g]) + std::fabs(t[g]);
        const double bound = sq * size;
        h2Scale += bound;
    }
    *sl = logs;
    *curvature = h2 + h1;
    if (!std::isfinite(*curvature) || !std::isfinite(logs))
        return groupedLiteralNonFinite;
    if (!(h1 >= trustedShare * scale) ||
        !(*curvature >= trustedShare * (h1 + h2Scale)))
        return groupedLiteralPrecision;
    return groupedFitted;
}

// q[c] = the sum over j ascending of rows[carrier[j] * m + c], c < m: the
// basis rows of one level summed, eight columns at a time in registers
// (each column its own sum, in carrier order, so lanes change nothing).
void sumRows(const double* rows, int m, const int* carrier, int count,
             double* q)
{
    int c = 0;
    for (; c + 8 <= m; c += 8) {
        LanePair a = laneSplat2(0.0), b = a, d = a, e = a;
        for (int j = 0; j < count; ++j) {
            const double* r = rows + (std::size_t)carrier[j] * m + c;
            a = a + laneLoad2(r);
            b = b + laneLoad2(r + 2);
            d = d + laneLoad2(r + 4);
            e = e + laneLoad2(r + 6);
        }
        laneStore2(q + c, a);
        laneStore2(q + c + 2, b);
        laneStore2(q + c + 4, d);
        laneStore2(q + c + 6, e);
    }
    for (; c < m; ++c) {
        double sum = 0.0;
        for (int j = 0; j < count; ++j) sum += rows[(std::size_t)carrier[j] * m + c];
        q[c] = sum;
    }
}

GroupedOutcome literalFit(const GroupedBasis* basis, const GroupedGene* gene,
                          const GroupedVariant* variant, GroupedWorkspace* ws,
                          double* result, GroupedOutcome why)
{
    if (ws->literalFor != gene) {
        fastFitGeneBegin(gene->y, basis->n, &ws->literalGene);
        ws->literalFor = gene;
    }
    fastEstimate(variant->x, &ws->literalGene, basis->cvrt, &ws->literal,
                 result);
    return why;
}

void carveWorkspace(ScratchBlock* block, std::size_t literalBytes, int m,
                    GroupedWorkspace* ws, void** literal)
{
    *literal = block->bytes(literalBytes);
    ws->groupSums = block->doubles((std::size_t)groupedMaxLevels,
                                   (std::size_t)(m > 0 ? m : 0));
}

} // namespace

// A leading byte keeps the block from being empty (m = 0), so that a size
// of 0 can only mean that it does not fit in a size_t.
std::size_t groupedBasisBytes(int n, int m)
{
    if (n < 0 || m < 0) return 0;
    ScratchBlock measure(nullptr);
    measure.bytes(1);
    measure.doubles((std::size_t)n, (std::size_t)m);
    return measure.size();
}

void groupedBasisBind(void* block, const double* cvrt, int n, int m,
                      GroupedBasis* basis)
{
    basis->n = n;
    basis->m = m;
    basis->cvrt = cvrt;
    ScratchBlock carve(block);
    carve.bytes(1);
    basis->rows = carve.doubles((std::size_t)n, (std::size_t)m);
    for (int c = 0; c < m; ++c)
        for (int k = 0; k < n; ++k)
            basis->rows[(std::size_t)k * m + c] = cvrt[(std::size_t)c * n + k];
}

std::size_t groupedWorkspaceBytes(int n, int m)
{
    const std::size_t literal = fastFitWorkspaceBytes(n, m);
    if (!literal) return 0;
    ScratchBlock measure(nullptr);
    GroupedWorkspace unused;
    void* unusedLiteral;
    carveWorkspace(&measure, literal, m, &unused, &unusedLiteral);
    return measure.size();
}

void groupedWorkspaceBind(void* block, const double* cvrt, int n, int m,
                          GroupedWorkspace* ws)
{
    ScratchBlock carve(block);
    void* literal;
    carveWorkspace(&carve, fastFitWorkspaceBytes(n, m), m, ws, &literal);
    fastFitWorkspaceBind(literal, cvrt, n, m, &ws->literal);
    ws->literalFor = nullptr;
}

void groupedWorkspaceForget(GroupedWorkspace* ws)
{
    ws->literalFor = nullptr;
}

// The level of v among value[0, levels): its index, or `levels` when it is
// none of them (0 never is). A full scan with selects rather than an early
// exit: hard calls come in random order, and a branch per sample would
// mispredict.
static int levelOf(const double* value, int levels, double v)
{
    int l = levels;
    for (int t = 0; t < levels; ++t) l = value[t] == v ? t : l;
    return l;
}

GroupedLevels groupedLevels(const double* x, int n)
{
    GroupedLevels out;
    out.levels = 0;
    out.carriers = 0;
    // Zeros are counted in the last slot, which no level uses.
    int count[groupedMaxLevels + 1] = {0};
    for (int k = 0; k < n; ++k) {
        const double v = x[k];
        if (!std::isfinite(v)) {
            out.levels = -1;
            return out;
        }
        const bool zero = v == 0.0;
        const int l = levelOf(out.value, out.levels, v);
        if (l == out.levels && !zero) {
            if (out.levels == groupedMaxLevels) {
                out.levels = -1;
                return out;
            }
            out.value[out.levels++] = v;
        }
        ++count[zero ? groupedMaxLevels : l];
    }
    for (int g = 0; g < out.levels; ++g) {
        out.count[g] = count[g];
        out.carriers += count[g];
    }
    return out;
}

std::size_t groupedVariantInts(const GroupedLevels& levels)
{
    return levels.levels > 0 ? (std::size_t)levels.carriers : 0;
}

std::size_t groupedVariantDoubles(const GroupedLevels& levels)
{
    return levels.levels > 0 ? (std::size_t)levels.levels * levels.levels : 0;
}

void groupedVariantBuild(const GroupedBasis* basis, const double* x,
                         const GroupedLevels& levels, int* carriers,
                         double* gram, GroupedWorkspace* ws,
                         GroupedVariant* variant)
{
    const int n = basis->n;
    const int m = basis->m;
    const int K = levels.levels;
    variant->x = x;
    variant->levels = K;
    variant->carrier = carriers;
    variant->gram = gram;
    if (K < 1) return;

    // Each level's samples in ascending order.
    int held[groupedMaxLevels];
    variant->start[0] = 0;
    for (int g = 0; g < K; ++g) {
        variant->value[g] = levels.value[g];
        variant->count[g] = levels.count[g];
        variant->start[g + 1] = variant->start[g] + levels.count[g];
        held[g] = variant->start[g];
    }
    // Samples at 0 are written to a slot of their own, without a branch.
    int zeros = 0;
    for (int k = 0; k < n; ++k) {
        const double v = x[k];
        const bool zero = v == 0.0;
        const int l = levelOf(variant->value, K, v);
        int* slot = zero ? &zeros : carriers + held[zero ? 0 : l];
        *slot = k;
        held[zero ? 0 : l] += zero ? 0 : 1;
    }

    // q_g = Q' 1_g, the basis rows of level g summed in sample order (each
    // column its own sum); G_gh = n_g [g = h] - q_g . q_h.
    double* q = ws->groupSums;
    for (int g = 0; g < K; ++g)
        sumRows(basis->rows, m, carriers + variant->start[g],
                variant->start[g + 1] - variant->start[g], q + (std::size_t)g * m);
    for (int g = 0; g < K; ++g) {
        for (int h = 0; h <= g; ++h) {
            const double* qg = q + (std::size_t)g * m;
            const double* qh = q + (std::size_t)h * m;
            double dot = 0.0;
            for (int c = 0; c < m; ++c) {
                const double term = qg[c] * qh[c];
                dot += term;
            }
            const double diagonal = g == h ? variant->count[g] : 0.0;
            gram[g * K + h] = diagonal - dot;
            gram[h * K + g] = gram[g * K + h];
        }
    }
}

void groupedGeneBegin(const GroupedBasis* basis, const double* y, double* py,
                      GroupedWorkspace* ws, GroupedGene* gene)
{
    const int n = basis->n;
    const FastFitWorkspace& lw = ws->literal;
    groupedWorkspaceForget(ws);
    // P y with the throughput kernels: the literal fit's first residual,
    // bit for bit (its first pass is at theta = 0, where log1p gives 0), so
    // that |P y|^2 is its rssNull. The group sums are taken from P y
    // projected once more: the first projection leaves rounding errors of
    // the size of y, not of P y, inside the span of the basis, where they
    // would meet the large unprojected group indicators.
    double unusedDd, unusedDr;
    columnDotsWithSums(y, y, lw.basisPanels, n, basis->m, lw.laneWidth,
                       lw.coef, &unusedDd, &unusedDr);
    gene->pyy = residualSquares(y, basis->cvrt, lw.coef, py, n, basis->m,
                                lw.laneWidth, nullptr, nullptr);
    columnDotsWithSums(py, py, lw.basisPanels, n, basis->m, lw.laneWidth,
                       lw.coef, &unusedDd, &unusedDr);
    residualSquares(py, basis->cvrt, lw.coef, py, n, basis->m, lw.laneWidth,
                    nullptr, nullptr);
    double sum = 0.0;
    for (int k = 0; k < n; ++k) sum += y[k];
    gene->y = y;
    gene->py = py;
    gene->sum = sum;
}

GroupedOutcome groupedEstimate(const GroupedBasis* basis,
                               const GroupedGene* gene,
                               const GroupedVariant* variant,
                               GroupedWorkspace* ws, double* result)
{
    const int n = basis->n;
    const int m = basis->m;
    const int K = variant->levels;
    if (K < 1)
        return literalFit(basis, gene, variant, ws, result,
                          groupedLiteralGenotype);
    if (!std::isfinite(gene->pyy) || !std::isfinite(gene->sum) ||
        n - m - 1 < 1)
        return literalFit(basis, gene, variant, ws, result,
                          groupedLiteralInputs);

    // The gene's projected values summed over each level's carriers.
    double s[groupedMaxLevels];
    for (int g = 0; g < K; ++g) {
        double sum = 0.0;
        for (int j = variant->start[g]; j < variant->start[g + 1]; ++j)
            sum += gene->py[variant->carrier[j]];
        s[g] = sum;
    }

    SearchState search(variant->value, K, n);
    GroupedPass pass(variant, gene, s);
    if (!searchRun<searchSkipRepeats>(&search, &pass))
        return literalFit(basis, gene, variant, ws, result, pass.outcome());
    if (search.passes >= searchMaxPasses)
        return literalFit(basis, gene, variant, ws, result,
                          groupedLiteralCap);

    pass.at(search.theta);
    double sl, curvature;
    pass.flag(groupedClosing(variant, s, pass, search.theta, &sl, &curvature));
    if (pass.outcome() != groupedFitted)
        return literalFit(basis, gene, variant, ws, result, pass.outcome());
    searchWriteResult(search, gene->sum, sl, curvature, n, m, result);
    const double s2 = search.rss / (n - m - 1);
    result[FIT_F_STATISTIC] = pass.drop() / s2;
    if (!allFinite(result, FIT_RESULT_LENGTH))
        return literalFit(basis, gene, variant, ws, result,
                          groupedLiteralNonFinite);
    if (!(result[FIT_F_STATISTIC] >= leastTrustedF))
        return literalFit(basis, gene, variant, ws, result,
                          groupedLiteralNoSignal);
    return groupedFitted;
}
