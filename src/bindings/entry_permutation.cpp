// .Call entry points of the gene-level permutation pass: one round of
// permutations for one gene's cis window; the same split into the window
// projected once and rounds of permutations against it; the seeded
// permutations themselves (for checking), and a sum in index order.
#include "../exact_math.h"
#include "../kernels/permutation_scores.h"
#include "../kernels/projection.h"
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
    std::free(scratch->panels);
    std::free(scratch->coef);
    std::free(scratch->columns);
    std::free(scratch->block);
    std::free(scratch->perm);
}

void* allocate(std::size_t count, std::size_t size)
{
    return std::malloc((count > 0 ? count : 1) * size);
}

// The scratch of a pass over n samples and m basis columns; an R error
// (with nothing left allocated) when memory runs out.
PermutationScratch allocateScratch(int n, int m)
{
    const std::size_t panel = (std::size_t)permutationPanelWidth(m);
    PermutationScratch scratch = {
        (double*)allocate((std::size_t)n * panel, sizeof(double)),
        (double*)allocate(2 * panel, sizeof(double)),
        (double*)allocate(2 * (std::size_t)n, sizeof(double)),
        (double*)allocate((std::size_t)n * permutationBlock, sizeof(double)),
        (int*)allocate((std::size_t)n, sizeof(int))};
    if (!scratch.panels || !scratch.coef || !scratch.columns ||
        !scratch.block || !scratch.perm) {
        freeScratch(&scratch);
        Rf_error("cannot allocate scratch memory for %d samples", n);
    }
    return scratch;
}

int sampleCountOf(SEXP x, const char* name)
{
    const int n = sampleCount(x, name);
    if (n > 2147483647 / permutationBlock)
        Rf_error("`%s` has %d samples; at most %d are supported", name, n,
                 2147483647 / permutationBlock);
    return n;
}

// Permutations first .. first+count-1 of the stream keyed by seed and gene.
struct PermutationRange {
    std::uint64_t key;
    std::int64_t first;
    int count;
};

PermutationRange rangeArguments(SEXP seed, SEXP gene, SEXP first, SEXP count)
{
    const int seedValue = wholeNumber(seed, "seed", -2147483647.0,
                                      2147483647.0);
    const char* id = geneName(gene);
    const double firstValue = wholeIndex(first, "first", 9007199254740991.0);
    const int countValue = wholeNumber(count, "count", 1,
                                       maxRoundPermutations);
    PermutationRange range = {permutationKey(seedValue, id, std::strlen(id)),
                              (std::int64_t)firstValue, countValue};
    return range;
}

// 0 for the widest lanes this CPU runs, else a width it runs.
PermutationLanes lanesArgument(SEXP lanes)
{
    const int width = wholeNumber(lanes, "lanes", 0, 8);
    PermutationLanes chosen = widestPermutationLanes();
    if (width != 0 && !permutationLanesOf(width, &chosen))
        Rf_error("`lanes` must be 0 (the widest) or a lane width this CPU "
                 "runs, up to %d", widestPermutationLanes().tiles);
    return chosen;
}

SEXP namedList(const char** names, SEXP* values, int count)
{
    SEXP list = Rf_protect(Rf_allocVector(VECSXP, count));
    SEXP labels = Rf_protect(Rf_allocVector(STRSXP, count));
    for (int k = 0; k < count; ++k) {
        SET_VECTOR_ELT(list, k, values[k]);
        SET_STRING_ELT(labels, k, Rf_mkChar(names[k]));
    }
    Rf_setAttrib(list, R_NamesSymbol, labels);
    Rf_unprotect(2);
    return list;
}

} // namespace

