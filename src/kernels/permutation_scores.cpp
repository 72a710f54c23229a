// The permutation statistic of the gene-level pass. Expression is permuted
// block by block; each permuted vector is projected out of the covariate
// basis again (the observed statistic is computed the same way, from the
// projected expression, so permuted and observed are alike under the null),
// two at a time with the blocked projections, and laid out in panels so
// that lanes of permutations share every load of a genotype value while
// all of the gene's variants are correlated with them.
#include "../exact_math.h"
#include "permutation_scores.h"
#include "cpu_features.h"
#include "lanes.h"
#include "projection.h"
#include "projection_blocked.h"
#include "seeded_permutations.h"

#include <cstddef>

namespace {

// Expands inside this anonymous namespace, so each lane width gets its own internal blockBest and
// panelWidth. lane_instances.h undefines both macros afterwards.
#define LANE_BODY "permutation_scores_lanes.h"
#define LANE_WITH_OCT
#include "lane_instances.h"

double squaredNorm(const double* v, int n)
{
    double s = 0.0;
    for (int i = 0; i < n; ++i) {
        const double t = v[i] * v[i];
        s += t;
    }
    return s;
}

// Permutations per panel: 4 for tiles of 2, 8 for 4 and 24 for 8. Packing and scoring must both
// take the width from here, or lanes would read other permutations' values.
int panelWidthOf(int tiles)
{
#ifdef MORVANE_OCT_LANES
    if (tiles == 8) return octLanes::panelWidth;
#endif
#ifdef MORVANE_WIDE_LANES
    if (tiles == 4) return quadLanes::panelWidth;
#endif
    (void)tiles;
    return pairLanes::panelWidth;
}

// slots must be a whole number of panels, because the division drops a remainder, and block must
// have been packed for the same tiles value.
void dispatchBlockBest(const double* xr, const double* xx, int n, int V,
                       const double* block, int slots, const double* ee,
                       double* best, int* where, int tiles)
{
    const int panels = slots / panelWidthOf(tiles);
#ifdef MORVANE_OCT_LANES
    if (tiles == 8) {
        octLanes::blockBest(xr, xx, n, V, block, panels, ee, best, where);
        return;
    }
#endif
#ifdef MORVANE_WIDE_LANES
    if (tiles == 4) {
        quadLanes::blockBest(xr, xx, n, V, block, panels, ee, best, where);
        return;
    }
#endif
    pairLanes::blockBest(xr, xx, n, V, block, panels, ee, best, where);
}

// Projects the two vectors of scratch->columns out of Q in place, puts them
// in slots b and b + 1 of the block and their squared norms in ee.
void placeProjectedPair(const PermutationScratch* scratch, const double* Q,
                        int n, int m, PermutationLanes lanes, int b,
                        double* ee)
{
    double* a = scratch->columns;
    double* c = scratch->columns + n;
    double* ca = scratch->coef;
    // The offset is the padded width, not m: the dots also write sums for padding columns, which
    // would otherwise run into the second vector's coefficients.
    double* cc = scratch->coef + permutationPanelWidth(m);
    columnDotsPair(a, c, scratch->panels, n, m, lanes.projection, ca, cc,
                   nullptr);
    // Passing c as both the second output and the weight vector makes the second sum the squared
    // norm of the projected c.
    ee[b] = residualPair(a, c, Q, ca, cc, a, c, n, m, lanes.projection, c,
                         &ee[b + 1]);
    const int width = panelWidthOf(lanes.tiles);
    for (int k = 0; k < 2; ++k) {
        const double* column = scratch->columns + (std::ptrdiff_t)k * n;
        const int slot = b + k;
        // Interleaves the column into its panel, one double per row. With width 8, slot 13 goes to
        // panel 1, offset 5, so sample i lands at block[8 * n + 8 * i + 5].
        double* panel = scratch->block +
                        (std::ptrdiff_t)(slot / width) * n * width +
                        slot % width;
        for (int i = 0; i < n; ++i) panel[(std::ptrdiff_t)i * width] =
            column[i];
    }
}

// The bests of `width` (<= permutationBlock) vectors: e itself when
// identity, else permutations first .. first+width-1 of key; slots past
// width hold zeros, which no variant beats -1 with.
void scoreBlock(const double* e, const double* xr, const double* xx,
                const double* Q, int n, int m, int V, std::uint64_t key,
                std::int64_t first, int width, bool identity,
                PermutationLanes lanes, const PermutationScratch* scratch,
                double* best, int* where)
{
    const int panel = panelWidthOf(lanes.tiles);
    // Rounds up to whole panels: 5 vectors with panels of 8 fill 8 slots. The result stays within
    // permutationBlock, a multiple of each panel width, and is even, so the loop below can go in
    // pairs.
    const int slots = (width + panel - 1) / panel * panel;
    double ee[permutationBlock];
    for (int b = 0; b < slots; b += 2) {
        for (int k = 0; k < 2; ++k) {
            double* column = scratch->columns + (std::ptrdiff_t)k * n;
            const int slot = b + k;
            // A zero vector has zero dots and a zero norm, so its ratio is 0/0; that NaN fails the
            // > test and the slot keeps its -1.
            if (slot >= width) {
                for (int i = 0; i < n; ++i) column[i] = 0.0;
            } else if (identity) {
                for (int i = 0; i < n; ++i) column[i] = e[i];
            } else {
                // The permutation is picked by its number under key, not by its place in the
                // block, so splitting a range differently asks for the same ones.
                drawPermutation(key, first + slot, n, scratch->perm);
                for (int i = 0; i < n; ++i) column[i] = e[scratch->perm[i]];
            }
        }
        placeProjectedPair(scratch, Q, n, m, lanes, b, ee);
    }
    for (int b = 0; b < slots; ++b) {
        // Starting below 0 lets a usable column with a squared correlation of exactly 0 still win
        // and record its index.
        best[b] = -1.0;
        if (where) where[b] = -1;
    }
    dispatchBlockBest(xr, xx, n, V, scratch->block, slots, ee, best, where,
                      lanes.tiles);
}

} // namespace

