// The fitters of the engine (see pair_fit.h): scratch from malloc, kept
// across binds of the same size, freed with the fitter. The grouped fitter
// builds a column's groups and Gram matrix when a pair first needs it and
// keeps them for every gene of the same columns, as groupedFitC does
// within a call; a pair's bits do not depend on which others share them.
#include "../exact_math.h"
#include "pair_fit.h"
#include "../fit/effect_size.h"
#include "../fit/fast_fit.h"
#include "../fit/grouped_fit.h"
#include "../fit/search_steps.h"

#include <cstdlib>
#include <new>
#include <vector>

namespace {

// A malloc'd block that grows to the largest size asked of it.
class Scratch {
public:
    ~Scratch() { std::free(block_); }
    // A larger request frees the old block before the new malloc, so its contents are lost and
    // pointers into it go stale; a smaller one gets the same block back. Requests of 800, 400 and
    // 1600 bytes call malloc twice. After a failed malloc capacity_ is 0, so the next call tries
    // again.
    void* take(std::size_t bytes)
    {
        if (!bytes) return nullptr;
        if (bytes > capacity_) {
            std::free(block_);
            block_ = std::malloc(bytes);
            capacity_ = block_ ? bytes : 0;
        }
        return block_;
    }

private:
    void* block_ = nullptr;
    std::size_t capacity_ = 0;
};

class BatchFitter : public PairFitter {
public:
    bool bind(const double* basis, int n, int m) override
    {
        void* block = scratch_.take(fastFitWorkspaceBytes(n, m));
        if (!block) return false;
        basis_ = basis;
        fastFitWorkspaceBind(block, basis, n, m, &ws_);
        n_ = n;
        return true;
    }

    bool setColumns(const double* x, int) override
    {
        x_ = x;
        return true;
    }

    void fitGene(const double* y, const int* columns, int count, double* results) override
    {
        FastFitGene gene;
        fastFitGeneBegin(y, n_, &gene);
        // Offsets are computed in std::size_t because column times samples can pass the range of
        // int: column 30000 of 100000 samples starts at value 3000000000. Results are packed by k,
        // not by column number, so columns {7, 2} fill the first two places in that order.
        for (int k = 0; k < count; ++k)
            fastEstimate(x_ + (std::size_t)columns[k] * n_, &gene, basis_, &ws_,
                         results + (std::size_t)k * FIT_RESULT_LENGTH);
    }

private:
    Scratch scratch_;
    const double* basis_ = nullptr;
    const double* x_ = nullptr;
    int n_ = 0;
    FastFitWorkspace ws_;
};

class LiteralFitter : public PairFitter {
public:
    bool bind(const double* basis, int n, int m) override
    {
        // One block holds three areas: n doubles, n more, then m + 1. With n = 100 and m = 5 that
        // is 206 doubles, the areas starting at 0, 100 and 200. fitGene() cuts the block at the
        // same offsets, so the two must change together.
        scratch_ = (double*)block_.take((2 * (std::size_t)n + (std::size_t)m + 1) * sizeof(double));
        if (!scratch_) return false;
        basis_ = basis;
        n_ = n;
        m_ = m;
        return true;
    }

    bool setColumns(const double* x, int) override
    {
        x_ = x;
        return true;
    }

    void fitGene(const double* y, const int* columns, int count, double* results) override
    {
        for (int k = 0; k < count; ++k)
            internalEstimate(x_ + (std::size_t)columns[k] * n_, y, basis_, m_, n_, scratch_,
                             scratch_ + n_, scratch_ + 2 * (std::size_t)n_,
                             results + (std::size_t)k * FIT_RESULT_LENGTH);
    }

private:
    Scratch block_;
    double* scratch_ = nullptr;
    const double* basis_ = nullptr;
    const double* x_ = nullptr;
    int n_ = 0, m_ = 0;
};

class GroupedFitter : public PairFitter {
public:
    bool bind(const double* basis, int n, int m) override
    {
        const std::size_t basisBytes = groupedBasisBytes(n, m);
        const std::size_t workBytes = groupedWorkspaceBytes(n, m);
        if (!basisBytes || !workBytes) return false;
        void* b = basisBlock_.take(basisBytes);
        void* w = workBlock_.take(workBytes);
        if (!b || !w) return false;
        groupedBasisBind(b, basis, n, m, &basis_);
        groupedWorkspaceBind(w, basis, n, m, &ws_);
        n_ = n;
        try {
            py_.resize((std::size_t)n);
        } catch (const std::bad_alloc&) {
            return false;
        }
        // Columns built earlier were made with the previous basis and are still marked in built_,
        // so setColumns() must come between a bind and the next fitGene(); it clears the marks.
        x_ = nullptr;
        return true;
    }

    bool setColumns(const double* x, int count) override
    {
        x_ = x;
        try {
            // Clearing the marks is what retires the old columns' groups. Variants and buffers
            // still within `count` stay until build() overwrites them, which lets the inner
            // vectors reuse their storage.
            built_.assign((std::size_t)count, 0);
            variants_.resize((std::size_t)count);
            ints_.resize((std::size_t)count);
            doubles_.resize((std::size_t)count);
        } catch (const std::bad_alloc&) {
            return false;
        }
        return true;
    }

    void fitGene(const double* y, const int* columns, int count, double* results) override
    {
        groupedGeneBegin(&basis_, y, py_.data(), &ws_, &gene_);
        for (int k = 0; k < count; ++k) {
            const int c = columns[k];
            // A column is built for the first pair that needs it and reused by later genes until
            // setColumns() runs again.
            if (!built_[c]) build(c);
            groupedEstimate(&basis_, &gene_, &variants_[c], &ws_,
                            results + (std::size_t)k * FIT_RESULT_LENGTH);
        }
    }

private:
    // Throws std::bad_alloc, which fails the task.
    void build(int c)
    {
        const double* x = x_ + (std::size_t)c * n_;
        const GroupedLevels levels = groupedLevels(x, n_);
        // The levels found in the column set both sizes. The added one keeps each vector
        // non-empty, so data() points at real storage even for a size of zero.
        ints_[c].resize(groupedVariantInts(levels) + 1);
        doubles_[c].resize(groupedVariantDoubles(levels) + 1);
        groupedVariantBuild(&basis_, x, levels, ints_[c].data(), doubles_[c].data(), &ws_,
                            &variants_[c]);
        // Marked last, so that a resize that throws leaves the column to be built again.
        built_[c] = 1;
    }

    Scratch basisBlock_, workBlock_;
    GroupedBasis basis_;
    GroupedWorkspace ws_;
    GroupedGene gene_;
    std::vector<double> py_;
    const double* x_ = nullptr;
    int n_ = 0;
    std::vector<char> built_;
    std::vector<GroupedVariant> variants_;
    std::vector<std::vector<int>> ints_;
    std::vector<std::vector<double>> doubles_;
};

} // namespace

std::unique_ptr<PairFitter> newPairFitter(FitKind kind)
{
    switch (kind) {
    case fitLiteral: return std::unique_ptr<PairFitter>(new LiteralFitter());
    case fitGrouped: return std::unique_ptr<PairFitter>(new GroupedFitter());
    // fitBatch and values outside the enum end here. The fitter comes back unbound: bind() and
    // then setColumns() must succeed before fitGene().
    default: return std::unique_ptr<PairFitter>(new BatchFitter());
    }
}

int fitPassCap()
{
    return searchMaxPasses;
}
