// Per-variant passes over a dosage matrix before fitting (see
// dosage_columns.h), in double precision in sample order, so that the
// imputed values are the same bits on every platform.
#include "../exact_math.h"
#include "dosage_columns.h"

#include <climits>
#include <cmath>

// The column is summed in full before any slot is filled, so imputed values never feed back into
// the mean.
void imputeDosageColumns(double* X, std::size_t n, std::size_t p, int* missing)
{
    for (std::size_t j = 0; j < p; ++j) {
        double* x = X + j * n;
        int gaps = 0;
        double total = 0;
        for (std::size_t i = 0; i < n; ++i) {
            if (std::isnan(x[i])) {
                ++gaps;
                total = total + 0.0;
            } else {
                total = total + x[i];
            }
        }
        // Stored before the early exit, so that a complete column still reports 0.
        missing[j] = gaps;
        if (!gaps) continue;
        // For dosages 2, NaN, 1, 0 the sum is 3 over 4 - 1 = 3 calls, so the gap becomes 1. A
        // column without calls would divide 0 by 0 and get NaN back.
        const double fill = (std::size_t)gaps == n ? 0.0
                            : total / (double)(n - (std::size_t)gaps);
        if ((std::size_t)gaps == n)
            for (std::size_t i = 0; i < n; ++i) x[i] = 0.0;
        else
            for (std::size_t i = 0; i < n; ++i)
                if (std::isnan(x[i])) x[i] = fill;
    }
}

void singleValuedColumns(const double* X, const int* ints, std::size_t n,
                         std::size_t p, int* single)
{
    for (std::size_t j = 0; j < p; ++j) {
        bool seen = false, same = true;
        double first = 0;
        for (std::size_t i = 0; i < n && same; ++i) {
            const std::size_t k = j * n + i;
            // With ints given, X is not read and may be null.
            if (ints ? ints[k] == INT_MIN : std::isnan(X[k])) continue;
            const double v = ints ? (double)ints[k] : X[k];
            if (!seen) {
                first = v;
                seen = true;
            } else if (v != first) {
                same = false;
            }
        }
        // same stays true when nothing was compared, so seen is what gives 0 for a column without
        // calls.
        single[j] = seen && same;
    }
}
