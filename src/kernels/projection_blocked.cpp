// Projection kernels scheduled for throughput. The literal kernels are
// latency-bound: each coefficient is one long chain of dependent additions,
// one column after another. Here up to sixteen columns' chains advance
// together (reading the basis by rows from a row-major copy), and residuals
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

// Sums for the 2 * L columns starting at j0.
template <int L>
void columnDotsBlock(const double* vec, const double* rows, int stride,
                     double* coef, int n, int j0)
{
    LanePair acc[L];
    MORVANE_UNROLL
    for (int l = 0; l < L; ++l) acc[l] = laneSplat(0.0);
    const double* row = rows + j0;
    for (int i = 0; i < n; ++i, row += stride) {
        const LanePair v = laneSplat(vec[i]);
        MORVANE_UNROLL
        for (int l = 0; l < L; ++l) {
            const LanePair term = v * laneLoad(row + 2 * l);
            acc[l] = acc[l] + term;
        }
    }
    MORVANE_UNROLL
    for (int l = 0; l < L; ++l) laneStore(coef + j0 + 2 * l, acc[l]);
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

int basisRowStride(int m)
{
    return m + (m & 1);
}

void basisToRows(const double* cvrt, int n, int m, int stride, double* rows)
{
    for (int i = 0; i < n; ++i) {
        double* row = rows + (std::ptrdiff_t)i * stride;
        for (int j = 0; j < m; ++j) row[j] = cvrt[(std::ptrdiff_t)j * n + i];
        for (int j = m; j < stride; ++j) row[j] = 0.0;
    }
}

void columnDots(const double* vec, const double* rows, int stride,
                double* coef, int n)
{
    int lanes = stride / 2;
    int j0 = 0;
    // Equal sweeps: a short last sweep would leave its chains latency-bound.
    while (lanes > 0) {
        const int sweeps = (lanes + maxLanes - 1) / maxLanes;
        const int take = (lanes + sweeps - 1) / sweeps;
        switch (take) {
        case 1: columnDotsBlock<1>(vec, rows, stride, coef, n, j0); break;
        case 2: columnDotsBlock<2>(vec, rows, stride, coef, n, j0); break;
        case 3: columnDotsBlock<3>(vec, rows, stride, coef, n, j0); break;
        case 4: columnDotsBlock<4>(vec, rows, stride, coef, n, j0); break;
        case 5: columnDotsBlock<5>(vec, rows, stride, coef, n, j0); break;
        case 6: columnDotsBlock<6>(vec, rows, stride, coef, n, j0); break;
        case 7: columnDotsBlock<7>(vec, rows, stride, coef, n, j0); break;
        default: columnDotsBlock<8>(vec, rows, stride, coef, n, j0); break;
        }
        j0 += 2 * take;
        lanes -= take;
    }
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
