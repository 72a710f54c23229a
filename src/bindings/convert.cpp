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
    // The length stays in R_xlen_t until it passes the INT_MAX test, because a long vector's
    // length would not survive the cast to int.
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
    // `n` must not be zero; the callers take it from sampleCount or readSamplesShape, which reject
    // that. Ten values with n = 4 give 2 columns and the last two values go unnoticed, so a caller
    // that needs whole columns must compare lengths itself, as jointFitC does.
    const R_xlen_t cols = Rf_xlength(x) / n;
    if (cols > INT_MAX)
        Rf_error("`%s` has %.0f columns of %d rows; at most %d are supported",
                 name, (double)cols, n, INT_MAX);
    return (int)cols;
}

SEXP readSamplesShape(SEXP x, const char* name, const char* columns,
                      int* rows, int* cols)
{
    SEXP dim = Rf_getAttrib(x, R_DimSymbol);
    if (dim == R_NilValue) {
        *rows = sampleCount(x, name);
        *cols = 1;
        return R_NilValue;
    }
    // An integer dimension vector comes back as the attribute of `x` itself, so `x` keeps it alive
    // after the unprotect below.
    dim = Rf_protect(Rf_coerceVector(dim, INTSXP));
    const R_xlen_t ndim = Rf_xlength(dim);
    // The length guards keep a short dimension vector from being read past its end; the NA
    // placeholders never reach the caller, since ndim < 2 is an error.
    const int nrow = ndim >= 1 ? INTEGER(dim)[0] : NA_INTEGER;
    const int ncol = ndim >= 2 ? INTEGER(dim)[1] : NA_INTEGER;
    Rf_unprotect(1);
    if (ndim < 2)
        Rf_error("`%s` has a dimension attribute of length %d; it must be "
                 "a vector or a samples x %s matrix", name, (int)ndim, columns);
    if (nrow == NA_INTEGER || nrow <= 0)
        Rf_error("`%s` has %d rows: at least one sample is needed", name, nrow);
    // Zero columns are accepted, so callers must cope with a matrix that has rows but no values.
    if (ncol == NA_INTEGER || ncol < 0)
        Rf_error("`%s` has an invalid column count (%d)", name, ncol);
    // Dividing avoids the int overflow that nrow * ncol could hit, and nrow is known to be
    // positive by now. With 12 values and 4 rows the quotient is 3, so 4 columns are refused while
    // 2 pass with values to spare.
    if (Rf_xlength(x) / nrow < ncol)
        Rf_error("`%s` holds %.0f values, fewer than its %d x %d dimensions",
                 name, (double)Rf_xlength(x), nrow, ncol);
    *rows = nrow;
    *cols = ncol;
    return dim;
}

bool sharesStorage(SEXP out, const SEXP* inputs, int count)
{
    // Empty vectors are skipped here and in the loop because they have no elements to overwrite,
    // so equal addresses would mean nothing.
    if (Rf_xlength(out) == 0) return false;
    const double* target = REAL(out);
    for (int k = 0; k < count; ++k)
        if (Rf_xlength(inputs[k]) > 0 && REAL(inputs[k]) == target)
            return true;
    return false;
}

void requireDoubleOutput(SEXP out)
{
    // Only the type is tested; whether `out` is long enough is left to the entry points.
    if (TYPEOF(out) != REALSXP)
        Rf_error("`out` must be a double matrix to receive the results in "
                 "place, not of type %s", Rf_type2char(TYPEOF(out)));
}

const char* pathArgument(SEXP path)
{
    if (!Rf_isString(path) || Rf_xlength(path) != 1 || STRING_ELT(path, 0) == NA_STRING)
        Rf_error("`path` must be one file name");
    // The result may sit in a buffer that R reuses: use it before expanding another path, and do
    // not free it.
    return R_ExpandFileName(Rf_translateChar(STRING_ELT(path, 0)));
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
    // All three requests are made before the test, so each pointer is either valid or null and
    // free() accepts both. Freeing must precede Rf_error, which does not return.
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
    // Clearing the pointers makes a second call harmless.
    scratch->bufn1 = scratch->bufn2 = scratch->bufc = nullptr;
}
