// The library's exported C interface: kernels, the fit, the .Call entry
// points and the read-only constants, all with undecorated names. The
// kernels and the fit are declared once, in their own headers, so that a
// declaration cannot drift from its definition.
#ifndef MORVANE_H
#define MORVANE_H

#include <Rinternals.h>

#include "kernels/projection.h"
#include "fit/effect_size.h"

extern "C" {

extern const int outrows;
extern const bool isdebug;

SEXP vecmatProductC(SEXP vec, SEXP mat);
SEXP orthogonolizeVectorC(SEXP vec, SEXP mat);
SEXP effectSizeSingleC(SEXP snp, SEXP gene, SEXP cvrt);
SEXP effectSizeManyC(SEXP gene, SEXP snps, SEXP snpFrom, SEXP snpTo,
                     SEXP cvrt, SEXP out);
void R_init_Morvane(DllInfo* dll);

}

#endif
