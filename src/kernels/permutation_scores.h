// The gene-level permutation statistic: for expression permuted across
// samples, the best squared correlation over a gene's cis variants between
// the covariate-projected genotypes and the re-projected permuted
// expression (the score statistic of theta at 0, up to a monotone map).
// Every dot product is one sum over the samples in ascending order and
// every projection is that of orthogonolizeVector, so the bits do not
// depend on the blocking or the lane width.
#ifndef MORVANE_KERNELS_PERMUTATION_SCORES_H
#define MORVANE_KERNELS_PERMUTATION_SCORES_H

#include <cstdint>

// Permutations handled per block: the permuted expression of one block is
// n * permutationBlock doubles. A whole number of every lane width's panels
// (4, 8 and 24 permutations).
const int permutationBlock = 96;

// The lanes of a pass: the width of the tiles of dot products (2, 4 or 8)
// and that of the projections (2 or 4).
struct PermutationLanes {
    int tiles;
    int projection;
};

// The widest lanes this CPU runs; asked once per call.
PermutationLanes widestPermutationLanes();

// The lanes of tile width `width` (2, 4 or 8), when this CPU runs them:
// returns false otherwise.
bool permutationLanesOf(int width, PermutationLanes* lanes);

// Doubles of the basis panels and of each vector's coefficients for m
// basis columns, whatever the lanes.
int permutationPanelWidth(int m);

struct PermutationScratch {
    double* panels;   // n * permutationPanelWidth(m): the basis in panels
    double* coef;     // 2 * permutationPanelWidth(m)
    double* columns;  // 2 * n: two vectors being projected
    double* block;    // n * permutationBlock
    int* perm;        // n
};

// Lays the basis Q (n x m) out in scratch->panels for the projections;
// first of all, once per basis.
void preparePermutationBasis(const double* Q, int n, int m,
                             PermutationLanes lanes,
                             const PermutationScratch* scratch);

// Projects the n x V genotype columns x out of Q into xr and writes their
// squared norms to xx; a column whose projection keeps less than 1e-14 of
// its squared norm (monomorphic, or in the covariates' span) gets xx = 0
// and is never the best.
void projectVariants(const double* x, const double* Q, int n, int m, int V,
                     PermutationLanes lanes,
                     const PermutationScratch* scratch, double* xr,
                     double* xx);

// The best squared correlation of the projected expression e (itself in the
// complement of Q, projected once more) with the columns xr, and the
// 0-based index of the best column (lowest index among ties; -1 when no
// column is usable).
void observedBest(const double* e, const double* xr, const double* xx,
                  const double* Q, int n, int m, int V,
                  PermutationLanes lanes, const PermutationScratch* scratch,
                  double* best, int* where);

// The best squared correlation for permutations first .. first+count-1 of
// key, each permuted e re-projected out of Q before it is correlated; -1
// where no column is usable.
void permutedBest(const double* e, const double* xr, const double* xx,
                  const double* Q, int n, int m, int V, std::uint64_t key,
                  std::int64_t first, int count, PermutationLanes lanes,
                  const PermutationScratch* scratch, double* best);

// One round for one gene, from the basis on: projects the genotypes x
// (n x V) into xr and xx and the expression y into e (n), then writes the
// observed best and its column and the best of each permutation.
void permutationRound(const double* y, const double* x, const double* Q,
                      int n, int m, int V, std::uint64_t key,
                      std::int64_t first, int count, PermutationLanes lanes,
                      const PermutationScratch* scratch, double* xr,
                      double* xx, double* e, double* observed, int* where,
                      double* permuted);

#endif
