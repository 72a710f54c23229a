// .Call entry point of the joint fit of a gene's signals (fit/joint_fit.h):
// every argument checked, then one block of scratch for the fit.
#include "../exact_math.h"
#include "../fit/joint_fit.h"
#include "convert.h"
#include "support_entries.h"

#include <cstddef>
#include <cstdlib>

namespace {

// Most signals of one joint fit: the result holds K * K covariances.
const int maxJointSignals = 256;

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
    const std::size_t total = 2 * nn + 2 * nn * kk + (std::size_t)m + 1 +
                              2 * kk * kk + 5 * kk;
    double* block = (double*)std::malloc(total * sizeof(double));
    if (!block)
        Rf_error("cannot allocate scratch memory for %d samples and %d signals",
                 n, K);
    double* next = block;
    auto take = [&next](std::size_t count) {
        double* p = next;
        next += count;
        return p;
    };
    JointScratch scratch;
    scratch.t = take(nn);
    scratch.r = take(nn);
    scratch.d = take(nn * kk);
    scratch.pd = take(nn * kk);
    scratch.coef = take((std::size_t)m + 1);
    scratch.gram = take(kk * kk);
    scratch.factor = take(kk * kk);
    scratch.floor = take(kk);
    scratch.theta = take(kk);
    scratch.thetaAcc = take(kk);
    scratch.base = take(kk);
    scratch.step = take(kk);
    jointFit(REAL(ry), REAL(rX), REAL(rQ), n, m, K, &scratch, REAL(result));
    std::free(block);
    Rf_unprotect(4);
    return result;
}

}
