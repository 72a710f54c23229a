// The throughput kernels written once over a lane type. Deliberately without
// an include guard: projection_blocked.cpp includes it once per lane width,
// with these macros set:
//   LANE         the lane type (lanes.h)
//   LANE_WIDTH   doubles per lane
//   LANE_SPLAT, LANE_LOAD, LANE_STORE  its helpers
//   LANE_TARGET  the target attribute its functions need, or nothing
//   LANE_NS      the namespace the instance goes in
// and undefines them at its end, ready for the next instance.
// Every sum keeps the literal kernels' order; lanes only run independent
// sums side by side.

namespace LANE_NS {

// Sums for the LANE_WIDTH * L columns of one panel; with Extra, also the
// sums of d * d and d * r that an accepted pass needs.
template <int L, bool Extra>
LANE_TARGET MORVANE_ALWAYS_INLINE void
panelDots(const double* vec, const double* panel, int n, double* coef,
          const double* r, double* sdd, double* sdr)
{
    LANE acc[L];
    MORVANE_UNROLL
    for (int l = 0; l < L; ++l) acc[l] = LANE_SPLAT(0.0);
    double dd = 0.0;
    double dr = 0.0;
    const double* row = panel;
    for (int i = 0; i < n; ++i, row += LANE_WIDTH * L) {
        const LANE v = LANE_SPLAT(vec[i]);
        MORVANE_UNROLL
        for (int l = 0; l < L; ++l) {
            const LANE term = v * LANE_LOAD(row + LANE_WIDTH * l);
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
    for (int l = 0; l < L; ++l) LANE_STORE(coef + LANE_WIDTH * l, acc[l]);
    if (Extra) {
        *sdd = dd;
        *sdr = dr;
    }
}

template <bool Extra>
LANE_TARGET MORVANE_ALWAYS_INLINE void
panelDotsOf(int lanes, const double* vec, const double* panel, int n,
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

// All panels; the sums of d * d and d * r ride along in the first one (the
// caller handles m = 0, where there is no panel).
LANE_TARGET void columnDots(const double* vec, const double* panels, int n,
                            int m, double* coef, const double* r,
                            double* sdd, double* sdr)
{
    int lanes = (m + LANE_WIDTH - 1) / LANE_WIDTH;
    bool extra = r != nullptr;
    const double* panel = panels;
    while (lanes > 0) {
        const int take = panelLanes(lanes, panelMaxLanes);
        if (extra)
            panelDotsOf<true>(take, vec, panel, n, coef, r, sdd, sdr);
        else
            panelDotsOf<false>(take, vec, panel, n, coef, r, sdd, sdr);
        extra = false;
        panel += (std::ptrdiff_t)n * LANE_WIDTH * take;
        coef += LANE_WIDTH * take;
        lanes -= take;
    }
}

// Residuals of the LANE_WIDTH * L rows starting at i0, written to res.
template <int L>
LANE_TARGET MORVANE_ALWAYS_INLINE void
residualBlock(const double* vec, const double* cvrt, const double* coef,
              double* res, int n, int m, int i0)
{
    LANE acc[L];
    MORVANE_UNROLL
    for (int l = 0; l < L; ++l) acc[l] = LANE_LOAD(vec + i0 + LANE_WIDTH * l);
    const double* col = cvrt + i0;
    for (int j = 0; j < m; ++j, col += n) {
        const LANE c = LANE_SPLAT(coef[j]);
        MORVANE_UNROLL
        for (int l = 0; l < L; ++l) {
            const LANE term = c * LANE_LOAD(col + LANE_WIDTH * l);
            acc[l] = acc[l] - term;
        }
    }
    MORVANE_UNROLL
    for (int l = 0; l < L; ++l) LANE_STORE(res + i0 + LANE_WIDTH * l, acc[l]);
}

// The sum of res[k] * w[k] is carried along block by block, so its chain
// overlaps the next block's arithmetic.
LANE_TARGET double residualWithDot(const double* vec, const double* cvrt,
                                   const double* coef, double* res, int n,
                                   int m, const double* w)
{
    double s = 0.0;
    int i0 = 0;
    const int block = LANE_WIDTH * panelMaxLanes;
    for (; i0 + block <= n; i0 += block) {
        residualBlock<panelMaxLanes>(vec, cvrt, coef, res, n, m, i0);
        for (int k = i0; k < i0 + block; ++k) {
            const double t = res[k] * w[k];
            s += t;
        }
    }
    for (; i0 + LANE_WIDTH <= n; i0 += LANE_WIDTH) {
        residualBlock<1>(vec, cvrt, coef, res, n, m, i0);
        for (int k = i0; k < i0 + LANE_WIDTH; ++k) {
            const double t = res[k] * w[k];
            s += t;
        }
    }
    for (; i0 < n; ++i0) {
        res[i0] = residualRow(vec, cvrt, coef, n, m, i0);
        const double t = res[i0] * w[i0];
        s += t;
    }
    return s;
}

} // namespace LANE_NS

#undef LANE
#undef LANE_WIDTH
#undef LANE_SPLAT
#undef LANE_LOAD
#undef LANE_STORE
#undef LANE_TARGET
#undef LANE_NS
