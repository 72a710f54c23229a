// Projection kernels scheduled for throughput. The literal kernels are
// latency-bound: each coefficient is one long chain of dependent additions,
// one column after another. Here up to sixteen columns' chains advance
// together (reading the basis from a copy laid out in panels of columns,
// each panel row by row, so that every sweep streams), and residuals
// are formed sixteen rows at a time, column after column. Each chain keeps
// its own order, so the bits are those of the literal kernels.
#include "../exact_math.h"
#include "projection_blocked.h"
#include "lanes.h"

#include <cstddef>

#if defined(__GNUC__) || defined(__clang__)
#define MORVANE_UNROLL _Pragma("GCC unroll 8")
#else
#define MORVANE_UNROLL
#endif

namespace {

const int maxLanes = 8; // lane pairs in flight: 16 independent sums

// Lane pairs in the next panel: equal panels, since a narrow last one
// would leave its chains latency-bound.
int panelLanes(int lanesLeft)
{
    const int panels = (lanesLeft + maxLanes - 1) / maxLanes;
    return (lanesLeft + panels - 1) / panels;
}

// Sums for the 2 * L columns of one panel; with Extra, also the two sums of
// squares and products that an accepted pass needs.
template <int L, bool Extra>
void panelDots(const double* vec, const double* panel, int n, double* coef,
               const double* r, double* sdd, double* sdr)
{
    LanePair acc[L];
    MORVANE_UNROLL
    for (int l = 0; l < L; ++l) acc[l] = laneSplat(0.0);
    double dd = 0.0;
    double dr = 0.0;
    const double* row = panel;
    for (int i = 0; i < n; ++i, row += 2 * L) {
        const LanePair v = laneSplat(vec[i]);
        MORVANE_UNROLL
        for (int l = 0; l < L; ++l) {
            const LanePair term = v * laneLoad(row + 2 * l);
            acc[l] = acc[l] + term;
        }
        if (Extra) {
            const double tdd = vec[i] * vec[i];
            dd += tdd;
            const double tdr = vec[i] * r[i];
            dr += tdr;
        }
    }
    MORVANE_UNROLL
    for (int l = 0; l < L; ++l) laneStore(coef + 2 * l, acc[l]);
    if (Extra) {
        *sdd = dd;
        *sdr = dr;
    }
}

template <bool Extra>
void panelDotsOf(int lanes, const double* vec, const double* panel, int n,
                 double* coef, const double* r, double* sdd, double* sdr)
{
    switch (lanes) {
    case 1: panelDots<1, Extra>(vec, panel, n, coef, r, sdd, sdr); break;
    case 2: panelDots<2, Extra>(vec, panel, n, coef, r, sdd, sdr); break;
    case 3: panelDots<3, Extra>(vec, panel, n, coef, r, sdd, sdr); break;
    case 4: panelDots<4, Extra>(vec, panel, n, coef, r, sdd, sdr); break;
    case 5: panelDots<5, Extra>(vec, panel, n, coef, r, sdd, sdr); break;
    case 6: panelDots<6, Extra>(vec, panel, n, coef, r, sdd, sdr); break;
    case 7: panelDots<7, Extra>(vec, panel, n, coef, r, sdd, sdr); break;
    default: panelDots<8, Extra>(vec, panel, n, coef, r, sdd, sdr); break;
    }
}

// The sums of d * d and d * r ride along in the first panel; with no
// panels (m = 0) they get their own loop.
void allColumnDots(const double* vec, const double* panels, int n, int m,
                   double* coef, const double* r, double* sdd, double* sdr)
{
    int lanes = basisPanelWidth(m) / 2;
    bool extra = r != nullptr;
    const double* panel = panels;
    while (lanes > 0) {
        const int take = panelLanes(lanes);
        if (extra)
            panelDotsOf<true>(take, vec, panel, n, coef, r, sdd, sdr);
        else
            panelDotsOf<false>(take, vec, panel, n, coef, r, sdd, sdr);
        extra = false;
        panel += (std::ptrdiff_t)n * 2 * take;
        coef += 2 * take;
        lanes -= take;
    }
    if (extra) {
        double dd = 0.0;
        double dr = 0.0;
        for (int i = 0; i < n; ++i) {
            const double tdd = vec[i] * vec[i];
            dd += tdd;
            const double tdr = vec[i] * r[i];
            dr += tdr;
        }
        *sdd = dd;
        *sdr = dr;
    }
}

// Residuals of the 2 * L rows starting at i0, written to res.
template <int L>
void residualBlock(const double* vec, const double* cvrt, const double* coef,
                   double* res, int n, int m, int i0)
{
    LanePair acc[L];
    MORVANE_UNROLL
    for (int l = 0; l < L; ++l) acc[l] = laneLoad(vec + i0 + 2 * l);
    const double* col = cvrt + i0;
    for (int j = 0; j < m; ++j, col += n) {
        const LanePair c = laneSplat(coef[j]);
        MORVANE_UNROLL
        for (int l = 0; l < L; ++l) {
            const LanePair term = c * laneLoad(col + 2 * l);
            acc[l] = acc[l] - term;
        }
    }
    MORVANE_UNROLL
    for (int l = 0; l < L; ++l) laneStore(res + i0 + 2 * l, acc[l]);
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

// The sum of res[k] * w[k] is carried along block by block, so its chain
// overlaps the next block's arithmetic.
double residualWithDot(const double* vec, const double* cvrt,
                       const double* coef, double* res, int n, int m,
                       const double* w)
{
    double s = 0.0;
    int i0 = 0;
    for (; i0 + 2 * maxLanes <= n; i0 += 2 * maxLanes) {
        residualBlock<maxLanes>(vec, cvrt, coef, res, n, m, i0);
        for (int k = i0; k < i0 + 2 * maxLanes; ++k) {
            const double t = res[k] * w[k];
            s += t;
        }
    }
    for (; i0 + 2 <= n; i0 += 2) {
        residualBlock<1>(vec, cvrt, coef, res, n, m, i0);
        for (int k = i0; k < i0 + 2; ++k) {
            const double t = res[k] * w[k];
            s += t;
        }
    }
    if (i0 < n) {
        res[i0] = residualRow(vec, cvrt, coef, n, m, i0);
        const double t = res[i0] * w[i0];
        s += t;
    }
    return s;
}

} // namespace

int basisPanelWidth(int m)
{
    return m + (m & 1);
}

void basisToPanels(const double* cvrt, int n, int m, double* panels)
{
    int lanes = basisPanelWidth(m) / 2;
    int j0 = 0;
    while (lanes > 0) {
        const int width = 2 * panelLanes(lanes);
        for (int i = 0; i < n; ++i) {
            double* row = panels + (std::ptrdiff_t)i * width;
            for (int c = 0; c < width; ++c)
                row[c] = j0 + c < m ? cvrt[(std::ptrdiff_t)(j0 + c) * n + i]
                                    : 0.0;
        }
        panels += (std::ptrdiff_t)n * width;
        j0 += width;
        lanes -= width / 2;
    }
}

void columnDots(const double* vec, const double* panels, int n, int m,
                double* coef)
{
    allColumnDots(vec, panels, n, m, coef, nullptr, nullptr, nullptr);
}

void columnDotsWithSums(const double* d, const double* r,
                        const double* panels, int n, int m, double* coef,
                        double* sdd, double* sdr)
{
    allColumnDots(d, panels, n, m, coef, r, sdd, sdr);
}

double residualSquares(const double* vec, const double* cvrt,
                       const double* coef, double* res, int n, int m)
{
    return residualWithDot(vec, cvrt, coef, res, n, m, res);
}

double residualDot(const double* vec, const double* cvrt, const double* coef,
                   double* res, int n, int m, const double* w)
{
    return residualWithDot(vec, cvrt, coef, res, n, m, w);
}
