// Projection kernels scheduled for throughput. The literal kernels are
// latency-bound: each coefficient is one long chain of dependent additions,
// one column after another. Here up to six lanes of columns' chains advance
// together, for one or two vectors at once (reading the basis from a copy
// laid out in panels of columns, each panel row by row, so that every sweep
// streams), and residuals are formed several lanes of rows at a time,
// column after column. Each chain keeps its own order, so the bits are
// those of the literal kernels whatever the lane width.
#include "../exact_math.h"
#include "projection_blocked.h"
#include "cpu_features.h"
#include "lanes.h"

#include <cstddef>

namespace {

// Lanes per panel of the basis: V = 2 vectors times 6 lanes of sums, plus
// two broadcasts and a load, fit in 16 vector registers.
const int panelMaxLanes = 6;

// Scalar sums that ride along a sweep over the rows (see panelDots).
struct SumSpec {
    const double* x1;
    const double* y1;
    double* s1;
    const double* x2;
    const double* y2;
    double* s2;
};

// Lanes in the next panel: equal panels, since a narrow last one would
// leave its chains latency-bound.
int panelLanes(int lanesLeft, int maxLanes)
{
    const int panels = (lanesLeft + maxLanes - 1) / maxLanes;
    return (lanesLeft + panels - 1) / panels;
}

double residualRow(const double* vec, const double* cvrt, const double* coef,
                   int n, int m, int i)
{
    double a = vec[i];
    for (int j = 0; j < m; ++j) {
        const double term = coef[j] * cvrt[(std::ptrdiff_t)j * n + i];
        a -= term;
    }
    return a;
}

#define LANE_BODY "projection_lanes.h"
#include "lane_instances.h"

const int pairWidth = 2;
const int quadWidth = 4;

// Without basis columns there is no panel to carry the sums.
void sumsAlone(int n, const SumSpec* sums, int count)
{
    double s1 = 0.0;
    double s2 = 0.0;
    for (int i = 0; i < n; ++i) {
        const double t1 = sums->x1[i] * sums->y1[i];
        s1 += t1;
        if (count == 2) {
            const double t2 = sums->x2[i] * sums->y2[i];
            s2 += t2;
        }
    }
    *sums->s1 = s1;
    if (count == 2) *sums->s2 = s2;
}

template <int V, int S>
void dispatchColumnDots(const double* a, const double* b,
                        const double* panels, int n, int m, int laneWidth,
                        double* ca, double* cb, const SumSpec* sums)
{
    if (m <= 0) {
        if (S > 0) sumsAlone(n, sums, S);
        return;
    }
#ifdef MORVANE_WIDE_LANES
    if (laneWidth == quadWidth) {
        quadLanes::columnDots<V, S>(a, b, panels, n, m, ca, cb, sums);
        return;
    }
#endif
    pairLanes::columnDots<V, S>(a, b, panels, n, m, ca, cb, sums);
}

template <int V>
double dispatchResiduals(const double* a, const double* b, const double* cvrt,
                         const double* ca, const double* cb, double* ra,
                         double* rb, int n, int m, int laneWidth,
                         const double* w, double* sw)
{
#ifdef MORVANE_WIDE_LANES
    if (laneWidth == quadWidth)
        return quadLanes::residuals<V>(a, b, cvrt, ca, cb, ra, rb, n, m, w,
                                       sw);
#endif
    return pairLanes::residuals<V>(a, b, cvrt, ca, cb, ra, rb, n, m, w, sw);
}

} // namespace

int kernelLaneWidth()
{
#ifdef MORVANE_WIDE_LANES
    if (cpuHasWideLanes()) return quadWidth;
#endif
    return pairWidth;
}

int basisPanelWidth(int m, int laneWidth)
{
    return (m + laneWidth - 1) / laneWidth * laneWidth;
}

void basisToPanels(const double* cvrt, int n, int m, int laneWidth,
                   double* panels)
{
    int lanes = basisPanelWidth(m, laneWidth) / laneWidth;
    int j0 = 0;
    while (lanes > 0) {
        const int take = panelLanes(lanes, panelMaxLanes);
        const int width = laneWidth * take;
        for (int i = 0; i < n; ++i) {
            double* row = panels + (std::ptrdiff_t)i * width;
            for (int c = 0; c < width; ++c)
                row[c] = j0 + c < m ? cvrt[(std::ptrdiff_t)(j0 + c) * n + i]
                                    : 0.0;
        }
        panels += (std::ptrdiff_t)n * width;
        j0 += width;
        lanes -= take;
    }
}

void columnDotsWithSums(const double* d, const double* r,
                        const double* panels, int n, int m, int laneWidth,
                        double* coef, double* sdd, double* sdr)
{
    const SumSpec sums = {d, d, sdd, d, r, sdr};
    // The second vector's slots are never touched with one vector.
    dispatchColumnDots<1, 2>(d, d, panels, n, m, laneWidth, coef, coef,
                             &sums);
}

void columnDotsPair(const double* a, const double* b, const double* panels,
                    int n, int m, int laneWidth, double* ca, double* cb,
                    double* sbb)
{
    if (sbb) {
        const SumSpec sums = {b, b, sbb, nullptr, nullptr, nullptr};
        dispatchColumnDots<2, 1>(a, b, panels, n, m, laneWidth, ca, cb,
                                 &sums);
    } else {
        dispatchColumnDots<2, 0>(a, b, panels, n, m, laneWidth, ca, cb,
                                 nullptr);
    }
}

double residualSquares(const double* vec, const double* cvrt,
                       const double* coef, double* res, int n, int m,
                       int laneWidth, const double* w, double* sw)
{
    return dispatchResiduals<1>(vec, vec, cvrt, coef, coef, res, res, n, m,
                                laneWidth, w, sw);
}

double residualPair(const double* a, const double* b, const double* cvrt,
                    const double* ca, const double* cb, double* ra,
                    double* rb, int n, int m, int laneWidth, const double* w,
                    double* sbw)
{
    return dispatchResiduals<2>(a, b, cvrt, ca, cb, ra, rb, n, m, laneWidth,
                                w, sbw);
}
