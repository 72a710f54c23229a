// The safeguarded Gauss-Newton search for theta = beta1 / beta0 in
// y = log(beta0 + beta1 x) + covariates, and the estimates derived from it,
// written literally: every operation is in the order that defines the
// results bit for bit, and the batch scan's fit is checked against this one.
#include "../exact_math.h"
#include "effect_size.h"
#include "search_steps.h"
#include "../kernels/projection.h"

#include <cmath>

namespace {

// One pass at theta on the caller's scratch: bufn1 = 1 + x theta, bufn2 the
// projected residual, bufc the projection coefficients.
class LiteralPass {
public:
    LiteralPass(const double* snp, const double* gene, const double* cvrt,
                int n, int m, double* bufn1, double* bufn2, double* bufc)
        : snp_(snp), gene_(gene), cvrt_(cvrt), n_(n), m_(m), bufn1_(bufn1),
          bufn2_(bufn2), bufc_(bufc)
    {
    }

    double residual(double theta, int)
    {
        for (int k = 0; k < n_; ++k) {
            const double xt = snp_[k] * theta;
            bufn1_[k] = xt + 1.0;
            bufn2_[k] = gene_[k] - std::log1p(xt);
        }
        orthogonolizeVector(bufn2_, cvrt_, bufc_, bufn2_, n_, m_);
        return searchSumOfSquares(bufn2_, n_);
    }

    // d = x / (1 + theta x) over bufn1, beside the residual still in bufn2.
    SearchStepTerms stepTerms(double)
    {
        for (int k = 0; k < n_; ++k) bufn1_[k] = snp_[k] / bufn1_[k];
        SearchStepTerms terms;
        terms.sdd = searchSumOfSquares(bufn1_, n_);
        terms.sdr = searchDot(bufn1_, bufn2_, n_);
        vecmatProduct(bufn1_, cvrt_, bufc_, n_, m_);
        terms.saa = searchSumOfSquares(bufc_, m_);
        return terms;
    }

private:
    const double* snp_;
    const double* gene_;
    const double* cvrt_;
    int n_;
    int m_;
    double* bufn1_;
    double* bufn2_;
    double* bufc_;
};

} // namespace

extern "C" void internalEstimate(const double* snp, const double* gene,
                                 const double* cvrt, int ncvrt, int nsample,
                                 double* bufn1, double* bufn2, double* bufc,
                                 double* result)
{
    const int n = nsample;
    const int m = ncvrt;

    SearchState search(snp, n);
    LiteralPass pass(snp, gene, cvrt, n, m, bufn1, bufn2, bufc);
    searchRun(&search, &pass);
    const double theta = search.theta;

    double sl = 0.0;
    double sy = 0.0;
    for (int k = 0; k < n; ++k) {
        const double xt = snp[k] * theta;
        sl += std::log1p(xt);
    }
    for (int k = 0; k < n; ++k) sy += gene[k];

    // Half the curvature of RSS at theta: |P(d)|^2 + u . P(d^2).
    for (int k = 0; k < n; ++k) {
        const double xt = snp[k] * theta;
        bufn1[k] = snp[k] / (xt + 1.0);
    }
    orthogonolizeVector(bufn1, cvrt, bufc, bufn2, n, m);
    const double h1 = searchSumOfSquares(bufn2, n);
    for (int k = 0; k < n; ++k) {
        const double xt = snp[k] * theta;
        bufn2[k] = gene[k] - std::log1p(xt);
        bufn1[k] = bufn1[k] * bufn1[k];
    }
    orthogonolizeVector(bufn1, cvrt, bufc, bufn1, n, m);
    const double h2 = searchDot(bufn1, bufn2, n);
    const double curvature = h2 + h1;

    searchWriteResult(search, sy, sl, curvature, n, m, result);
}
