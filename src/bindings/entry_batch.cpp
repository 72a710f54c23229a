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

} // namespace

extern "C" SEXP effectSizeManyC(SEXP gene, SEXP snps, SEXP snpFrom,
                                SEXP snpTo, SEXP cvrt, SEXP out)
{
    requireDoubleOutput(out);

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
    SEXP dim = readSamplesShape(gene, "gene", "genes", &shape.n, &shape.genes);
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
