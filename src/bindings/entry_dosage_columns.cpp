// .Call entry points of the per-variant passes over a dosage matrix
// (genotypes/dosage_columns.h).
#include "support_entries.h"
#include "../genotypes/dosage_columns.h"

namespace {

void matrixShape(SEXP X, std::size_t* n, std::size_t* p)
{
    SEXP dim = Rf_getAttrib(X, R_DimSymbol);
    // A plain vector has a NULL dimension attribute and fails the type test, so the length and the
    // two extents are read only from an integer vector.
    if (TYPEOF(dim) != INTSXP || XLENGTH(dim) != 2)
        Rf_error("`X` must be a samples x variants matrix");
    *n = (std::size_t)INTEGER(dim)[0];
    *p = (std::size_t)INTEGER(dim)[1];
}

} // namespace

extern "C" SEXP imputeDosageC(SEXP X)
{
    if (TYPEOF(X) != REALSXP) Rf_error("`X` must be a double matrix");
    std::size_t n, p;
    matrixShape(X, &n, &p);
    SEXP out = Rf_protect(Rf_allocVector(VECSXP, 2));
    // The imputation below works in place, so it is given a copy and the caller's matrix keeps its
    // missing values.
    SEXP filled = Rf_duplicate(X);
    // Only `out` is protected: each new vector is attached to it before the next allocation, which
    // could otherwise collect it.
    SET_VECTOR_ELT(out, 0, filled);
    SEXP missing = Rf_allocVector(INTSXP, (R_xlen_t)p);
    SET_VECTOR_ELT(out, 1, missing);
    SEXP names = Rf_allocVector(STRSXP, 2);
    Rf_setAttrib(out, R_NamesSymbol, names);
    SET_STRING_ELT(names, 0, Rf_mkChar("genotypes"));
    SET_STRING_ELT(names, 1, Rf_mkChar("count"));
    imputeDosageColumns(REAL(filled), n, p, INTEGER(missing));
    Rf_unprotect(1);
    return out;
}

extern "C" SEXP singleValuedC(SEXP X)
{
    const int type = TYPEOF(X);
    if (type != REALSXP && type != INTSXP && type != LGLSXP)
        Rf_error("`X` must be a numeric matrix");
    std::size_t n, p;
    matrixShape(X, &n, &p);
    SEXP single = Rf_protect(Rf_allocVector(LGLSXP, (R_xlen_t)p));
    // Exactly one of the two data pointers is non-null. Logical matrices take the integer one,
    // since R stores logicals as ints.
    singleValuedColumns(type == REALSXP ? REAL(X) : nullptr,
                        type == REALSXP ? nullptr
                                        : type == INTSXP ? INTEGER(X) : LOGICAL(X),
                        n, p, LOGICAL(single));
    Rf_unprotect(1);
    return single;
}
