// Projection kernels: mat' * vec, and the residual of vec after projection
// onto the columns of mat. The summation order here is what the fit's
// results depend on to the last bit.
#include "../exact_math.h"
#include "projection.h"

#include <cstddef>

extern "C" void vecmatProduct(const double* vec, const double* mat,
                              double* prod, int nrow, int ncol)
{
    for (int j = 0; j < ncol; ++j) {
        const double* col = mat + (std::ptrdiff_t)j * nrow;
        double sum = 0.0;
        for (int i = 0; i < nrow; ++i) {
            const double term = vec[i] * col[i];
            sum += term;
        }
        prod[j] = sum;
    }
}

// res may alias vec: the coefficients are complete before any write, and row
// i of the second pass reads only vec[i] before writing res[i].
extern "C" void orthogonolizeVector(const double* vec, const double* mat,
                                    double* coef, double* res, int nrow,
                                    int ncol)
{
    vecmatProduct(vec, mat, coef, nrow, ncol);
    for (int i = 0; i < nrow; ++i) {
        double a = vec[i];
        for (int j = 0; j < ncol; ++j) {
            const double term = coef[j] * mat[(std::ptrdiff_t)j * nrow + i];
            a -= term;
        }
        res[i] = a;
    }
}
