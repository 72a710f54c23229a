// Projection kernels over column-major matrices (declarations).
#ifndef MORVANE_KERNELS_PROJECTION_H
#define MORVANE_KERNELS_PROJECTION_H

extern "C" {
void vecmatProduct(const double* vec, const double* mat, double* prod,
                   int nrow, int ncol);
// Also leaves mat' * vec in coef; with ncol 0, res is a plain copy of vec.
void orthogonolizeVector(const double* vec, const double* mat, double* coef,
                         double* res, int nrow, int ncol);
}

#endif
