// The fitters of the engine (see pair_fit.h): scratch from malloc, kept
// across binds of the same size, freed with the fitter.
#include "pair_fit.h"
#include "../fit/effect_size.h"
#include "../fit/fast_fit.h"
#include "../fit/search_steps.h"

#include <cstdlib>

namespace {

class BatchFitter : public PairFitter {
public:
    ~BatchFitter() override { std::free(block_); }

    bool bind(const double* basis, int n, int m) override
    {
        const std::size_t bytes = fastFitWorkspaceBytes(n, m);
        if (!bytes) return false;
        if (bytes > capacity_) {
            std::free(block_);
            block_ = std::malloc(bytes);
            capacity_ = block_ ? bytes : 0;
            if (!block_) return false;
        }
        basis_ = basis;
        fastFitWorkspaceBind(block_, basis, n, m, &ws_);
        n_ = n;
        return true;
    }

    void fitGene(const double* y, const double* const* snps, int count,
                 double* results) override
    {
        FastFitGene gene;
        fastFitGeneBegin(y, n_, &gene);
        for (int k = 0; k < count; ++k)
            fastEstimate(snps[k], &gene, basis_, &ws_, results + (std::size_t)k * FIT_RESULT_LENGTH);
    }

private:
    void* block_ = nullptr;
    std::size_t capacity_ = 0;
    const double* basis_ = nullptr;
    int n_ = 0;
    FastFitWorkspace ws_;
};

class LiteralFitter : public PairFitter {
public:
    ~LiteralFitter() override { std::free(scratch_); }

    bool bind(const double* basis, int n, int m) override
    {
        const std::size_t doubles = 2 * (std::size_t)n + (std::size_t)m + 1;
        if (doubles > capacity_) {
            std::free(scratch_);
            scratch_ = (double*)std::malloc(doubles * sizeof(double));
            capacity_ = scratch_ ? doubles : 0;
            if (!scratch_) return false;
        }
        basis_ = basis;
        n_ = n;
        m_ = m;
        return true;
    }

    void fitGene(const double* y, const double* const* snps, int count,
                 double* results) override
    {
        for (int k = 0; k < count; ++k)
            internalEstimate(snps[k], y, basis_, m_, n_, scratch_, scratch_ + n_,
                             scratch_ + 2 * (std::size_t)n_,
                             results + (std::size_t)k * FIT_RESULT_LENGTH);
    }

private:
    double* scratch_ = nullptr;
    std::size_t capacity_ = 0;
    const double* basis_ = nullptr;
    int n_ = 0, m_ = 0;
};

} // namespace

std::unique_ptr<PairFitter> newBatchFitter()
{
    return std::unique_ptr<PairFitter>(new BatchFitter());
}

std::unique_ptr<PairFitter> newLiteralFitter()
{
    return std::unique_ptr<PairFitter>(new LiteralFitter());
}

int fitPassCap()
{
    return searchMaxPasses;
}
