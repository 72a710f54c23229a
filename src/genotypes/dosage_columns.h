// Per-variant passes over a dosage matrix before fitting (declarations):
// missing calls imputed by the variant's mean, and whether a variant's
// observed calls are all one value.
#ifndef MORVANE_GENOTYPES_DOSAGE_COLUMNS_H
#define MORVANE_GENOTYPES_DOSAGE_COLUMNS_H

#include <cstddef>

// X is n samples x p variants, column-major, NaN for a missing call; each
// column with a missing call is changed in place. A column with some calls
// gets, in every missing slot, the sum over the samples in order of the
// calls (0 for a missing one, added all the same) divided by their number;
// a column without any call becomes all 0. missing[j]: its missing calls.
void imputeDosageColumns(double* X, std::size_t n, std::size_t p, int* missing);

// single[j]: 1 when column j has a call and every call equals the first
// (as ==), else 0. Calls are doubles (NaN missing) or, with `ints`,
// integers (INT_MIN missing, R's NA).
void singleValuedColumns(const double* X, const int* ints, std::size_t n,
                         std::size_t p, int* single);

#endif
