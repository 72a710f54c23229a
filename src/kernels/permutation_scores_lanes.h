// The tile of the permutation statistic written once over a lane type.
// Deliberately without an include guard: lane_instances.h includes it once
// per lane width with LANE, LANE_WIDTH, LANE_SPLAT, LANE_LOAD, LANE_STORE,
// LANE_TARGET and LANE_NS set.
// Lanes run separate sums (one per permutation) side by side; each keeps
// the ascending order over the samples.

namespace LANE_NS {

// Dots of TV variant columns with the permutationBlock columns of the
// interleaved block, tileLanes lanes of permutations at a time, folded into
// the running best of each permutation as the variants come in ascending
// order.
template <int TV>
LANE_TARGET MORVANE_ALWAYS_INLINE void
variantTile(const double* const* x, const double* xx, int v0,
            const double* block, const double* ee, int n, double* best,
            int* where)
{
    const int tileLanes = 3;
    const int tileWidth = tileLanes * LANE_WIDTH;
    for (int b0 = 0; b0 < permutationBlock; b0 += tileWidth) {
        LANE acc[TV][tileLanes];
        MORVANE_UNROLL
        for (int t = 0; t < TV; ++t) {
            MORVANE_UNROLL
            for (int l = 0; l < tileLanes; ++l) acc[t][l] = LANE_SPLAT(0.0);
        }
        const double* row = block + b0;
        for (int i = 0; i < n; ++i, row += permutationBlock) {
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
        double dots[TV][tileWidth];
        MORVANE_UNROLL
        for (int t = 0; t < TV; ++t) {
            MORVANE_UNROLL
            for (int l = 0; l < tileLanes; ++l)
                LANE_STORE(dots[t] + LANE_WIDTH * l, acc[t][l]);
        }
        for (int t = 0; t < TV; ++t) {
            if (!(xx[t] > 0.0)) continue;
            for (int c = 0; c < tileWidth; ++c) {
                const int b = b0 + c;
                const double g = dots[t][c];
                const double num = g * g;
                const double den = xx[t] * ee[b];
                const double r2 = num / den;
                if (r2 > best[b]) {
                    best[b] = r2;
                    where[b] = v0 + t;
                }
            }
        }
    }
}

LANE_TARGET void blockBest(const double* xr, const double* xx, int n, int V,
                           const double* block, const double* ee,
                           double* best, int* where)
{
    const double* x[4];
    int v = 0;
    for (; v + 4 <= V; v += 4) {
        for (int t = 0; t < 4; ++t) x[t] = xr + (std::ptrdiff_t)(v + t) * n;
        variantTile<4>(x, xx + v, v, block, ee, n, best, where);
    }
    const int left = V - v;
    for (int t = 0; t < left; ++t) x[t] = xr + (std::ptrdiff_t)(v + t) * n;
    switch (left) {
    case 3: variantTile<3>(x, xx + v, v, block, ee, n, best, where); break;
    case 2: variantTile<2>(x, xx + v, v, block, ee, n, best, where); break;
    case 1: variantTile<1>(x, xx + v, v, block, ee, n, best, where); break;
    default: break;
    }
}

} // namespace LANE_NS
