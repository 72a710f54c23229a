// The library's exported C interface: kernels, the fit, the .Call entry
// points and the read-only constants, all with undecorated names.
#ifndef MORVANE_H
#define MORVANE_H

#include <Rinternals.h>

extern "C" {

extern const int outrows;
extern const bool isdebug;

void vecmatProduct(const double* vec, const double* mat, double* prod,
                   int nrow, int ncol);
void orthogonolizeVector(const double* vec, const double* mat, double* coef,
                         double* res, int nrow, int ncol);
void internalEstimate(const double* snp, const double* gene,
                      const double* cvrt, int ncvrt, int nsample,
                      double* bufn1, double* bufn2, double* bufc,
                      double* result);

SEXP vecmatProductC(SEXP vec, SEXP mat);
SEXP orthogonolizeVectorC(SEXP vec, SEXP mat);
SEXP effectSizeSingleC(SEXP snp, SEXP gene, SEXP cvrt);
SEXP effectSizeManyC(SEXP gene, SEXP snps, SEXP snpFrom, SEXP snpTo,
                     SEXP cvrt, SEXP out);
void R_init_Morvane(DllInfo* dll);

}

#endif
