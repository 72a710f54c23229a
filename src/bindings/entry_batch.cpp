// The batch scan: every variant in each gene's column range, one ten-value
// row per pair written into the caller's output matrix.
#include "../morvane.h"
#include "../fit/effect_size.h"
#include "../fit/fast_fit.h"
#include "convert.h"

#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdlib>

namespace {

const int pairRowLength = 2 + FIT_RESULT_LENGTH;

struct ScanShape {
    int n;          // samples
    int genes;      // G
    int m;          // covariate basis columns
    R_xlen_t rows;  // P
};

// Reads n and G from the converted expression argument. Returns the integer
// dimension vector, or R_NilValue for a plain vector.
SEXP readGeneShape(SEXP gene, ScanShape* shape)
{
    SEXP dim = Rf_getAttrib(gene, R_DimSymbol);
    if (dim == R_NilValue) {
        shape->n = sampleCount(gene, "gene");
        shape->genes = 1;
        return R_NilValue;
    }
    dim = Rf_protect(Rf_coerceVector(dim, INTSXP));
    const R_xlen_t ndim = Rf_xlength(dim);
    const int rows = ndim >= 1 ? INTEGER(dim)[0] : NA_INTEGER;
    const int cols = ndim >= 2 ? INTEGER(dim)[1] : NA_INTEGER;
    Rf_unprotect(1);
    if (ndim < 2)
        Rf_error("`gene` has a dimension attribute of length %d; it must be "
                 "a vector or a samples x genes matrix", (int)ndim);
    if (rows == NA_INTEGER || rows <= 0)
        Rf_error("`gene` has %d rows: at least one sample is needed", rows);
    if (cols == NA_INTEGER || cols < 0)
        Rf_error("`gene` has an invalid column count (%d)", cols);
    if (Rf_xlength(gene) / rows < cols)
        Rf_error("`gene` holds %.0f values, fewer than its %d x %d dimensions",
                 (double)Rf_xlength(gene), rows, cols);
    shape->n = rows;
    shape->genes = cols;
    return dim;
}

// Checks every gene's range against the columns of `snps` and counts the
// rows, all before any scratch exists.
R_xlen_t countPairRows(const double* from, const double* to, int genes,
                       R_xlen_t snpColumns)
{
    // Beyond INT_MAX - 1 the variant counter itself would overflow.
    const double columnLimit =
        snpColumns < INT_MAX ? (double)snpColumns : (double)INT_MAX;
    R_xlen_t rows = 0;
    for (int i = 0; i < genes; ++i) {
        if (!std::isfinite(from[i]) || std::trunc(from[i]) < (double)INT_MIN ||
            std::trunc(from[i]) > (double)INT_MAX)
            Rf_error("`snpFrom[%d]` is %g: it must be a finite column index "
                     "within the 32-bit integer range", i + 1, from[i]);
        const int first = (int)from[i];
        if (!(to[i] >= (double)first)) continue; // empty range, or NaN end
        if (first < 0)
            Rf_error("`snpFrom[%d]` is %g: the range of gene %d starts before "
                     "the first column of `snps`", i + 1, from[i], i + 1);
        if (!(to[i] < columnLimit))
            Rf_error("`snpTo[%d]` is %g: the range of gene %d reaches beyond "
                     "the %.0f columns of `snps`", i + 1, to[i], i + 1,
                     (double)snpColumns);
        rows += (R_xlen_t)std::floor(to[i]) - first + 1;
    }
    if (rows > INT_MAX)
        Rf_error("the ranges ask for %.0f pairs; at most %d fit in one call",
                 (double)rows, INT_MAX);
    return rows;
}

// True when `out` lives in the same memory as one of the inputs.
bool sharesStorage(SEXP out, const SEXP* inputs, int count)
{
    if (Rf_xlength(out) == 0) return false;
    const double* target = REAL(out);
    for (int k = 0; k < count; ++k)
        if (Rf_xlength(inputs[k]) > 0 && REAL(inputs[k]) == target)
            return true;
    return false;
}

} // namespace

extern "C" SEXP effectSizeManyC(SEXP gene, SEXP snps, SEXP snpFrom,
                                SEXP snpTo, SEXP cvrt, SEXP out)
{
    // Converting a non-double `out` would fill a copy nobody sees.
    if (TYPEOF(out) != REALSXP)
        Rf_error("`out` must be a double matrix to receive the results in "
                 "place, not of type %s", Rf_type2char(TYPEOF(out)));

    int nprotect = 0;
    gene = protectAsDouble(gene); ++nprotect;
    snps = protectAsDouble(snps); ++nprotect;
    snpFrom = protectAsDouble(snpFrom); ++nprotect;
    snpTo = protectAsDouble(snpTo); ++nprotect;
    cvrt = protectAsDouble(cvrt); ++nprotect;
    out = protectAsDouble(out); ++nprotect;

    // Rows written into an input would change it while the scan still reads
    // it -- the range bounds included, after they were checked.
    const SEXP inputs[] = {gene, snps, snpFrom, snpTo, cvrt};
    if (sharesStorage(out, inputs, 5))
        Rf_error("`out` must be a matrix of its own, not one of the inputs");

    ScanShape shape;
    SEXP dim = readGeneShape(gene, &shape);
    const int n = shape.n;
    shape.m = columnCount(cvrt, n, "cvrt");

    if (Rf_xlength(snpFrom) < shape.genes)
        Rf_error("`snpFrom` has %.0f values for %d genes",
                 (double)Rf_xlength(snpFrom), shape.genes);
    if (Rf_xlength(snpTo) < shape.genes)
        Rf_error("`snpTo` has %.0f values for %d genes",
                 (double)Rf_xlength(snpTo), shape.genes);
    const double* from = REAL(snpFrom);
    const double* to = REAL(snpTo);
    shape.rows = countPairRows(from, to, shape.genes, Rf_xlength(snps) / n);
    if (Rf_xlength(out) / pairRowLength < shape.rows)
        Rf_error("`out` holds %.0f values; %.0f pairs need %.0f",
                 (double)Rf_xlength(out), (double)shape.rows,
                 (double)shape.rows * pairRowLength);

    // Data pointers first: REAL() of an ALTREP vector may allocate, and
    // so fail, which must not happen while the scratch block is held.
    const double* geneData = REAL(gene);
    const double* snpData = REAL(snps);
    const double* basis = REAL(cvrt);
    double* outData = REAL(out);

    // One block for the whole call, O(n * m): nothing is allocated per pair.
    const std::size_t bytes = fastFitWorkspaceBytes(n, shape.m);
    void* block = bytes ? std::malloc(bytes) : nullptr;
    if (!block)
        Rf_error("cannot allocate scratch memory for %d samples and %d "
                 "covariate columns", n, shape.m);

    FastFitWorkspace ws;
    fastFitWorkspaceBind(block, basis, n, shape.m, &ws);
    int p = 0;
    for (int i = 0; i < shape.genes; ++i) {
        const double* expression = geneData + (std::ptrdiff_t)i * n;
        FastFitGene shared;
        fastFitGeneBegin(expression, n, &shared);
        for (int s = (int)from[i]; to[i] >= (double)s; ++s) {
            double* row = outData + (std::ptrdiff_t)pairRowLength * p;
            row[0] = i;
            row[1] = s;
            fastEstimate(snpData + (std::ptrdiff_t)s * n, &shared, basis, &ws,
                         row + 2);
            ++p;
        }
    }

    std::free(block);
    Rf_unprotect(nprotect);
    return dim;
}
