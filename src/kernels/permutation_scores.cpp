// The permutation statistic of the gene-level pass. Expression is permuted
// block by block; each permuted vector is projected out of the covariate
// basis again (the observed statistic is computed the same way, from the
// projected expression, so permuted and observed are alike under the null),
// laid out interleaved so that lanes of permutations share every load of a
// genotype value, and correlated with all of the gene's variants.
#include "../exact_math.h"
#include "permutation_scores.h"
#include "lanes.h"
#include "projection.h"
#include "seeded_permutations.h"

#include <cstddef>

namespace {

#define LANE_BODY "permutation_scores_lanes.h"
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

// Projects scratch->column out of Q in place, stores it as column b of the
// block and returns its squared norm.
double placeProjected(const PermutationScratch* scratch, const double* Q,
                      int n, int m, int b)
{
    double* column = scratch->column;
    orthogonolizeVector(column, Q, scratch->coef, column, n, m);
    for (int i = 0; i < n; ++i)
        scratch->block[(std::ptrdiff_t)i * permutationBlock + b] = column[i];
    return squaredNorm(column, n);
}

void dispatchBlockBest(const double* xr, const double* xx, int n, int V,
                       const double* block, const double* ee, double* best,
                       int* where, int laneWidth)
{
#ifdef MORVANE_WIDE_LANES
    if (laneWidth == 4) {
        quadLanes::blockBest(xr, xx, n, V, block, ee, best, where);
        return;
    }
#endif
    (void)laneWidth;
    pairLanes::blockBest(xr, xx, n, V, block, ee, best, where);
}

} // namespace

void projectVariants(const double* x, const double* Q, int n, int m, int V,
                     double* xr, double* xx, double* coef)
{
    for (int v = 0; v < V; ++v) {
        const double* column = x + (std::ptrdiff_t)v * n;
        double* res = xr + (std::ptrdiff_t)v * n;
        orthogonolizeVector(column, Q, coef, res, n, m);
        const double before = squaredNorm(column, n);
        const double after = squaredNorm(res, n);
        const double floor = 1e-14 * before;
        xx[v] = after > floor ? after : 0.0;
    }
}

void observedBest(const double* e, const double* xr, const double* xx,
                  const double* Q, int n, int m, int V,
                  const PermutationScratch* scratch, int laneWidth,
                  double* best, int* where)
{
    double ee[permutationBlock];
    double bests[permutationBlock];
    int wheres[permutationBlock];
    for (std::ptrdiff_t i = 0; i < (std::ptrdiff_t)n * permutationBlock; ++i)
        scratch->block[i] = 0.0;
    for (int i = 0; i < n; ++i) scratch->column[i] = e[i];
    for (int b = 0; b < permutationBlock; ++b) {
        ee[b] = 0.0;
        bests[b] = -1.0;
        wheres[b] = -1;
    }
    ee[0] = placeProjected(scratch, Q, n, m, 0);
    dispatchBlockBest(xr, xx, n, V, scratch->block, ee, bests, wheres,
                      laneWidth);
    *best = bests[0];
    *where = wheres[0];
}

void permutedBest(const double* e, const double* xr, const double* xx,
                  const double* Q, int n, int m, int V, std::uint64_t key,
                  std::int64_t first, int count,
                  const PermutationScratch* scratch, int laneWidth,
                  double* best)
{
    double ee[permutationBlock];
    double bests[permutationBlock];
    int wheres[permutationBlock];
    for (int start = 0; start < count; start += permutationBlock) {
        const int width = count - start < permutationBlock
                              ? count - start : permutationBlock;
        for (int b = 0; b < permutationBlock; ++b) {
            bests[b] = -1.0;
            wheres[b] = -1;
            ee[b] = 0.0;
            if (b < width) {
                drawPermutation(key, first + start + b, n, scratch->perm);
                for (int i = 0; i < n; ++i)
                    scratch->column[i] = e[scratch->perm[i]];
                ee[b] = placeProjected(scratch, Q, n, m, b);
            } else {
                for (int i = 0; i < n; ++i)
                    scratch->block[(std::ptrdiff_t)i * permutationBlock + b] =
                        0.0;
            }
        }
        dispatchBlockBest(xr, xx, n, V, scratch->block, ee, bests, wheres,
                          laneWidth);
        for (int b = 0; b < width; ++b) best[start + b] = bests[b];
    }
}

void permutationRound(const double* y, const double* x, const double* Q,
                      int n, int m, int V, std::uint64_t key,
                      std::int64_t first, int count,
                      const PermutationScratch* scratch, int laneWidth,
                      double* observed, int* where, double* permuted)
{
    projectVariants(x, Q, n, m, V, scratch->xr, scratch->xx, scratch->coef);
    orthogonolizeVector(y, Q, scratch->coef, scratch->e, n, m);
    observedBest(scratch->e, scratch->xr, scratch->xx, Q, n, m, V, scratch,
                 laneWidth, observed, where);
    permutedBest(scratch->e, scratch->xr, scratch->xx, Q, n, m, V, key, first,
                 count, scratch, laneWidth, permuted);
}
