// Counted-allele frequencies (see allele_frequency.h): one pass down each
// column, adding in sample order in double precision, so that every
// platform gives the same bits.
#include "../exact_math.h"
#include "allele_frequency.h"

#include <cmath>

void alleleFrequencies(const double* X, std::size_t n, std::size_t p, double* af)
{
    for (std::size_t j = 0; j < p; ++j) {
        const double* x = X + j * n;
        double total = 0;
        double observed = 0;
        for (std::size_t i = 0; i < n; ++i) {
            if (std::isnan(x[i])) continue;
            total = total + x[i];
            observed = observed + 1;
        }
        af[j] = total / observed / 2;
    }
}
