// The throughput kernels written once over a lane type. Deliberately without
// an include guard: lane_instances.h includes it once per lane width, with
// these macros set:
//   LANE         the lane type (lanes.h)
//   LANE_WIDTH   doubles per lane
//   LANE_SPLAT, LANE_LOAD, LANE_STORE  its helpers
//   LANE_TARGET  the target attribute its functions need, or nothing
//   LANE_NS      the namespace the instance goes in
// Every sum keeps the literal kernels' order; lanes only run independent
// sums side by side, and V vectors share each load of the basis.

namespace LANE_NS {

// Coefficients of V vectors (a, then b) for the LANE_WIDTH * L columns of
// one panel, and S scalar sums over the rows riding along:
// s1 = sum x1[i] * y1[i], s2 = sum x2[i] * y2[i].
template <int L, int V, int S>
LANE_TARGET MORVANE_ALWAYS_INLINE void
panelDots(const double* a, const double* b, const double* panel, int n,
          double* ca, double* cb, const SumSpec* sums)
{
    LANE acc[V][L];
    MORVANE_UNROLL
    for (int l = 0; l < L; ++l) {
        acc[0][l] = LANE_SPLAT(0.0);
        if (V == 2) acc[V - 1][l] = LANE_SPLAT(0.0);
    }
    double s1 = 0.0;
    double s2 = 0.0;
    const double* row = panel;
    for (int i = 0; i < n; ++i, row += LANE_WIDTH * L) {
        const LANE va = LANE_SPLAT(a[i]);
        const LANE vb = LANE_SPLAT(V == 2 ? b[i] : 0.0);
        MORVANE_UNROLL
        for (int l = 0; l < L; ++l) {
            const LANE q = LANE_LOAD(row + LANE_WIDTH * l);
            const LANE ta = va * q;
            acc[0][l] = acc[0][l] + ta;
            if (V == 2) {
                const LANE tb = vb * q;
                acc[V - 1][l] = acc[V - 1][l] + tb;
            }
        }
        if (S >= 1) {
            const double t1 = sums->x1[i] * sums->y1[i];
            s1 += t1;
        }
        if (S >= 2) {
            const double t2 = sums->x2[i] * sums->y2[i];
            s2 += t2;
        }
    }
    MORVANE_UNROLL
    for (int l = 0; l < L; ++l) {
        LANE_STORE(ca + LANE_WIDTH * l, acc[0][l]);
        if (V == 2) LANE_STORE(cb + LANE_WIDTH * l, acc[V - 1][l]);
    }
    if (S >= 1) *sums->s1 = s1;
    if (S >= 2) *sums->s2 = s2;
}

template <int V, int S>
LANE_TARGET MORVANE_ALWAYS_INLINE void
panelDotsOf(int lanes, const double* a, const double* b, const double* panel,
            int n, double* ca, double* cb, const SumSpec* sums)
{
    switch (lanes) {
    case 1: panelDots<1, V, S>(a, b, panel, n, ca, cb, sums); break;
    case 2: panelDots<2, V, S>(a, b, panel, n, ca, cb, sums); break;
    case 3: panelDots<3, V, S>(a, b, panel, n, ca, cb, sums); break;
    case 4: panelDots<4, V, S>(a, b, panel, n, ca, cb, sums); break;
    case 5: panelDots<5, V, S>(a, b, panel, n, ca, cb, sums); break;
    default: panelDots<6, V, S>(a, b, panel, n, ca, cb, sums); break;
    }
}

// All panels (m > 0); the S sums ride along in the first one.
template <int V, int S>
LANE_TARGET void columnDots(const double* a, const double* b,
                            const double* panels, int n, int m, double* ca,
                            double* cb, const SumSpec* sums)
{
    int lanes = (m + LANE_WIDTH - 1) / LANE_WIDTH;
    const double* panel = panels;
    bool first = true;
    while (lanes > 0) {
        const int take = panelLanes(lanes, panelMaxLanes);
        if (first)
            panelDotsOf<V, S>(take, a, b, panel, n, ca, cb, sums);
        else
            panelDotsOf<V, 0>(take, a, b, panel, n, ca, cb, sums);
        first = false;
        panel += (std::ptrdiff_t)n * LANE_WIDTH * take;
        ca += LANE_WIDTH * take;
        cb += LANE_WIDTH * take;
        lanes -= take;
    }
}

// Residuals of V vectors for the LANE_WIDTH * L rows starting at i0.
template <int L, int V>
LANE_TARGET MORVANE_ALWAYS_INLINE void
residualBlock(const double* a, const double* b, const double* cvrt,
              const double* ca, const double* cb, double* ra, double* rb,
              int n, int m, int i0)
{
    LANE acc[V][L];
    MORVANE_UNROLL
    for (int l = 0; l < L; ++l) {
        acc[0][l] = LANE_LOAD(a + i0 + LANE_WIDTH * l);
        if (V == 2) acc[V - 1][l] = LANE_LOAD(b + i0 + LANE_WIDTH * l);
    }
    const double* col = cvrt + i0;
    for (int j = 0; j < m; ++j, col += n) {
        const LANE cja = LANE_SPLAT(ca[j]);
        const LANE cjb = LANE_SPLAT(V == 2 ? cb[j] : 0.0);
        MORVANE_UNROLL
        for (int l = 0; l < L; ++l) {
            const LANE q = LANE_LOAD(col + LANE_WIDTH * l);
            const LANE ta = cja * q;
            acc[0][l] = acc[0][l] - ta;
            if (V == 2) {
                const LANE tb = cjb * q;
                acc[V - 1][l] = acc[V - 1][l] - tb;
            }
        }
    }
    MORVANE_UNROLL
    for (int l = 0; l < L; ++l) {
        LANE_STORE(ra + i0 + LANE_WIDTH * l, acc[0][l]);
        if (V == 2) LANE_STORE(rb + i0 + LANE_WIDTH * l, acc[V - 1][l]);
    }
}

// ra = a - Q ca (and rb = b - Q cb); returns sum ra[k]^2 and, with w, writes
// sum over k of (V == 2 ? rb : ra)[k] * w[k] to *sw. Both chains advance
// block by block, overlapping the next block's arithmetic.
template <int V>
LANE_TARGET double residuals(const double* a, const double* b,
                             const double* cvrt, const double* ca,
                             const double* cb, double* ra, double* rb, int n,
                             int m, const double* w, double* sw)
{
    const int L = V == 2 ? 4 : 8;
    const double* second = V == 2 ? rb : ra;
    double s = 0.0;
    double t = 0.0;
    int i0 = 0;
    while (i0 < n) {
        int rows;
        if (i0 + LANE_WIDTH * L <= n) {
            residualBlock<L, V>(a, b, cvrt, ca, cb, ra, rb, n, m, i0);
            rows = LANE_WIDTH * L;
        } else if (i0 + LANE_WIDTH <= n) {
            residualBlock<1, V>(a, b, cvrt, ca, cb, ra, rb, n, m, i0);
            rows = LANE_WIDTH;
        } else {
            ra[i0] = residualRow(a, cvrt, ca, n, m, i0);
            if (V == 2) rb[i0] = residualRow(b, cvrt, cb, n, m, i0);
            rows = 1;
        }
        for (int k = i0; k < i0 + rows; ++k) {
            const double sq = ra[k] * ra[k];
            s += sq;
            if (w) {
                const double tw = second[k] * w[k];
                t += tw;
            }
        }
        i0 += rows;
    }
    if (w) *sw = t;
    return s;
}

} // namespace LANE_NS
