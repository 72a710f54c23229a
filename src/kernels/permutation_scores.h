// The gene-level permutation statistic: for expression permuted across
// samples, the best squared correlation over a gene's cis variants between
// the covariate-projected genotypes and the re-projected permuted
// expression (the score statistic of theta at 0, up to a monotone map).
// Every dot product is one sum over the samples in ascending order, so the
// bits do not depend on the blocking or the lane width.
#ifndef MORVANE_KERNELS_PERMUTATION_SCORES_H
#define MORVANE_KERNELS_PERMUTATION_SCORES_H

#include <cstdint>

// Permutations handled per block: the permuted expression of one block is
// n * permutationBlock doubles.
const int permutationBlock = 48;

struct PermutationScratch {
    double* xr;       // n * V: projected genotypes
    double* xx;       // V: their squared norms
    double* e;        // n: projected expression
    double* block;    // n * permutationBlock
    double* column;   // n
    double* coef;     // m
    int* perm;        // n
};

// Projects the n x V genotype columns x out of the basis Q (n x m) into xr
// and writes their squared norms to xx; a column whose projection keeps
// less than 1e-14 of its squared norm (monomorphic, or in the covariates'
// span) gets xx = 0 and is never the best.
void projectVariants(const double* x, const double* Q, int n, int m, int V,
                     double* xr, double* xx, double* coef);

// The best squared correlation of the projected expression e (itself in the
// complement of Q) with the columns xr, and the 0-based index of the best
// column (lowest index among ties; -1 when no column is usable).
void observedBest(const double* e, const double* xr, const double* xx,
                  const double* Q, int n, int m, int V,
                  const PermutationScratch* scratch, int laneWidth,
                  double* best, int* where);

// The best squared correlation for permutations first .. first+count-1 of
// key, each permuted e re-projected out of Q before it is correlated.
void permutedBest(const double* e, const double* xr, const double* xx,
                  const double* Q, int n, int m, int V, std::uint64_t key,
                  std::int64_t first, int count,
                  const PermutationScratch* scratch, int laneWidth,
                  double* best);

// One round for one gene: projects the genotypes x (n x V) and the
// expression y out of Q, then writes the observed best and its column
// (observedBest) and the best of each permutation (permutedBest).
void permutationRound(const double* y, const double* x, const double* Q,
                      int n, int m, int V, std::uint64_t key,
                      std::int64_t first, int count,
                      const PermutationScratch* scratch, int laneWidth,
                      double* observed, int* where, double* permuted);

#endif
