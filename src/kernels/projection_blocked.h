// Projection kernels scheduled for throughput (declarations). They give the
// same bits as vecmatProduct and orthogonolizeVector: every coefficient is
// still one sum over the rows in ascending order, every residual still
// starts from the vector's element and subtracts the columns in ascending
// order. Only independent sums are interleaved, laneWidth of them per
// vector instruction.
#ifndef MORVANE_KERNELS_PROJECTION_BLOCKED_H
#define MORVANE_KERNELS_PROJECTION_BLOCKED_H

// The widest lane this CPU runs (4 with AVX2, else 2); asked once per call.
int kernelLaneWidth();
const int kernelMaxLaneWidth = 4;

// Columns of the panel copy of an n x m basis: m rounded up to a whole
// number of lanes. coef arrays hold this many values.
int basisPanelWidth(int m, int laneWidth);

// Copies the column-major basis into panels of up to eight lanes of
// columns, each panel stored row after row, so that the column sums stream
// through it. panels holds n * basisPanelWidth(m, laneWidth) doubles;
// padding columns are 0.
void basisToPanels(const double* cvrt, int n, int m, int laneWidth,
                   double* panels);

// coef[j] = sum over i ascending of vec[i] * Q(i, j), read from the panels
// (padding slots receive sums that nobody reads).
void columnDots(const double* vec, const double* panels, int n, int m,
                int laneWidth, double* coef);

// As columnDots(d, ...), and in the same sweep the sums over i ascending of
// d[i] * d[i] and d[i] * r[i].
void columnDotsWithSums(const double* d, const double* r,
                        const double* panels, int n, int m, int laneWidth,
                        double* coef, double* sdd, double* sdr);

// res = vec - Q coef with Q column-major (res may be vec); returns the sum
// over k ascending of res[k] * res[k].
double residualSquares(const double* vec, const double* cvrt,
                       const double* coef, double* res, int n, int m,
                       int laneWidth);

// As residualSquares, but returns the sum of res[k] * w[k].
double residualDot(const double* vec, const double* cvrt, const double* coef,
                   double* res, int n, int m, int laneWidth, const double* w);

#endif
