// .Call entry point of the joint fit of a gene's signals (fit/joint_fit.h):
// every argument checked, then one block of scratch for the fit.
#include "../exact_math.h"
#include "../fit/joint_fit.h"
#include "../fit/scratch_block.h"
#include "convert.h"
#include "support_entries.h"

#include <cstddef>
#include <cstdlib>

namespace {

// Most signals of one joint fit: the result holds K * K covariances.
const int maxJointSignals = 256;

// The fit's arrays, measured (a block without memory) or laid out.
void carveJointScratch(ScratchBlock* block, JointScratch* s, std::size_t n,
                       std::size_t m, std::size_t K)
{
    s->t = block->doubles(n);
    s->r = block->doubles(n);
    s->d = block->doubles(n, K);
    s->pd = block->doubles(n, K);
    s->coef = block->doubles(m + 1);
    s->gram = block->doubles(K, K);
    s->factor = block->doubles(K, K);
    s->floor = block->doubles(K);
    s->theta = block->doubles(K);
    s->thetaAcc = block->doubles(K);
    s->base = block->doubles(K);
    s->step = block->doubles(K);
}

} // namespace

extern "C" {

// y: n values; X: n x K signal genotypes; Q: n x m orthonormal covariate
// basis. Result: status, passes, rss, rssNull, theta (K), covariance (K x K).
SEXP jointFitC(SEXP y, SEXP X, SEXP Q)
{
    SEXP ry = protectAsDouble(y);
    SEXP rX = protectAsDouble(X);
    SEXP rQ = protectAsDouble(Q);
    const int n = sampleCount(ry, "y");
    const int K = columnCount(rX, n, "X");
    const int m = columnCount(rQ, n, "Q");
    if (K < 1 || Rf_xlength(rX) != (R_xlen_t)K * n)
        Rf_error("`X` must hold whole columns of %d samples, at least one", n);
    if (K > maxJointSignals)
        Rf_error("`X` has %d columns; at most %d signals are fitted jointly", K,
                 maxJointSignals);
    if (Rf_xlength(rQ) != (R_xlen_t)m * n)
        Rf_error("`Q` must hold whole columns of %d samples", n);

    SEXP result = Rf_protect(Rf_allocVector(
        REALSXP, (R_xlen_t)JOINT_HEADER_LENGTH + K + (R_xlen_t)K * K));
    const std::size_t nn = (std::size_t)n;
    const std::size_t kk = (std::size_t)K;
    ScratchBlock measure(nullptr);
    JointScratch scratch;
    carveJointScratch(&measure, &scratch, nn, (std::size_t)m, kk);
    const std::size_t bytes = measure.size();
    void* block = bytes ? std::malloc(bytes) : nullptr;
    if (!block)
        Rf_error("cannot allocate scratch memory for %d samples and %d signals",
                 n, K);
    ScratchBlock carve(block);
    carveJointScratch(&carve, &scratch, nn, (std::size_t)m, kk);
    jointFit(REAL(ry), REAL(rX), REAL(rQ), n, m, K, &scratch, REAL(result));
    std::free(block);
    Rf_unprotect(4);
    return result;
}

}
