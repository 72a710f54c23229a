// The tiles of the permutation statistic written once over a lane type.
// Deliberately without an include guard: lane_instances.h includes it once
// per lane width with LANE, LANE_WIDTH, LANE_SPLAT, LANE_LOAD, LANE_STORE,
// LANE_TARGET and LANE_NS set.
// Lanes run separate sums (one per permutation) side by side; each keeps
// the ascending order over the samples.

namespace LANE_NS {

// A tile is tileVariants columns against tileLanes lanes of permutations:
// its accumulators, the permutations' lanes, a broadcast and a product fill
// the sixteen registers of the pair and quad lanes; octs have thirty-two.
const int tileLanes = LANE_WIDTH == 8 ? 3 : 2;
const int tileVariants = 6;

// Permutations of one panel of the block: its rows are panelWidth
// consecutive doubles, one per permutation, so a tile streams through it.
const int panelWidth = tileLanes * LANE_WIDTH;

// Dots of TV variant columns with the permutations of one panel, folded
// into each permutation's running best as the variants come in ascending
// order (where: the column of the best, when asked for).
template <int TV>
LANE_TARGET MORVANE_ALWAYS_INLINE void
variantTile(const double* const* x, const double* xx, int v0,
            const double* panel, const double* ee, int n, double* best,
            int* where)
{
    LANE acc[TV][tileLanes];
    MORVANE_UNROLL
    for (int t = 0; t < TV; ++t) {
        MORVANE_UNROLL
        for (int l = 0; l < tileLanes; ++l) acc[t][l] = LANE_SPLAT(0.0);
    }
    const double* row = panel;
    for (int i = 0; i < n; ++i, row += panelWidth) {
        LANE e[tileLanes];
        MORVANE_UNROLL
        for (int l = 0; l < tileLanes; ++l)
            e[l] = LANE_LOAD(row + LANE_WIDTH * l);
        MORVANE_UNROLL
        for (int t = 0; t < TV; ++t) {
            const LANE xv = LANE_SPLAT(x[t][i]);
            MORVANE_UNROLL
            for (int l = 0; l < tileLanes; ++l) {
                const LANE term = xv * e[l];
                acc[t][l] = acc[t][l] + term;
            }
        }
    }
    double dots[TV][panelWidth];
    MORVANE_UNROLL
    for (int t = 0; t < TV; ++t) {
        MORVANE_UNROLL
        for (int l = 0; l < tileLanes; ++l)
            LANE_STORE(dots[t] + LANE_WIDTH * l, acc[t][l]);
    }
    for (int t = 0; t < TV; ++t) {
        if (!(xx[t] > 0.0)) continue;
        for (int c = 0; c < panelWidth; ++c) {
            const double g = dots[t][c];
            const double num = g * g;
            const double den = xx[t] * ee[c];
            const double r2 = num / den;
            if (r2 > best[c]) {
                best[c] = r2;
                if (where) where[c] = v0 + t;
            }
        }
    }
}

// All V columns against the first `panels` panels of the block; best, where
// (when not null) and ee hold panels * panelWidth slots.
LANE_TARGET void blockBest(const double* xr, const double* xx, int n, int V,
                           const double* block, int panels, const double* ee,
                           double* best, int* where)
{
    const double* x[tileVariants];
    const std::ptrdiff_t panelSize = (std::ptrdiff_t)n * panelWidth;
    int v = 0;
    for (; v + tileVariants <= V; v += tileVariants) {
        for (int t = 0; t < tileVariants; ++t)
            x[t] = xr + (std::ptrdiff_t)(v + t) * n;
        for (int p = 0; p < panels; ++p) {
            const int s = p * panelWidth;
            variantTile<tileVariants>(x, xx + v, v, block + p * panelSize,
                                      ee + s, n, best + s,
                                      where ? where + s : nullptr);
        }
    }
    const int left = V - v;
    for (int t = 0; t < left; ++t) x[t] = xr + (std::ptrdiff_t)(v + t) * n;
    for (int p = 0; p < panels && left > 0; ++p) {
        const int s = p * panelWidth;
        const double* panel = block + p * panelSize;
        int* w = where ? where + s : nullptr;
        switch (left) {
        case 5: variantTile<5>(x, xx + v, v, panel, ee + s, n, best + s, w); break;
        case 4: variantTile<4>(x, xx + v, v, panel, ee + s, n, best + s, w); break;
        case 3: variantTile<3>(x, xx + v, v, panel, ee + s, n, best + s, w); break;
        case 2: variantTile<2>(x, xx + v, v, panel, ee + s, n, best + s, w); break;
        default: variantTile<1>(x, xx + v, v, panel, ee + s, n, best + s, w); break;
        }
    }
}

} // namespace LANE_NS
