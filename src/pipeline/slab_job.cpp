// One task of a scan, end to end (see slab_job.h). Every step keeps the
// order of operations of the R code it replaces, so that each value, and
// so each byte of the text, is the one that code gives:
//   * af: genotypes/allele_frequency.cpp over all the study's samples;
//   * filters: R/allele-filters.R passesAlleleFilters();
//   * windows: R/cis-windows.R cisRanges() on the variants by position;
//   * pairs left unfitted and imputation: R/batch.R fitIndexed(), one
//     sample group at a time (skipReason in the one place, skipPairs());
//   * derived columns: R/batch.R and R/allelic-fold-change.R;
//   * the nominal cut: R/nominal-threshold.R nominalRows();
//   * blocks: R/cis-scan.R geneBlocks(), one per run of a gene's rows in
//     one slab.
#include "../exact_math.h"
#include "slab_job.h"
#include "../fit/effect_size.h"
#include "../genotypes/allele_frequency.h"
#include "../text/gzip_member.h"
#include "../text/tsv_block.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>

// Turns one task's genotypes into result rows and then into blocks of bytes. runSlabJob() filters
// and sorts the variants, gives each gene a half-open range of sorted indices, and lays the pairs
// out as parallel vectors, gene by gene. Fitting goes by sample group and writes each result back
// at its pair's index, so the row order does not depend on the groups. Derived columns, the
// p-value cut and the text follow over the same rows. The plan is only read; the worker carries
// its bound basis, compressor and scratch to the next call.
const char* scanSkipText(int reason)
{
    switch (reason) {
    case skipFewSamples: return "too few samples for the covariates";
    case skipFewWithExpression: return "too few samples with expression for the covariates";
    case skipUnobserved: return "no observed genotype";
    case skipMonomorphic: return "monomorphic variant";
    case skipFlat: return "no expression variance after the covariates";
    default: return nullptr;
    }
}

