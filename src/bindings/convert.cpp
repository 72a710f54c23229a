// Conversions and checks shared by the .Call entry points.
#include "convert.h"

#include <climits>
#include <cstdlib>

SEXP protectAsDouble(SEXP x)
{
    SEXP converted = Rf_protect(Rf_coerceVector(x, REALSXP));
    // A symbol converts to NULL, with only a warning: refuse it here rather
    // than fail in REAL() later, when scratch memory may be held.
    if (TYPEOF(converted) != REALSXP)
        Rf_error("cannot use an argument of type '%s' as numbers",
                 Rf_type2char(TYPEOF(x)));
    return converted;
}

int sampleCount(SEXP x, const char* name)
{
    const R_xlen_t len = Rf_xlength(x);
    if (len == 0)
        Rf_error("`%s` is empty: at least one sample is needed", name);
    if (len > INT_MAX)
        Rf_error("`%s` has %.0f elements; at most %d samples are supported",
                 name, (double)len, INT_MAX);
    return (int)len;
}

int columnCount(SEXP x, int n, const char* name)
{
    const R_xlen_t cols = Rf_xlength(x) / n;
    if (cols > INT_MAX)
        Rf_error("`%s` has %.0f columns of %d rows; at most %d are supported",
                 name, (double)cols, n, INT_MAX);
    return (int)cols;
}

namespace {

// malloc(0) may legally return NULL, so an empty array still gets one slot.
double* allocateDoubles(int count)
{
    const std::size_t slots = count > 0 ? (std::size_t)count : 1;
    return (double*)std::malloc(slots * sizeof(double));
}

} // namespace

void allocateFitScratch(FitScratch* scratch, int n, int m)
{
    scratch->bufn1 = allocateDoubles(n);
    scratch->bufn2 = allocateDoubles(n);
    scratch->bufc = allocateDoubles(m);
    if (!scratch->bufn1 || !scratch->bufn2 || !scratch->bufc) {
        freeFitScratch(scratch);
        Rf_error("cannot allocate scratch memory for %d samples and %d "
                 "covariate columns", n, m);
    }
}

void freeFitScratch(FitScratch* scratch)
{
    std::free(scratch->bufn1);
    std::free(scratch->bufn2);
    std::free(scratch->bufc);
    scratch->bufn1 = scratch->bufn2 = scratch->bufc = nullptr;
}
