// One pass of the literal fit at theta, on the caller's three scratch
// arrays, in the order of operations that defines the results. The literal
// fit runs it; so can a tool that watches the search pass by pass.
#ifndef MORVANE_FIT_LITERAL_PASS_H
#define MORVANE_FIT_LITERAL_PASS_H

#include "search_steps.h"
#include "../kernels/projection.h"

#include <cmath>

// bufn1 = 1 + x theta, bufn2 the projected residual, bufc the projection
// coefficients.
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

    bool giveUp(const SearchState&) const { return false; }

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

#endif