namespace {

// Must agree with the column indices 0 to 24 filled in runSlabJob(); it also adds one byte per
// field to the buffer bound.
const int resultColumns = 25;

// R's NA for doubles is a NaN whose low 32 bits hold 1954, so only the bits tell it from a
// computed NaN.
bool isRMissing(double x)
{
    if (!std::isnan(x)) return false;
    std::uint64_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    return (bits & 0xffffffffu) == 1954;
}

// Sorted positions of the variants `columns` (stable, as R's radix order
// is) and the columns in that order.
void sortByPosition(const SlabGenotypes& g, std::vector<int>* columns,
                    std::vector<double>* sortedPos)
{
    // Both callers pass ascending column numbers, so variants sharing a position stay in column
    // order.
    std::stable_sort(columns->begin(), columns->end(),
                     [&](int a, int b) { return g.pos[a] < g.pos[b]; });
    sortedPos->resize(columns->size());
    for (std::size_t k = 0; k < columns->size(); ++k) (*sortedPos)[k] = g.pos[(*columns)[k]];
}

// Each gene's window [lo, hi) in the sorted positions: from the first at
// or past tss - window to the last at or before tss + window.
void geneWindows(const ScanPlan& plan, const ScanTask& task,
                 const std::vector<double>& sortedPos, std::vector<int>* lo,
                 std::vector<int>* hi)
{
    const int genes = task.lastGene - task.firstGene + 1;
    lo->resize((std::size_t)genes);
    hi->resize((std::size_t)genes);
    for (int k = 0; k < genes; ++k) {
        const double tss = plan.tss[task.firstGene + k];
        // With tss 1000, window 100 and positions 900, 1000, 1100, 1101, the range is 900 to 1100
        // and gives lo 0, hi 3: both ends count.
        const double start = tss - plan.window, end = tss + plan.window;
        (*lo)[k] = (int)(std::lower_bound(sortedPos.begin(), sortedPos.end(), start) -
                         sortedPos.begin());
        (*hi)[k] = (int)(std::upper_bound(sortedPos.begin(), sortedPos.end(), end) -
                         sortedPos.begin());
        // A negative window puts end before start; the clamp makes such a range empty instead of
        // giving a negative pair count.
        if ((*hi)[k] < (*lo)[k]) (*hi)[k] = (*lo)[k];
    }
}

// Summed as a double because genes times variants can pass the int range; the caller tests the sum
// before narrowing it.
double windowPairs(const std::vector<int>& lo, const std::vector<int>& hi)
{
    double total = 0;
    for (std::size_t k = 0; k < lo.size(); ++k) total += hi[k] - lo[k];
    return total;
}

// The minor-allele filters: a variant passes when its minor-allele
// frequency and count over the samples with a call reach the minimums.
bool passesFilters(const ScanPlan& plan, const SlabGenotypes& g, int j, double af)
{
    // Folds the frequency to the rarer allele: 0.75 becomes 0.25. A NaN stays NaN and fails the
    // filters on the next line.
    const double maf = std::isnan(af) ? af : (1 - af < af ? 1 - af : af);
    if (std::isnan(maf)) return false;
    const double* x = g.dosage.data() + (std::size_t)j * g.n;
    double observed = 0;
    for (int i = 0; i < g.n; ++i)
        if (!std::isnan(x[i])) observed = observed + 1;
    // Two alleles per called sample: a maf of 0.25 over 10 calls gives 0.5 * 10 = 5. The steps
    // stay separate so that rounding follows the R code's order.
    const double twice = maf * 2;
    const double mac = twice * observed;
    const double least = plan.minMac * plan.macFactor;
    return maf >= plan.minMaf && mac >= least;
}

// One sample group's genotypes over a run of the sorted variants: missing
// calls replaced by the mean of the observed ones (summed in sample order,
// missing ones adding 0), unobserved columns zero.
struct GroupGenotypes {
    // Sorted index of column 0, so the variant at sorted index s is column s - first.
    int first = 0;
    int count = 0;
    std::vector<double> values;   // nUsed x count
    std::vector<int> missing;     // per column
    // Stays 0 for a column with no observed call, so `missing` has to be tested before this flag.
    std::vector<char> monomorphic;
};

// Gathers the group's samples for sorted variants first to first + count - 1. The buffers of `out`
// are refilled in full, so one object can serve group after group.
void imputeGroup(const SlabGenotypes& g, const SampleGroup& group,
                 const std::vector<int>& columns, int first, int count,
                 GroupGenotypes* out)
{
    const int u = group.nUsed;
    out->first = first;
    out->count = count;
    out->values.assign((std::size_t)u * (std::size_t)count, 0.0);
    out->missing.assign((std::size_t)count, 0);
    out->monomorphic.assign((std::size_t)count, 0);
    for (int c = 0; c < count; ++c) {
        const double* x = g.dosage.data() + (std::size_t)columns[first + c] * g.n;
        double* v = out->values.data() + (std::size_t)c * u;
        int missing = 0;
        for (int i = 0; i < u; ++i) {
            v[i] = x[group.rows ? group.rows[i] : i];
            if (std::isnan(v[i])) ++missing;
        }
        out->missing[c] = missing;
        // Leaving here keeps the search for a first observed value from running past the column,
        // and the mean from dividing by zero.
        if (missing == u) {
            for (int i = 0; i < u; ++i) v[i] = 0;
            continue;
        }
        // Monomorphic: every observed value equal to the first one.
        double firstValue = 0;
        int i0 = 0;
        while (std::isnan(v[i0])) ++i0;
        firstValue = v[i0];
        // Judged before the mean is filled in: a rounded mean of equal values can differ from them
        // and make a constant column look varied.
        bool single = true;
        for (int i = i0 + 1; i < u && single; ++i)
            if (!std::isnan(v[i]) && v[i] != firstValue) single = false;
        out->monomorphic[c] = single;
        if (missing) {
            double total = 0;
            // Calls 0, missing, 2, 1 sum to 3 over 4 - 1 = 3 observed, so the gap becomes 1.
            for (int i = 0; i < u; ++i) total = total + (std::isnan(v[i]) ? 0.0 : v[i]);
            const double mean = total / (double)(u - missing);
            for (int i = 0; i < u; ++i)
                if (std::isnan(v[i])) v[i] = mean;
        }
    }
}

// The rows of a task, column by column, in pair order.
struct TaskRows {
    std::vector<int> gene;       // study row
    std::vector<int> variant;    // column of the slab's genotypes
    std::vector<double> fit;     // 8 per pair
    std::vector<int> nSamples, nImputed, df, skip;
};

// Pairs of genes whose group cannot be fitted, whose expression varies
// not at all once the covariates are out, or whose variant carries nothing
// to fit: the one place the reasons are decided.
int skipPairs(const SampleGroup& group, bool flat, const GroupGenotypes* genotypes,
              int sortedIndex)
{
    // Has to come first: runSlabJob() does not impute for such a group, so `genotypes` may still
    // hold another group's columns or none.
    if (group.df < 1) return group.skipReason;
    // A flat gene gives this reason for all its pairs, even where the variant is unobserved or
    // monomorphic.
    if (flat) return skipFlat;
    const int c = sortedIndex - genotypes->first;
    if (genotypes->missing[c] == group.nUsed) return skipUnobserved;
    if (genotypes->monomorphic[c]) return skipMonomorphic;
    return skipNone;
}

// Throws instead of wrapping round. The sum sizes the buffer given to writeTsvRows(), which
// receives no capacity, so a wrapped sum would leave it too short.
std::size_t addBytes(std::size_t a, std::size_t b)
{
    if (a > SIZE_MAX - b) throw std::bad_alloc();
    return a + b;
}

} // namespace

