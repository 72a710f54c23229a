// The grouped fit (declarations): the literal fit's search, decision for
// decision (searchRun in search_steps.h), with every RSS, step and
// curvature taken from sums over groups of samples instead of n-vectors.
//
// A genotype whose nonzero values are v_1 .. v_K makes log1p(theta x), its
// derivative d = x / (1 + theta x) and d^2 combinations of the K group
// indicators 1_g (samples at 0 contribute nothing). With P the projection
// off the covariate basis, s_g the sum of (P y)_k over group g and
// G_gh = <P 1_g, P 1_h>,
//   RSS(theta) = |P y|^2 - 2 sum_g a_g s_g + sum_gh a_g G_gh a_h,
//   a_g = log1p(theta v_g),
// and the step's |P d|^2 and P d . r and the curvature are small forms in G
// and s likewise: a pass costs O(K^2), a pair one sweep over its carriers.
// The bits are the grouped fit's own, not the literal fit's: fixed by the
// order of operations, the same on every compiler, flag set and thread
// count. Wherever the grouped arithmetic could lose accuracy, or a case is
// rare, the pair is fitted by the literal batch fit (fast_fit.h), with its
// bits, and the outcome says why.
//
// Call sequence. Every array belongs to the caller; nothing is allocated,
// kept between calls or global, so calls on distinct workspaces may run on
// any threads at once. What is marked shared is read-only once built.
//   per call:    groupedBasisBind: the basis by rows (shared), on
//                  groupedBasisBytes(n, m) bytes;
//                groupedWorkspaceBind: one per thread, on
//                  groupedWorkspaceBytes(n, m) bytes;
//   per variant: groupedLevels(x, n): its levels and carriers, which size
//                  its storage (groupedVariantInts, groupedVariantDoubles);
//                groupedVariantBuild: groups, carrier lists and Gram matrix
//                  (shared; x must stay in place, the fallback reads it);
//   per gene:    groupedGeneBegin: P y into n doubles of the caller's,
//                  sum y and |P y|^2 (shared). A workspace knows the gene
//                  it last fitted literally by its GroupedGene's address:
//                  before a GroupedGene is begun anew in place, every
//                  workspace that fitted it must forget it
//                  (groupedWorkspaceForget; groupedGeneBegin does so for
//                  the workspace it is given);
//   per pair:    groupedEstimate: the eight values of a FitResult and how
//                  they were obtained.
#ifndef MORVANE_FIT_GROUPED_FIT_H
#define MORVANE_FIT_GROUPED_FIT_H

#include "fast_fit.h"

#include <cstddef>

// Genotypes with more distinct nonzero values than this are fitted
// literally (see bench/grouped-limits.R for the measurements behind it;
// the macro exists for that script's builds only).
#ifndef MORVANE_GROUPED_MAX_LEVELS
#define MORVANE_GROUPED_MAX_LEVELS 16
#endif
const int groupedMaxLevels = MORVANE_GROUPED_MAX_LEVELS;

struct GroupedBasis {
    int n;
    int m;
    const double* cvrt; // n x m column-major, as the literal fit reads it
    double* rows;       // the same by rows: rows[k * m + c] = Q(k, c)
};

std::size_t groupedBasisBytes(int n, int m); // 0 when too large
void groupedBasisBind(void* block, const double* cvrt, int n, int m,
                      GroupedBasis* basis);

// Scratch of one thread: the literal fit's, for the pairs that fall back
// (with the gene they last fell back for, whose first pass the literal fit
// shares among its pairs), and the group sums of the Gram matrices being
// built.
struct GroupedWorkspace {
    FastFitWorkspace literal;
    FastFitGene literalGene;
    const void* literalFor; // the GroupedGene of literalGene, or null
    double* groupSums;      // groupedMaxLevels * m
};

std::size_t groupedWorkspaceBytes(int n, int m); // 0 when too large
void groupedWorkspaceBind(void* block, const double* cvrt, int n, int m,
                          GroupedWorkspace* ws);
void groupedWorkspaceForget(GroupedWorkspace* ws);

// levels: the distinct nonzero values (0 for none), or -1 when the groups
// cannot describe the genotype (a value that is not finite, or more than
// groupedMaxLevels levels); carriers: the samples with a nonzero value;
// value and count: each level, in order of first appearance.
struct GroupedLevels {
    int levels;
    int carriers;
    double value[groupedMaxLevels];
    int count[groupedMaxLevels];
};

GroupedLevels groupedLevels(const double* x, int n);
std::size_t groupedVariantInts(const GroupedLevels& levels);
std::size_t groupedVariantDoubles(const GroupedLevels& levels);

struct GroupedVariant {
    const double* x; // the genotype, n values
    int levels;      // as GroupedLevels; below 1, every pair goes literal
    double value[groupedMaxLevels]; // in order of first appearance
    double count[groupedMaxLevels]; // samples of each level
    int start[groupedMaxLevels + 1];
    const int* carrier; // level g's samples, ascending: [start[g], start[g+1])
    const double* gram; // levels x levels, G_gh at g * levels + h
};

// carriers and gram hold groupedVariantInts and groupedVariantDoubles of
// `levels` (which groupedLevels(x, n) gave).
void groupedVariantBuild(const GroupedBasis* basis, const double* x,
                         const GroupedLevels& levels, int* carriers,
                         double* gram, GroupedWorkspace* ws,
                         GroupedVariant* variant);

struct GroupedGene {
    const double* y;
    const double* py; // P y, projected twice
    double sum;       // of y, over k ascending
    double pyy;       // |P y|^2: the literal fit's rssNull, to the bit
};

void groupedGeneBegin(const GroupedBasis* basis, const double* y, double* py,
                      GroupedWorkspace* ws, GroupedGene* gene);

// How a pair's values were obtained: by the grouped fit, or by the literal
// one because
enum GroupedOutcome {
    groupedFitted = 0,
    groupedLiteralGenotype,  // groups do not describe it (levels < 1)
    groupedLiteralInputs,    // non-finite expression, or no residual df
    groupedLiteralPrecision, // a form lost too many digits to cancellation
    groupedLiteralBound,     // a trial point was pulled back from a bound
    groupedLiteralCap,       // the search reached the pass cap
    groupedLiteralNonFinite, // a non-finite RSS, step or estimate
    groupedLiteralNoSignal,  // F too small for the literal fit's rounding
    groupedOutcomeCount
};

GroupedOutcome groupedEstimate(const GroupedBasis* basis,
                               const GroupedGene* gene,
                               const GroupedVariant* variant,
                               GroupedWorkspace* ws, double* result);

#endif
