// Projection kernels scheduled for throughput (declarations). They give the
// same bits as vecmatProduct and orthogonolizeVector: every coefficient is
// still one sum over the rows in ascending order, every residual still
// starts from the vector's element and subtracts the columns in ascending
// order. Only independent sums are interleaved.
#ifndef MORVANE_KERNELS_PROJECTION_BLOCKED_H
#define MORVANE_KERNELS_PROJECTION_BLOCKED_H

// Row stride of the row-major copy of an n x m basis: m rounded up to a
// whole number of lane pairs.
int basisRowStride(int m);

// rows[i * stride + j] = cvrt[j * n + i]; the padding column, if any, is 0.
void basisToRows(const double* cvrt, int n, int m, int stride, double* rows);

// coef[j] = sum over i ascending of vec[i] * Q(i, j), for j < stride (the
// padding slot receives a sum that nobody reads), reading Q row by row from
// its row-major copy.
void columnDots(const double* vec, const double* rows, int stride,
                double* coef, int n);

// res = vec - Q coef with Q column-major (res may be vec); returns the sum
// over k ascending of res[k] * res[k].
double residualSquares(const double* vec, const double* cvrt,
                       const double* coef, double* res, int n, int m);

// As residualSquares, but returns the sum of res[k] * w[k].
double residualDot(const double* vec, const double* cvrt, const double* coef,
                   double* res, int n, int m, const double* w);

#endif