// On a false return `out` may already hold counts and some of the blocks.
bool runSlabJob(const ScanPlan& plan, int t, const SlabGenotypes& g,
                SlabWorker* worker, SlabOutput* out)
{
    const ScanTask& task = plan.tasks[t];
    const int n = plan.n;
    const int V = g.count();
    out->skippedRecords = g.skippedRecords;

    std::vector<double> af((std::size_t)V);
    // Indexed by genotype column, not by sorted index; the filters and the af column of the rows
    // both read it that way.
    if (V) alleleFrequencies(g.dosage.data(), (std::size_t)n, (std::size_t)V, af.data());

    std::vector<int> all((std::size_t)V), kept;
    for (int j = 0; j < V; ++j) all[j] = j;
    // With both minimums 0, variants without a frequency stay in and their pairs get a row; with
    // either set, passesFilters() drops them.
    const bool filtering = plan.minMaf != 0 || plan.minMac != 0;
    kept.reserve((std::size_t)V);
    for (int j = 0; j < V; ++j)
        if (!filtering || passesFilters(plan, g, j, af[j])) kept.push_back(j);

    std::vector<double> sortedPos;
    std::vector<int> lo, hi;
    // The pairs taken out are a difference: the windows are counted over all variants here, and
    // the kept variants' count is subtracted below. 120 pairs before and 90 after give 30.
    if ((int)kept.size() < V) {
        std::vector<int> every = all;
        sortByPosition(g, &every, &sortedPos);
        geneWindows(plan, task, sortedPos, &lo, &hi);
        out->leftOut = windowPairs(lo, hi);
    }
    std::vector<int> columns = kept;
    // From here on lo, hi and sortedPos refer to places in `columns`, replacing those of the
    // unfiltered count.
    sortByPosition(g, &columns, &sortedPos);
    geneWindows(plan, task, sortedPos, &lo, &hi);
    const double total = windowPairs(lo, hi);
    if ((int)kept.size() < V) out->leftOut -= total;
    // leftOut is already final, so a task whose pairs were all filtered out still reports them,
    // with no rows and no blocks.
    if (total == 0) return true;
    // Keeps the number of fit values, and so P itself, within an int: at 8 values per pair, up to
    // 268435455 pairs pass.
    if (total > (double)INT_MAX / FIT_RESULT_LENGTH) throw std::bad_alloc();
    const int P = (int)total;

    // Pairs gene by gene, variants by position.
    const int genes = task.lastGene - task.firstGene + 1;
    TaskRows rows;
    rows.gene.resize((std::size_t)P);
    rows.variant.resize((std::size_t)P);
    // Pairs that are never fitted keep NA in all their fit columns.
    rows.fit.assign((std::size_t)P * FIT_RESULT_LENGTH, plan.na);
    rows.nSamples.resize((std::size_t)P);
    // INT_MIN is R's NA for integers. It remains in both columns for groups with df below 1, and
    // the p-value step looks for it in df.
    rows.nImputed.assign((std::size_t)P, INT_MIN);
    rows.df.assign((std::size_t)P, INT_MIN);
    rows.skip.assign((std::size_t)P, skipNone);
    // Gene k owns rows firstPair[k] up to but not including firstPair[k + 1]. Windows of 3, 0 and
    // 2 variants give 0, 3, 3, 5.
    std::vector<int> firstPair((std::size_t)genes + 1);
    {
        int p = 0;
        for (int k = 0; k < genes; ++k) {
            firstPair[k] = p;
            for (int s = lo[k]; s < hi[k]; ++s, ++p) {
                rows.gene[p] = task.firstGene + k;
                rows.variant[p] = s; // sorted index for now
            }
        }
        firstPair[genes] = p;
    }

    // One sample group at a time: its genotypes imputed once, its basis
    // bound once.
    std::vector<char> groupDone((std::size_t)plan.nGroups, 0);
    GroupGenotypes imputed;
    std::vector<int> snps;
    std::vector<int> fitted;
    std::vector<double> results;
    // This loop looks for the first gene of each group; the inner loops then take the whole group
    // from k0 on, since no earlier gene can belong to it.
    for (int k0 = 0; k0 < genes; ++k0) {
        const int gid = plan.geneGroup[task.firstGene + k0];
        if (groupDone[gid]) continue;
        groupDone[gid] = 1;
        const SampleGroup& group = plan.groups[gid];
        // One run covers all the group's windows: [2, 5) and [8, 10) give first 2 and last 10,
        // with the gap between them imputed too. Empty windows are passed over so they cannot
        // stretch it.
        int first = INT_MAX, last = -1;
        for (int k = k0; k < genes; ++k)
            if (plan.geneGroup[task.firstGene + k] == gid && hi[k] > lo[k]) {
                first = std::min(first, lo[k]);
                last = std::max(last, hi[k]);
            }
        // None of the group's genes has a variant in its window, so it has no rows to fill.
        if (last < 0) continue;
        if (group.df >= 1) {
            imputeGroup(g, group, columns, first, last - first, &imputed);
            // The binding outlives the task, so the next task can start with the same group for
            // free. Only the group's index is compared, which means a worker has to stay with one
            // plan.
            if (worker->boundGroup != gid) {
                // Cleared before the attempt, so a failed bind() cannot leave the old index
                // standing for a basis that may be gone.
                worker->boundGroup = -1;
                if (!worker->fitter->bind(group.basis, group.nUsed, group.m)) return false;
                worker->boundGroup = gid;
            }
            if (!worker->fitter->setColumns(imputed.values.data(), imputed.count)) return false;
        }
        for (int k = k0; k < genes; ++k) {
            if (plan.geneGroup[task.firstGene + k] != gid) continue;
            // Relaxed order is enough, because the flag only says to stop and no other data is
            // read on the strength of it.
            if (worker->cancel && worker->cancel->load(std::memory_order_relaxed)) return false;
            snps.clear();
            fitted.clear();
            for (int p = firstPair[k]; p < firstPair[k + 1]; ++p) {
                rows.nSamples[p] = group.nUsed;
                const int reason = skipPairs(group, plan.flatGene[task.firstGene + k] != 0,
                                             &imputed, rows.variant[p]);
                // Skipped pairs of a group that can be fitted still report df and their missing
                // calls; `imputed` belongs to this group only under this condition.
                if (group.df >= 1) {
                    rows.df[p] = group.df;
                    rows.nImputed[p] = imputed.missing[rows.variant[p] - imputed.first];
                }
                rows.skip[p] = reason;
                if (reason != skipNone) continue;
                // The fitter takes column numbers within the imputed run, not sorted indices.
                snps.push_back(rows.variant[p] - imputed.first);
                fitted.push_back(p);
            }
            if (fitted.empty()) continue;
            const double* y = plan.expression + (std::size_t)(task.firstGene + k) * n;
            // Uses the same group.rows order as imputeGroup(), so expression, genotypes and basis
            // agree row by row.
            if (group.rows) {
                worker->gathered.resize((std::size_t)group.nUsed);
                for (int i = 0; i < group.nUsed; ++i) worker->gathered[i] = y[group.rows[i]];
                y = worker->gathered.data();
            }
            results.resize(fitted.size() * FIT_RESULT_LENGTH);
            worker->fitter->fitGene(y, snps.data(), (int)fitted.size(), results.data());
            // Results come back packed. If rows 4 and 6 were fitted, result 0 goes to row 4 and
            // result 1 to row 6, while row 5 keeps its NA.
            for (std::size_t f = 0; f < fitted.size(); ++f)
                std::memcpy(&rows.fit[(std::size_t)fitted[f] * FIT_RESULT_LENGTH],
                            &results[f * FIT_RESULT_LENGTH], FIT_RESULT_LENGTH * sizeof(double));
        }
    }
    // Sorted indices become genotype columns only now, because the skip reasons and missing counts
    // of all groups needed the sorted ones.
    for (int p = 0; p < P; ++p) rows.variant[p] = columns[rows.variant[p]];

    // The derived columns.
    const int cap = fitPassCap();
    std::vector<double> pos(P), tssDistance(P), afColumn(P), pValue(P), log2Afc(P),
        lower(P), upper(P);
    std::vector<double> value[FIT_RESULT_LENGTH];
    for (int v = 0; v < FIT_RESULT_LENGTH; ++v) value[v].resize((std::size_t)P);
    std::vector<int> iterations(P), converged(P);
    for (int p = 0; p < P; ++p) {
        const double* fit = &rows.fit[(std::size_t)p * FIT_RESULT_LENGTH];
        bool finite = true;
        for (int v = 0; v < FIT_RESULT_LENGTH; ++v) {
            value[v][p] = fit[v];
            if (!std::isfinite(fit[v])) finite = false;
        }
        // Converting a NaN to int is undefined in C++, so unfitted pairs get the integer NA
        // instead.
        iterations[p] = std::isnan(fit[FIT_ITERATIONS]) ? INT_MIN : (int)fit[FIT_ITERATIONS];
        // Needs every fit value finite and fewer passes than the cap; a pair that was not fitted
        // therefore comes out as 0, not NA.
        converged[p] = finite && fit[FIT_ITERATIONS] < cap;
        const double F = fit[FIT_F_STATISTIC];
        // An NA statistic gives NA and a computed NaN stays NaN, as R keeps the two apart; pfUpper
        // is called for neither.
        if (rows.df[p] == INT_MIN || isRMissing(F)) pValue[p] = plan.na;
        else if (std::isnan(F)) pValue[p] = F;
        else pValue[p] = plan.pfUpper(F, (double)rows.df[p]);
        const double ratio = fit[FIT_RATIO];
        const double twice = 2 * ratio;
        // A ratio of 0.5 gives fold 2 and log2 1. With a ratio error of 0.1 the error is 0.2 / (2
        // * 0.6931) = 0.1443, so z = 1.96 puts the limits about 0.283 either side. A ratio of -0.5
        // gives fold 0 and NA.
        const double fold = 1 + twice;
        if (!std::isnan(fold) && fold > 0) {
            const double l2 = std::log2(fold);
            const double num = 2 * fit[FIT_RATIO_SE];
            const double den = fold * plan.ln2;
            const double se = num / den;
            const double zse = plan.z * se;
            log2Afc[p] = l2;
            lower[p] = l2 - zse;
            upper[p] = l2 + zse;
        } else {
            log2Afc[p] = lower[p] = upper[p] = plan.na;
        }
        const int j = rows.variant[p];
        pos[p] = g.pos[j];
        // Signed: negative for variants at positions below the tss.
        tssDistance[p] = g.pos[j] - plan.tss[rows.gene[p]];
        afColumn[p] = std::isnan(af[j]) ? plan.na : af[j];
        out->skipped[rows.skip[p]] += 1;
    }
    // The loop above also counted fitted pairs, under skipNone; they are not skips. The counts
    // precede the nominal cut, so that cut does not change them.
    out->skipped[skipNone] = 0;
    out->rows = P;

    // The nominal cut: rows whose p-value is at most the threshold, the
    // unfitted (NA) ones left out with the rest.
    std::vector<int> keep;
    keep.reserve((std::size_t)P);
    for (int p = 0; p < P; ++p)
        if (!plan.filterP || (!std::isnan(pValue[p]) && pValue[p] <= plan.pThreshold))
            keep.push_back(p);
    if ((int)keep.size() < P) {
        const int K = (int)keep.size();
        // Each per-row vector read below has to pass through here, or its column would slip
        // against the others. rows.fit is left alone, since `value` already holds its numbers.
        auto squeeze = [&](auto& x) {
            // Safe in place because keep ascends and keep[k] is at least k: with keep {1, 3}, x[0]
            // takes x[1], then x[1] takes x[3].
            for (int k = 0; k < K; ++k) x[k] = x[keep[k]];
            x.resize((std::size_t)K);
        };
        squeeze(rows.gene);
        squeeze(rows.variant);
        squeeze(rows.nSamples);
        squeeze(rows.nImputed);
        squeeze(rows.df);
        squeeze(rows.skip);
        squeeze(pos);
        squeeze(tssDistance);
        squeeze(afColumn);
        squeeze(pValue);
        squeeze(log2Afc);
        squeeze(lower);
        squeeze(upper);
        squeeze(iterations);
        squeeze(converged);
        for (int v = 0; v < FIT_RESULT_LENGTH; ++v) squeeze(value[v]);
    }
    const int W = (int)keep.size();
    out->written = W;
    for (int p = 0; p < W; ++p) {
        const double ratio = value[FIT_RATIO][p];
        if (!std::isnan(ratio) && !(1 + 2 * ratio > 0)) out->undefinedAfc += 1;
    }

    // The text columns, in the results file's order.
    std::vector<const char*> text[6];
    // Slots 0 to 4 follow the order of `refs` below; slot 5 holds the skip reason.
    std::vector<int> textLength[6];
    for (int c = 0; c < 6; ++c) {
        text[c].resize((std::size_t)W);
        textLength[c].resize((std::size_t)W);
    }
    for (int p = 0; p < W; ++p) {
        const int j = rows.variant[p];
        const TextRef refs[5] = {plan.geneIds[rows.gene[p]], g.id[j], g.chrom[j], g.ref[j],
                                 g.alt[j]};
        for (int c = 0; c < 5; ++c) {
            text[c][p] = refs[c].bytes;
            // A null text still counts two bytes, as these lengths feed the buffer bound.
            textLength[c][p] = refs[c].bytes ? refs[c].length : 2;
        }
        text[5][p] = scanSkipText(rows.skip[p]);
        textLength[5][p] = text[5][p] ? (int)std::strlen(text[5][p]) : 2;
    }
    TsvColumn cols[resultColumns];
    std::memset(cols, 0, sizeof cols);
    // Here k is the place in the file and c the text slot. The descriptors point into the vectors,
    // which must not be resized until the last block is written.
    auto strings = [&](int k, int c) {
        cols[k].kind = tsvString;
        cols[k].bytes = text[c].data();
        cols[k].lengths = textLength[c].data();
    };
    auto reals = [&](int k, const std::vector<double>& x) {
        cols[k].kind = tsvDouble;
        cols[k].reals = x.data();
    };
    auto ints = [&](int k, const std::vector<int>& x, TsvKind kind) {
        cols[k].kind = kind;
        cols[k].ints = x.data();
    };
    strings(0, 0);
    strings(1, 1);
    strings(2, 2);
    reals(3, pos);
    strings(4, 3);
    strings(5, 4);
    reals(6, tssDistance);
    ints(7, rows.nSamples, tsvInteger);
    reals(8, afColumn);
    ints(9, rows.nImputed, tsvInteger);
    reals(10, value[FIT_BETA0]);
    reals(11, value[FIT_BETA1]);
    ints(12, iterations, tsvInteger);
    reals(13, value[FIT_RSS]);
    reals(14, value[FIT_RSS_NULL]);
    reals(15, value[FIT_F_STATISTIC]);
    reals(16, value[FIT_RATIO]);
    reals(17, value[FIT_RATIO_SE]);
    reals(18, log2Afc);
    reals(19, lower);
    reals(20, upper);
    ints(21, rows.df, tsvInteger);
    reals(22, pValue);
    ints(23, converged, tsvLogical);
    strings(24, 5);

    // Blocks: runs of one gene's rows within one slab.
    std::vector<char> buffer;
    std::vector<unsigned char> packed;
    int start = 0;
    // Counts the slab starts at or before x: with starts 0, 1000 and 2000, position 999 gives 1
    // and 1000 gives 2. Without starts it is 0 for all positions, so a gene stays in one block.
    auto slabOf = [&](double x) {
        return std::upper_bound(task.slabStarts, task.slabStarts + task.nSlabStarts, x) -
               task.slabStarts;
    };
    // Rows are ordered by gene and then position, so each gene and slab forms one unbroken run.
    // With no rows left after the cut, no block is made.
    while (start < W) {
        int end = start + 1;
        const auto slab = slabOf(pos[start]);
        while (end < W && rows.gene[end] == rows.gene[start] && slabOf(pos[end]) == slab) ++end;
        const std::size_t m = (std::size_t)(end - start);
        std::size_t bound = m * resultColumns;
        TsvColumn block[resultColumns];
        for (int c = 0; c < resultColumns; ++c) {
            // A copy is moved on to the block's first row; the whole-task descriptor stays put for
            // the next block.
            block[c] = cols[c];
            switch (cols[c].kind) {
            case tsvString:
                block[c].bytes += start;
                block[c].lengths += start;
                for (std::size_t i = 0; i < m; ++i)
                    bound = addBytes(bound, (std::size_t)block[c].lengths[i]);
                break;
            case tsvDouble:
                block[c].reals += start;
                bound = addBytes(bound, m * exactDoubleMaxChars);
                break;
            default:
                block[c].ints += start;
                bound = addBytes(bound, m * (std::size_t)tsvFixedWidth(cols[c].kind));
            }
        }
        buffer.resize(bound);
        // The bound is an upper limit, so the length returned here, not the buffer's size, says
        // how much text there is.
        std::size_t length = writeTsvRows(block, resultColumns, m, buffer.data(), plan.reads);
        ResultsBlock b;
        b.gene = rows.gene[start];
        if (plan.gzipLevel) {
            const std::size_t capacity = gzipMemberBound(length);
            if (!capacity) throw std::bad_alloc();
            packed.resize(capacity);
            // Started at the first compressed block and then kept, so the first plan's level and
            // engine hold for the worker's life.
            if (!worker->gzipReady) {
                if (!worker->gzip.begin(plan.gzipLevel, (GzipEngine)plan.gzipEngine)) return false;
                worker->gzipReady = true;
            }
            length = worker->gzip.write((const unsigned char*)buffer.data(), length,
                                        packed.data(), capacity);
            if (!length) return false;
            // Copied out because `packed` is reused for the next block. Each block is a complete
            // gzip member, and members placed end to end still read as one gzip stream.
            b.bytes.assign((const char*)packed.data(), length);
        } else {
            b.bytes.assign(buffer.data(), length);
        }
        out->blocks.push_back(std::move(b));
        start = end;
    }
    return true;
}
