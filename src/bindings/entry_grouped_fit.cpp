// groupedFitC: pairs given as runs of consecutive variant columns for a gene
// column each, fitted by the grouped fit (fit/grouped_fit.h) from a given
// pair on until a work budget is spent, so that a long list is fitted in
// calls of a fraction of a second each. Within a call each variant's
// groups and Gram matrix are built once, when a pair first needs them, and
// shared by every gene; each gene's projection is made once per run of its
// pairs. Every argument is checked before any memory is obtained, and no
// R call happens while it is held.
#include "../exact_math.h"
#include "support_entries.h"
#include "../fit/effect_size.h"
#include "../fit/grouped_fit.h"
#include "../fit/scratch_block.h"
#include "convert.h"

#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdlib>

namespace {

// Values of one output column: the FitResult, then the outcome.
const int groupedRowLength = FIT_RESULT_LENGTH + 1;

struct Runs {
    const double* gene;
    const double* from;
    const double* to;
    int count;
};

// Each run's three values checked: whole numbers, the gene among the
// `genes` columns and from <= to among the `variants` columns. Returns the
// pairs they hold.
double checkRuns(const Runs& runs, int genes, int variants)
{
    double pairs = 0;
    for (int r = 0; r < runs.count; ++r) {
        const double g = runs.gene[r], a = runs.from[r], b = runs.to[r];
        if (!(g >= 0 && g < genes && g == std::floor(g)))
            Rf_error("`runGene[%d]` is %g: it must be a column of `gene`, "
                     "counted from 0 (%d columns)", r + 1, g, genes);
        if (!(a >= 0 && a == std::floor(a) && b == std::floor(b) && a <= b &&
              b < variants))
            Rf_error("run %d covers variant columns %g to %g: it must be a "
                     "range of the %d columns of `snps`, counted from 0",
                     r + 1, a, b, variants);
        pairs += b - a + 1;
    }
    if (pairs > INT_MAX)
        Rf_error("the runs hold %.0f pairs; at most %d fit in one call", pairs,
                 INT_MAX);
    return pairs;
}

double oneNumber(SEXP x, const char* name)
{
    if (Rf_xlength(x) != 1 || !(Rf_isReal(x) || Rf_isInteger(x)))
        Rf_error("`%s` must be one number", name);
    return Rf_asReal(x);
}

// Work units of the budget, about a nanosecond each on a current core.
double variantWork(int n, int m, const GroupedLevels& lv)
{
    const double levels = lv.levels > 0 ? lv.levels : 0;
    return n + (double)lv.carriers * (m + 2) + levels * levels * m;
}

double pairWork(int n, int m, const GroupedVariant& v, const double* result,
                GroupedOutcome outcome)
{
    const double passes = result[FIT_ITERATIONS] + 3;
    if (outcome != groupedFitted) return passes * n * m * 0.25;
    const double levels = v.levels;
    return 64 + v.start[v.levels] + passes * (levels * levels + 24 * levels);
}

// The call's variants: those of the runs from `first` on, each with its
// levels counted and storage set aside; built on first use.
struct VariantTable {
    int lo;
    int count;
    GroupedLevels* levels;
    int* built; // 0 until built
    std::size_t* intAt;
    std::size_t* doubleAt;
    GroupedVariant* records;
    int* ints;
    double* doubles;
};

} // namespace

