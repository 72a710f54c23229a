// Projection kernels scheduled for throughput (declarations). They give the
// same bits as vecmatProduct and orthogonolizeVector: every coefficient is
// still one sum over the rows in ascending order, every residual still
// starts from the vector's element and subtracts the columns in ascending
// order. Only independent sums are interleaved, laneWidth of them per
// vector instruction, and two vectors may share one sweep.
#ifndef MORVANE_KERNELS_PROJECTION_BLOCKED_H
#define MORVANE_KERNELS_PROJECTION_BLOCKED_H

// The widest lane this CPU runs (4 with AVX2, else 2); asked once per call.
int kernelLaneWidth();
const int kernelMaxLaneWidth = 4;

// Columns of the panel copy of an n x m basis: m rounded up to a whole
// number of lanes. coef arrays hold this many values.
int basisPanelWidth(int m, int laneWidth);

// Copies the column-major basis into panels of up to six lanes of columns,
// each panel stored row after row, so that the column sums stream through
// it. panels holds n * basisPanelWidth(m, laneWidth) doubles; padding
// columns are 0.
void basisToPanels(const double* cvrt, int n, int m, int laneWidth,
                   double* panels);

// coef[j] = sum over i ascending of d[i] * Q(i, j), read from the panels
// (padding slots receive sums that nobody reads), and in the same sweep the
// sums over i ascending of d[i] * d[i] and d[i] * r[i].
void columnDotsWithSums(const double* d, const double* r,
                        const double* panels, int n, int m, int laneWidth,
                        double* coef, double* sdd, double* sdr);

// The coefficients of two vectors in one sweep: ca = Q' a, cb = Q' b, and
// with sbb the sum over i ascending of b[i] * b[i].
void columnDotsPair(const double* a, const double* b, const double* panels,
                    int n, int m, int laneWidth, double* ca, double* cb,
                    double* sbb);

// res = vec - Q coef with Q column-major (res may be vec); returns the sum
// over k ascending of res[k] * res[k], and with w writes the sum of
// res[k] * w[k] to *sw.
double residualSquares(const double* vec, const double* cvrt,
                       const double* coef, double* res, int n, int m,
                       int laneWidth, const double* w, double* sw);

// ra = a - Q ca and rb = b - Q cb in one sweep (each may be its input);
// returns the sum of ra[k] * ra[k] and writes the sum of rb[k] * w[k] to
// *sbw.
double residualPair(const double* a, const double* b, const double* cvrt,
                    const double* ca, const double* cb, double* ra,
                    double* rb, int n, int m, int laneWidth, const double* w,
                    double* sbw);

#endif