PermutationLanes widestPermutationLanes()
{
    PermutationLanes lanes = {2, 2};
    if (cpuHasWideLanes()) lanes = {4, 4};
#ifdef MORVANE_OCT_LANES
    // Only the tiles widen to 8; the projections have no oct instance and stay at 4.
    if (lanes.tiles == 4 && cpuHasOctLanes()) lanes.tiles = 8;
#endif
    return lanes;
}

// Leaves *lanes untouched when it returns false. Width 8 gives tiles of 8 with projections of 4.
bool permutationLanesOf(int width, PermutationLanes* lanes)
{
    const int widest = widestPermutationLanes().tiles;
    if ((width != 2 && width != 4 && width != 8) || width > widest)
        return false;
    lanes->tiles = width;
    lanes->projection = width == 2 ? 2 : 4;
    return true;
}

int permutationPanelWidth(int m)
{
    // Rounds to the widest projection lane, so one buffer size serves all lanes: m = 5 gives 8,
    // though pairs use only 6.
    return basisPanelWidth(m, kernelMaxLaneWidth);
}

void preparePermutationBasis(const double* Q, int n, int m,
                             PermutationLanes lanes,
                             const PermutationScratch* scratch)
{
    // The panel layout depends on lanes.projection, so later calls on this scratch must pass the
    // same lanes. With m = 0 the dots never read the panels.
    if (m > 0) basisToPanels(Q, n, m, lanes.projection, scratch->panels);
}

void projectVariants(const double* x, const double* Q, int n, int m, int V,
                     PermutationLanes lanes,
                     const PermutationScratch* scratch, double* xr,
                     double* xx)
{
    double* ca = scratch->coef;
    double* cb = scratch->coef + permutationPanelWidth(m);
    for (int v = 0; v < V; v += 2) {
        const double* a = x + (std::ptrdiff_t)v * n;
        double* ra = xr + (std::ptrdiff_t)v * n;
        // An odd last column is paired with itself, its twin discarded.
        const bool twin = v + 1 == V;
        const double* b = twin ? a : a + n;
        // The twin's residual goes to scratch because ra + n would lie past the end of xr.
        double* rb = twin ? scratch->columns : ra + n;
        columnDotsPair(a, b, scratch->panels, n, m, lanes.projection, ca, cb,
                       nullptr);
        double after[2];
        after[0] = residualPair(a, b, Q, ca, cb, ra, rb, n, m,
                                lanes.projection, rb, &after[1]);
        for (int k = 0; k < (twin ? 1 : 2); ++k) {
            // Read from x after xr has been written, so the two must not overlap, or the floor
            // would be taken from the residual itself.
            const double before = squaredNorm(a + (std::ptrdiff_t)k * n, n);
            const double floor = 1e-14 * before;
            // A constant column with an intercept in Q leaves only rounding residue: for 100 ones
            // the floor is 1e-12, and anything at or below it becomes 0, which variantTile skips.
            // A NaN also fails the test and gives 0.
            xx[v + k] = after[k] > floor ? after[k] : 0.0;
        }
    }
}

void observedBest(const double* e, const double* xr, const double* xx,
                  const double* Q, int n, int m, int V,
                  PermutationLanes lanes, const PermutationScratch* scratch,
                  double* best, int* where)
{
    double bests[permutationBlock];
    int wheres[permutationBlock];
    // A block of one unpermuted vector, so key and first go unused. Sharing scoreBlock gives the
    // observed value the same second projection and rounding as the permuted ones.
    scoreBlock(e, xr, xx, Q, n, m, V, 0, 0, 1, true, lanes, scratch, bests,
               wheres);
    *best = bests[0];
    *where = wheres[0];
}

void permutedBest(const double* e, const double* xr, const double* xx,
                  const double* Q, int n, int m, int V, std::uint64_t key,
                  std::int64_t first, int count, PermutationLanes lanes,
                  const PermutationScratch* scratch, double* best)
{
    double bests[permutationBlock];
    // A count of 200 runs as blocks of 96, 96 and 8; a count of 0 writes nothing.
    for (int start = 0; start < count; start += permutationBlock) {
        const int width = count - start < permutationBlock
                              ? count - start : permutationBlock;
        scoreBlock(e, xr, xx, Q, n, m, V, key, first + start, width, false,
                   lanes, scratch, bests, nullptr);
        // Only width values are copied, since bests may also hold padding slots that would overrun
        // best.
        for (int b = 0; b < width; ++b) best[start + b] = bests[b];
    }
}

void permutationRound(const double* y, const double* x, const double* Q,
                      int n, int m, int V, std::uint64_t key,
                      std::int64_t first, int count, PermutationLanes lanes,
                      const PermutationScratch* scratch, double* xr,
                      double* xx, double* e, double* observed, int* where,
                      double* permuted)
{
    // The order matters: the variants need the basis panels, and both scoring calls need xr, xx
    // and e. The scoring calls reuse the same block and columns, so one scratch cannot serve two
    // rounds at once.
    preparePermutationBasis(Q, n, m, lanes, scratch);
    projectVariants(x, Q, n, m, V, lanes, scratch, xr, xx);
    orthogonolizeVector(y, Q, scratch->coef, e, n, m);
    observedBest(e, xr, xx, Q, n, m, V, lanes, scratch, observed, where);
    permutedBest(e, xr, xx, Q, n, m, V, key, first, count, lanes, scratch,
                 permuted);
}
