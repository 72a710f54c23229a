// .Call entry points of the gene-level permutation pass: one round of
// permutations for one gene's cis window, the seeded permutations
// themselves (for checking), and a sum in index order.
#include "../exact_math.h"
#include "../kernels/permutation_scores.h"
#include "../kernels/projection_blocked.h"
#include "../kernels/seeded_permutations.h"
#include "convert.h"
#include "support_entries.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

// Largest permutation count of one call: its results are one vector.
const int maxRoundPermutations = 1 << 20;

int wholeNumber(SEXP x, const char* name, double lowest, double highest)
{
    if (Rf_xlength(x) != 1 || !(Rf_isReal(x) || Rf_isInteger(x)))
        Rf_error("`%s` must be one whole number", name);
    const double v = Rf_asReal(x);
    if (!std::isfinite(v) || v != std::floor(v) || v < lowest || v > highest)
        Rf_error("`%s` must be a whole number from %.0f to %.0f", name, lowest,
                 highest);
    return (int)v;
}

double wholeIndex(SEXP x, const char* name, double highest)
{
    if (Rf_xlength(x) != 1 || !(Rf_isReal(x) || Rf_isInteger(x)))
        Rf_error("`%s` must be one whole number", name);
    const double v = Rf_asReal(x);
    if (!std::isfinite(v) || v != std::floor(v) || v < 0 || v > highest)
        Rf_error("`%s` must be a whole number from 0 to %.0f", name, highest);
    return v;
}

const char* geneName(SEXP gene)
{
    if (!Rf_isString(gene) || Rf_xlength(gene) != 1 ||
        STRING_ELT(gene, 0) == NA_STRING)
        Rf_error("`gene` must be one identifier");
    return CHAR(STRING_ELT(gene, 0));
}

void freeScratch(PermutationScratch* scratch)
{
    std::free(scratch->xr);
    std::free(scratch->xx);
    std::free(scratch->e);
    std::free(scratch->block);
    std::free(scratch->column);
    std::free(scratch->coef);
    std::free(scratch->perm);
}

void* allocate(std::size_t count, std::size_t size)
{
    return std::malloc((count > 0 ? count : 1) * size);
}

} // namespace

extern "C" {

// Result: observed best squared correlation, the 1-based column of X that
// attains it (0 when none is usable), then the best squared correlation of
// each permutation first .. first+count-1; -1 where nothing was usable.
SEXP permutationRoundC(SEXP y, SEXP X, SEXP Q, SEXP from, SEXP to, SEXP seed,
                       SEXP gene, SEXP first, SEXP count)
{
    const int seedValue = wholeNumber(seed, "seed", -2147483647.0,
                                      2147483647.0);
    const char* id = geneName(gene);
    const double firstValue = wholeIndex(first, "first", 9007199254740991.0);
    const int countValue = wholeNumber(count, "count", 1,
                                       maxRoundPermutations);
    SEXP ry = protectAsDouble(y);
    SEXP rX = protectAsDouble(X);
    SEXP rQ = protectAsDouble(Q);
    const int n = sampleCount(ry, "y");
    if (n > 2147483647 / permutationBlock)
        Rf_error("`y` has %d samples; at most %d are supported", n,
                 2147483647 / permutationBlock);
    const int columns = columnCount(rX, n, "X");
    const int m = columnCount(rQ, n, "Q");
    if (columns < 1) Rf_error("`X` has no column of %d samples", n);
    const int fromValue = wholeNumber(from, "from", 1, columns);
    const int toValue = wholeNumber(to, "to", fromValue, columns);
    const int V = toValue - fromValue + 1;

    SEXP result = Rf_protect(Rf_allocVector(REALSXP, 2 + (R_xlen_t)countValue));
    double* out = REAL(result);
    const double* py = REAL(ry);
    const double* pX = REAL(rX) + (std::ptrdiff_t)(fromValue - 1) * n;
    const double* pQ = REAL(rQ);
    const std::uint64_t key = permutationKey(seedValue, id, std::strlen(id));

    PermutationScratch scratch = {
        (double*)allocate((std::size_t)n * (std::size_t)V, sizeof(double)),
        (double*)allocate((std::size_t)V, sizeof(double)),
        (double*)allocate((std::size_t)n, sizeof(double)),
        (double*)allocate((std::size_t)n * permutationBlock, sizeof(double)),
        (double*)allocate((std::size_t)n, sizeof(double)),
        (double*)allocate((std::size_t)m, sizeof(double)),
        (int*)allocate((std::size_t)n, sizeof(int))};
    if (!scratch.xr || !scratch.xx || !scratch.e || !scratch.block ||
        !scratch.column || !scratch.coef || !scratch.perm) {
        freeScratch(&scratch);
        Rf_error("cannot allocate scratch memory for %d samples and %d "
                 "variants", n, V);
    }
    int where;
    permutationRound(py, pX, pQ, n, m, V, key, (std::int64_t)firstValue,
                     countValue, &scratch, kernelLaneWidth(), out, &where,
                     out + 2);
    out[1] = where < 0 ? 0.0 : (double)(fromValue + where);
    freeScratch(&scratch);
    Rf_unprotect(4);
    return result;
}

// Permutations first .. first+count-1 of n samples for (seed, gene), as an
// n x count integer matrix of 1-based sample indices.
SEXP seededPermutationsC(SEXP seed, SEXP gene, SEXP n, SEXP first, SEXP count)
{
    const int seedValue = wholeNumber(seed, "seed", -2147483647.0,
                                      2147483647.0);
    const char* id = geneName(gene);
    const int nValue = wholeNumber(n, "n", 1, 1 << 24);
    const double firstValue = wholeIndex(first, "first", 9007199254740991.0);
    const int countValue = wholeNumber(count, "count", 1, 1 << 16);
    if ((double)nValue * countValue > 1 << 26)
        Rf_error("at most %d permuted indices per call", 1 << 26);
    SEXP result = Rf_protect(Rf_allocMatrix(INTSXP, nValue, countValue));
    int* out = INTEGER(result);
    const std::uint64_t key = permutationKey(seedValue, id, std::strlen(id));
    for (int b = 0; b < countValue; ++b) {
        int* perm = out + (std::ptrdiff_t)b * nValue;
        drawPermutation(key, (std::int64_t)firstValue + b, nValue, perm);
        for (int i = 0; i < nValue; ++i) perm[i] += 1;
    }
    Rf_unprotect(1);
    return result;
}

// The sum of x in index order from 0.0, in double precision.
SEXP orderedSumC(SEXP x)
{
    SEXP rx = protectAsDouble(x);
    const double* p = REAL(rx);
    const R_xlen_t len = Rf_xlength(rx);
    double s = 0.0;
    for (R_xlen_t i = 0; i < len; ++i) s += p[i];
    Rf_unprotect(1);
    return Rf_ScalarReal(s);
}

}
