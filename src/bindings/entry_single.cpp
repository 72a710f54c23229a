// The single-call entry points: the two kernels and one effect-size fit.
#include "../morvane.h"
#include "../fit/effect_size.h"
#include "convert.h"

// Each entry point coerces its arguments to protected double vectors, takes the sample count from
// the first, sizes the others against it, and lets a numeric routine write straight into a newly
// allocated R vector. Every protect goes with one increment of nprotect, and the closing unprotect
// relies on that tally.
extern "C" SEXP vecmatProductC(SEXP vec, SEXP mat)
{
    int nprotect = 0;
    vec = protectAsDouble(vec); ++nprotect;
    mat = protectAsDouble(mat); ++nprotect;
    const int n = sampleCount(vec, "vec");
    const int ncol = columnCount(mat, n, "mat");

    SEXP prod = Rf_protect(Rf_allocVector(REALSXP, ncol)); ++nprotect;
    vecmatProduct(REAL(vec), REAL(mat), REAL(prod), n, ncol);

    Rf_unprotect(nprotect);
    return prod;
}

extern "C" SEXP orthogonolizeVectorC(SEXP vec, SEXP mat)
{
    int nprotect = 0;
    vec = protectAsDouble(vec); ++nprotect;
    mat = protectAsDouble(mat); ++nprotect;
    const int n = sampleCount(vec, "vec");
    const int ncol = columnCount(mat, n, "mat");

    // The kernel needs both buffers, but only `res` goes back to R; `coef` is left to the garbage
    // collector after the unprotect.
    SEXP coef = Rf_protect(Rf_allocVector(REALSXP, ncol)); ++nprotect;
    SEXP res = Rf_protect(Rf_allocVector(REALSXP, n)); ++nprotect;
    orthogonolizeVector(REAL(vec), REAL(mat), REAL(coef), REAL(res), n, ncol);

    Rf_unprotect(nprotect);
    return res;
}

// Genotype first, expression second: the reverse of the batch scan.
extern "C" SEXP effectSizeSingleC(SEXP snp, SEXP gene, SEXP cvrt)
{
    int nprotect = 0;
    snp = protectAsDouble(snp); ++nprotect;
    gene = protectAsDouble(gene); ++nprotect;
    cvrt = protectAsDouble(cvrt); ++nprotect;
    const int n = sampleCount(snp, "snp");
    // Only a shorter `gene` is refused, because the fit is told to read n values; a longer one
    // passes.
    if (Rf_xlength(gene) < n)
        Rf_error("`gene` has %.0f values but `snp` has %d samples",
                 (double)Rf_xlength(gene), n);
    const int m = columnCount(cvrt, n, "cvrt");

    SEXP result = Rf_protect(Rf_allocVector(REALSXP, FIT_RESULT_LENGTH));
    ++nprotect;

    // REAL() may expand a compact vector, which can fail: before malloc.
    const double* x = REAL(snp);
    const double* y = REAL(gene);
    const double* basis = REAL(cvrt);
    double* fit = REAL(result);
    FitScratch scratch;
    allocateFitScratch(&scratch, n, m);
    // Sizes go in as m, n, the reverse of the allocateFitScratch call above. Both are ints, so a
    // swap would still compile.
    internalEstimate(x, y, basis, m, n, scratch.bufn1, scratch.bufn2,
                     scratch.bufc, fit);
    freeFitScratch(&scratch);

    Rf_unprotect(nprotect);
    return result;
}
