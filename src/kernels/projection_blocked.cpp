// Projection kernels scheduled for throughput. The literal kernels are
// latency-bound: each coefficient is one long chain of dependent additions,
// one column after another. Here up to eight lanes of columns' chains
// advance together (reading the basis from a copy laid out in panels of
// columns, each panel row by row, so that every sweep streams), and
// residuals are formed eight lanes of rows at a time, column after column.
// Each chain keeps its own order, so the bits are those of the literal
// kernels whatever the lane width.
#include "../exact_math.h"
#include "projection_blocked.h"
#include "cpu_features.h"
#include "lanes.h"

#include <cstddef>

#if defined(__GNUC__) || defined(__clang__)
#define MORVANE_UNROLL _Pragma("GCC unroll 8")
#else
#define MORVANE_UNROLL
#endif

namespace {

// Lanes in flight: 8 * width independent sums, within 16 vector registers.
const int panelMaxLanes = 8;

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

#define LANE LanePair
#define LANE_WIDTH 2
#define LANE_SPLAT laneSplat2
#define LANE_LOAD laneLoad2
#define LANE_STORE laneStore2
#define LANE_TARGET
#define LANE_NS pairLanes
#include "projection_lanes.h"

#ifdef MORVANE_WIDE_LANES
#define LANE LaneQuad
#define LANE_WIDTH 4
#define LANE_SPLAT laneSplat4
#define LANE_LOAD laneLoad4
#define LANE_STORE laneStore4
#define LANE_TARGET MORVANE_WIDE_TARGET
#define LANE_NS quadLanes
#include "projection_lanes.h"
#endif

const int pairWidth = 2;
const int quadWidth = 4;

void allColumnDots(const double* vec, const double* panels, int n, int m,
                   int laneWidth, double* coef, const double* r, double* sdd,
                   double* sdr)
{
    if (m > 0) {
#ifdef MORVANE_WIDE_LANES
        if (laneWidth == quadWidth)
            quadLanes::columnDots(vec, panels, n, m, coef, r, sdd, sdr);
        else
#endif
            pairLanes::columnDots(vec, panels, n, m, coef, r, sdd, sdr);
        return;
    }
    if (r) {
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

double residualWithDot(const double* vec, const double* cvrt,
                       const double* coef, double* res, int n, int m,
                       int laneWidth, const double* w)
{
#ifdef MORVANE_WIDE_LANES
    if (laneWidth == quadWidth)
        return quadLanes::residualWithDot(vec, cvrt, coef, res, n, m, w);
#endif
    return pairLanes::residualWithDot(vec, cvrt, coef, res, n, m, w);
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

void columnDots(const double* vec, const double* panels, int n, int m,
                int laneWidth, double* coef)
{
    allColumnDots(vec, panels, n, m, laneWidth, coef, nullptr, nullptr,
                  nullptr);
}

void columnDotsWithSums(const double* d, const double* r,
                        const double* panels, int n, int m, int laneWidth,
                        double* coef, double* sdd, double* sdr)
{
    allColumnDots(d, panels, n, m, laneWidth, coef, r, sdd, sdr);
}

double residualSquares(const double* vec, const double* cvrt,
                       const double* coef, double* res, int n, int m,
                       int laneWidth)
{
    return residualWithDot(vec, cvrt, coef, res, n, m, laneWidth, res);
}

double residualDot(const double* vec, const double* cvrt, const double* coef,
                   double* res, int n, int m, int laneWidth, const double* w)
{
    return residualWithDot(vec, cvrt, coef, res, n, m, laneWidth, w);
}