extern "C" {

// Result: observed best squared correlation, the 1-based column of X that
// attains it (0 when none is usable), then the best squared correlation of
// each permutation first .. first+count-1; -1 where nothing was usable.
SEXP permutationRoundC(SEXP y, SEXP X, SEXP Q, SEXP from, SEXP to, SEXP seed,
                       SEXP gene, SEXP first, SEXP count)
{
    const PermutationRange range = rangeArguments(seed, gene, first, count);
    SEXP ry = protectAsDouble(y);
    SEXP rX = protectAsDouble(X);
    SEXP rQ = protectAsDouble(Q);
    const int n = sampleCountOf(ry, "y");
    const int columns = columnCount(rX, n, "X");
    const int m = columnCount(rQ, n, "Q");
    if (columns < 1) Rf_error("`X` has no column of %d samples", n);
    const int fromValue = wholeNumber(from, "from", 1, columns);
    const int toValue = wholeNumber(to, "to", fromValue, columns);
    const int V = toValue - fromValue + 1;

    SEXP result = Rf_protect(Rf_allocVector(REALSXP, 2 + (R_xlen_t)range.count));
    SEXP projected = Rf_protect(Rf_allocVector(REALSXP, (R_xlen_t)n * V));
    SEXP norms = Rf_protect(Rf_allocVector(REALSXP, V));
    SEXP expression = Rf_protect(Rf_allocVector(REALSXP, n));
    double* out = REAL(result);
    const double* pX = REAL(rX) + (std::ptrdiff_t)(fromValue - 1) * n;
    const PermutationLanes lanes = widestPermutationLanes();

    PermutationScratch scratch = allocateScratch(n, m);
    int where;
    permutationRound(REAL(ry), pX, REAL(rQ), n, m, V, range.key, range.first,
                     range.count, lanes, &scratch,
                     REAL(projected), REAL(norms), REAL(expression), out,
                     &where, out + 2);
    out[1] = where < 0 ? 0.0 : (double)(fromValue + where);
    freeScratch(&scratch);
    Rf_unprotect(7);
    return result;
}

// The projected window of one gene, computed once for all its rounds:
// list(observed = c(best, 1-based column or 0), e = the projected
// expression, xr = the projected genotypes (n x V), xx = their squared norms,
// 0 where unusable).
SEXP permutationWindowC(SEXP y, SEXP X, SEXP Q, SEXP lanes)
{
    const PermutationLanes chosen = lanesArgument(lanes);
    SEXP ry = protectAsDouble(y);
    SEXP rX = protectAsDouble(X);
    SEXP rQ = protectAsDouble(Q);
    const int n = sampleCountOf(ry, "y");
    const int V = columnCount(rX, n, "X");
    const int m = columnCount(rQ, n, "Q");
    if (V < 1) Rf_error("`X` has no column of %d samples", n);

    SEXP values[4];
    values[0] = Rf_protect(Rf_allocVector(REALSXP, 2));
    values[1] = Rf_protect(Rf_allocVector(REALSXP, n));
    values[2] = Rf_protect(Rf_allocMatrix(REALSXP, n, V));
    values[3] = Rf_protect(Rf_allocVector(REALSXP, V));
    const char* names[4] = {"observed", "e", "xr", "xx"};
    SEXP result = Rf_protect(namedList(names, values, 4));

    PermutationScratch scratch = allocateScratch(n, m);
    const double* pQ = REAL(rQ);
    double* e = REAL(values[1]);
    preparePermutationBasis(pQ, n, m, chosen, &scratch);
    projectVariants(REAL(rX), pQ, n, m, V, chosen, &scratch, REAL(values[2]),
                    REAL(values[3]));
    orthogonolizeVector(REAL(ry), pQ, scratch.coef, e, n, m);
    int where;
    double* observed = REAL(values[0]);
    observedBest(e, REAL(values[2]), REAL(values[3]), pQ, n, m, V, chosen,
                 &scratch, &observed[0], &where);
    observed[1] = where + 1.0;
    freeScratch(&scratch);
    Rf_unprotect(8);
    return result;
}

// The best squared correlation of permutations first .. first+count-1 of
// (seed, gene) over a window from permutationWindowC; -1 where nothing was
// usable.
SEXP permutedBestC(SEXP e, SEXP xr, SEXP xx, SEXP Q, SEXP seed, SEXP gene,
                   SEXP first, SEXP count, SEXP lanes)
{
    const PermutationRange range = rangeArguments(seed, gene, first, count);
    const PermutationLanes chosen = lanesArgument(lanes);
    SEXP re = protectAsDouble(e);
    SEXP rxr = protectAsDouble(xr);
    SEXP rxx = protectAsDouble(xx);
    SEXP rQ = protectAsDouble(Q);
    const int n = sampleCountOf(re, "e");
    const int V = columnCount(rxr, n, "xr");
    const int m = columnCount(rQ, n, "Q");
    if (V < 1) Rf_error("`xr` has no column of %d samples", n);
    if (Rf_xlength(rxx) != V)
        Rf_error("`xx` has %.0f values for %d columns of `xr`",
                 (double)Rf_xlength(rxx), V);

    SEXP result = Rf_protect(Rf_allocVector(REALSXP, range.count));
    PermutationScratch scratch = allocateScratch(n, m);
    const double* pQ = REAL(rQ);
    preparePermutationBasis(pQ, n, m, chosen, &scratch);
    permutedBest(REAL(re), REAL(rxr), REAL(rxx), pQ, n, m, V, range.key,
                 range.first, range.count, chosen, &scratch, REAL(result));
    freeScratch(&scratch);
    Rf_unprotect(5);
    return result;
}

// The lane widths permutationWindowC and permutedBestC take on this CPU.
SEXP permutationLanesC()
{
    const int widest = widestPermutationLanes().tiles;
    const int count = widest == 8 ? 3 : widest == 4 ? 2 : 1;
    SEXP result = Rf_protect(Rf_allocVector(INTSXP, count));
    for (int k = 0; k < count; ++k) INTEGER(result)[k] = 2 << k;
    Rf_unprotect(1);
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
