// .Call entry point for the counted-allele frequencies of a dosage matrix
// (genotypes/allele_frequency.h).
#include "support_entries.h"
#include "../genotypes/allele_frequency.h"

extern "C" SEXP alleleFrequencyC(SEXP X)
{
    SEXP dim = Rf_getAttrib(X, R_DimSymbol);
    if (TYPEOF(X) != REALSXP || TYPEOF(dim) != INTSXP || XLENGTH(dim) != 2)
        Rf_error("`X` must be a double matrix");
    const std::size_t n = (std::size_t)INTEGER(dim)[0];
    const std::size_t p = (std::size_t)INTEGER(dim)[1];
    SEXP af = Rf_protect(Rf_allocVector(REALSXP, (R_xlen_t)p));
    alleleFrequencies(REAL(X), n, p, REAL(af));
    Rf_unprotect(1);
    return af;
}
