// A debug build of the literal fit's search that records its state pass by
// pass, for bench/capped-searches.R; it is compiled there, never shipped.
// It runs the library's own search loop and literal pass, so the trace is
// the search itself (the script checks its outcome against the library's).
#include "exact_math.h"
#include "fit/search_steps.h"
#include "fit/literal_pass.h"

#include <cmath>
#include <cstddef>

// Columns of one trace row: the state a pass starts from, its point and its
// RSS, whether it was accepted, and then its step terms (NaN otherwise).
enum TraceColumn {
    TRACE_BASE = 0,
    TRACE_STEP,
    TRACE_THETA_ACC,
    TRACE_RSS_BEST,
    TRACE_THETA,
    TRACE_RSS,
    TRACE_SDD,
    TRACE_SDR,
    TRACE_SAA,
    TRACE_ACCEPTED,
    TRACE_COLUMNS
};

namespace {

class TracingPass {
public:
    TracingPass(LiteralPass* inner, const SearchState* s, double* trace)
        : inner_(inner), s_(s), trace_(trace), row_(nullptr)
    {
    }

    double residual(double theta, int pass)
    {
        row_ = trace_ + (std::ptrdiff_t)pass * TRACE_COLUMNS;
        row_[TRACE_BASE] = s_->base;
        row_[TRACE_STEP] = s_->step;
        row_[TRACE_THETA_ACC] = s_->thetaAcc;
        row_[TRACE_RSS_BEST] = s_->rssBest;
        row_[TRACE_THETA] = theta;
        const double rss = inner_->residual(theta, pass);
        row_[TRACE_RSS] = rss;
        row_[TRACE_SDD] = row_[TRACE_SDR] = row_[TRACE_SAA] = NAN;
        row_[TRACE_ACCEPTED] = 0.0;
        return rss;
    }

    SearchStepTerms stepTerms(double theta)
    {
        const SearchStepTerms terms = inner_->stepTerms(theta);
        row_[TRACE_SDD] = terms.sdd;
        row_[TRACE_SDR] = terms.sdr;
        row_[TRACE_SAA] = terms.saa;
        row_[TRACE_ACCEPTED] = 1.0;
        return terms;
    }

    bool giveUp(const SearchState&) const { return false; }

private:
    LiteralPass* inner_;
    const SearchState* s_;
    double* trace_;
    double* row_;
};

} // namespace

// For .C: trace holds searchMaxPasses rows of TRACE_COLUMNS; outcome gets
// the passes counted, the final theta, the last RSS and the rows written.
extern "C" void traceSearch(const double* snp, const double* gene,
                            const double* cvrt, const int* ncvrt,
                            const int* nsample, double* bufn1, double* bufn2,
                            double* bufc, double* trace, double* outcome)
{
    SearchState search(snp, *nsample);
    LiteralPass literal(snp, gene, cvrt, *nsample, *ncvrt, bufn1, bufn2,
                        bufc);
    TracingPass pass(&literal, &search, trace);
    searchRun<searchEveryPass>(&search, &pass);
    outcome[0] = search.passes;
    outcome[1] = search.theta;
    outcome[2] = search.rss;
    outcome[3] = search.passes < searchMaxPasses ? search.passes + 1
                                                 : search.passes;
    outcome[4] = search.lower;
    outcome[5] = search.upper;
}