extern "C" SEXP groupedFitC(SEXP gene, SEXP snps, SEXP runGene, SEXP runFrom,
                            SEXP runTo, SEXP cvrt, SEXP out, SEXP start,
                            SEXP budget)
{
    requireDoubleOutput(out);
    int nprotect = 0;
    gene = protectAsDouble(gene); ++nprotect;
    snps = protectAsDouble(snps); ++nprotect;
    runGene = protectAsDouble(runGene); ++nprotect;
    runFrom = protectAsDouble(runFrom); ++nprotect;
    runTo = protectAsDouble(runTo); ++nprotect;
    cvrt = protectAsDouble(cvrt); ++nprotect;
    const SEXP inputs[] = {gene, snps, runGene, runFrom, runTo, cvrt};
    if (sharesStorage(out, inputs, 6))
        Rf_error("`out` must be a matrix of its own, not one of the inputs");

    int n, genes;
    readSamplesShape(gene, "gene", "genes", &n, &genes);
    const int variants = columnCount(snps, n, "snps");
    const int m = columnCount(cvrt, n, "cvrt");
    const R_xlen_t runCount = Rf_xlength(runGene);
    if (Rf_xlength(runFrom) != runCount || Rf_xlength(runTo) != runCount)
        Rf_error("`runGene`, `runFrom` and `runTo` must have one value per "
                 "run each");
    if (runCount > INT_MAX) Rf_error("at most %d runs fit in one call", INT_MAX);
    Runs runs = {REAL(runGene), REAL(runFrom), REAL(runTo), (int)runCount};
    const double pairs = checkRuns(runs, genes, variants);
    if ((double)Rf_xlength(out) < pairs * groupedRowLength)
        Rf_error("`out` holds %.0f values; %.0f pairs need %.0f",
                 (double)Rf_xlength(out), pairs, pairs * groupedRowLength);
    const double first = oneNumber(start, "start");
    if (!(first >= 0 && first <= pairs && first == std::floor(first)))
        Rf_error("`start` is %g: it must be a pair of the runs, from 0 to "
                 "%.0f", first, pairs);
    const double allowed = oneNumber(budget, "budget");
    if (!(allowed > 0)) Rf_error("`budget` must be a positive number");

    const double* geneData = REAL(gene);
    const double* snpData = REAL(snps);
    const double* basisData = REAL(cvrt);
    double* outData = REAL(out);
    int p = (int)first;
    if (p == (int)pairs) {
        Rf_unprotect(nprotect);
        return Rf_ScalarInteger(p);
    }

    // The run holding pair p, and the variant columns from there on.
    int run = 0, offset = p;
    while (offset > runs.to[run] - runs.from[run]) {
        offset -= (int)(runs.to[run] - runs.from[run]) + 1;
        ++run;
    }
    int lo = INT_MAX, hi = -1;
    for (int r = run; r < runs.count; ++r) {
        const int a = (int)runs.from[r] + (r == run ? offset : 0);
        if (a < lo) lo = a;
        if ((int)runs.to[r] > hi) hi = (int)runs.to[r];
    }
    const int span = hi - lo + 1;

    // Every block measured before any is obtained: basis rows, workspace,
    // the current gene's projection, the variant table's index arrays.
    const std::size_t basisBytes = groupedBasisBytes(n, m);
    const std::size_t workBytes = groupedWorkspaceBytes(n, m);
    ScratchBlock measure(nullptr);
    measure.bytes(basisBytes);
    measure.bytes(workBytes);
    measure.doubles((std::size_t)n);
    measure.bytes(sizeof(GroupedLevels) * (std::size_t)span);
    measure.bytes(sizeof(int) * (std::size_t)span);
    measure.bytes(sizeof(std::size_t) * (std::size_t)span);
    measure.bytes(sizeof(std::size_t) * (std::size_t)span);
    const std::size_t fixedBytes = measure.size();
    void* fixed = basisBytes && workBytes && fixedBytes ? std::malloc(fixedBytes)
                                                        : nullptr;
    if (!fixed)
        Rf_error("cannot allocate scratch memory for %d samples, %d covariate "
                 "columns and %d variants", n, m, span);
    ScratchBlock carve(fixed);
    GroupedBasis basis;
    groupedBasisBind(carve.bytes(basisBytes), basisData, n, m, &basis);
    GroupedWorkspace ws;
    groupedWorkspaceBind(carve.bytes(workBytes), basisData, n, m, &ws);
    double* py = carve.doubles((std::size_t)n);
    VariantTable table;
    table.lo = lo;
    table.count = span;
    table.levels = (GroupedLevels*)carve.bytes(sizeof(GroupedLevels) * (std::size_t)span);
    table.built = (int*)carve.bytes(sizeof(int) * (std::size_t)span);
    table.intAt = (std::size_t*)carve.bytes(sizeof(std::size_t) * (std::size_t)span);
    table.doubleAt = (std::size_t*)carve.bytes(sizeof(std::size_t) * (std::size_t)span);

    // Levels of the variants the runs use (marked through differences),
    // and the sizes of their storage.
    for (int j = 0; j < span; ++j) table.built[j] = 0;
    for (int r = run; r < runs.count; ++r) {
        const int a = (int)runs.from[r] + (r == run ? offset : 0);
        table.built[a - lo] += 1;
        if ((int)runs.to[r] + 1 - lo < span) table.built[(int)runs.to[r] + 1 - lo] -= 1;
    }
    double work = 0;
    std::size_t intCount = 0, doubleCount = 0;
    int used = 0;
    for (int j = 0; j < span; ++j) {
        used += table.built[j];
        table.built[j] = 0;
        table.levels[j].levels = -1;
        table.levels[j].carriers = 0;
        table.intAt[j] = intCount;
        table.doubleAt[j] = doubleCount;
        if (used <= 0) continue;
        table.levels[j] = groupedLevels(snpData + (std::size_t)(lo + j) * n, n);
        work += n;
        intCount += groupedVariantInts(table.levels[j]);
        doubleCount += groupedVariantDoubles(table.levels[j]);
    }
    // At most n ints and groupedMaxLevels^2 doubles a variant: no overflow.
    void* recordBlock = std::malloc(sizeof(GroupedVariant) * (std::size_t)span);
    void* intBlock = recordBlock ? std::malloc(sizeof(int) * (intCount + 1)) : nullptr;
    void* doubleBlock = intBlock ? std::malloc(sizeof(double) * (doubleCount + 1))
                                 : nullptr;
    if (!doubleBlock) {
        std::free(intBlock);
        std::free(recordBlock);
        std::free(fixed);
        Rf_error("cannot allocate memory for the groups of %d variants", span);
    }
    table.records = (GroupedVariant*)recordBlock;
    table.ints = (int*)intBlock;
    table.doubles = (double*)doubleBlock;

    GroupedGene current;
    int currentGene = -1;
    for (; run < runs.count; ++run, offset = 0) {
        const int g = (int)runs.gene[run];
        if (g != currentGene) {
            groupedGeneBegin(&basis, geneData + (std::size_t)g * n, py, &ws,
                             &current);
            currentGene = g;
            work += 2.0 * n * m;
        }
        for (int s = (int)runs.from[run] + offset; s <= (int)runs.to[run]; ++s) {
            const int j = s - lo;
            GroupedVariant& v = table.records[j];
            if (!table.built[j]) {
                groupedVariantBuild(&basis, snpData + (std::size_t)s * n,
                                    table.levels[j], table.ints + table.intAt[j],
                                    table.doubles + table.doubleAt[j], &ws, &v);
                table.built[j] = 1;
                work += variantWork(n, m, table.levels[j]);
            }
            double* row = outData + (std::size_t)groupedRowLength * p;
            const GroupedOutcome outcome = groupedEstimate(&basis, &current, &v,
                                                           &ws, row);
            row[FIT_RESULT_LENGTH] = outcome;
            work += pairWork(n, m, v, row, outcome);
            ++p;
            if (work >= allowed) break;
        }
        if (work >= allowed) break;
    }

    std::free(doubleBlock);
    std::free(intBlock);
    std::free(recordBlock);
    std::free(fixed);
    Rf_unprotect(nprotect);
    return Rf_ScalarInteger(p);
}
