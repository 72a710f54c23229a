// Counted-allele frequency of each variant: half its mean dosage over the
// samples with a call.
#ifndef MORVANE_GENOTYPES_ALLELE_FREQUENCY_H
#define MORVANE_GENOTYPES_ALLELE_FREQUENCY_H

#include <cstddef>

// X is n samples x p variants, column-major, NaN for a missing call. Each
// af[j] is the sum of column j's calls in sample order, divided by their
// number, divided by 2 (NaN when there is none).
void alleleFrequencies(const double* X, std::size_t n, std::size_t p, double* af);

#endif
