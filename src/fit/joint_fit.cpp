// The joint fit of K signals of one gene. RSS(theta) = |P(y - log1p(X
// theta))|^2 with P the projection out of the covariate basis; each pass
// evaluates a trial point, and an accepted one gives the next Gauss-Newton
// step from (PD)'(PD) step = D'r, D the derivatives x_j / (1 + X theta).
// The search keeps 1 + X theta > 0 for every sample (a step that would
// leave goes half way to the edge instead), halves back towards the last
// accepted point when the RSS rises, and stops by the pass fit's own
// convergence test or at its pass cap. Every sum runs in ascending index
// order from 0.0, one rounded product per term.
#include "../exact_math.h"
#include "joint_fit.h"
#include "search_steps.h"
#include "../kernels/projection.h"

#include <cmath>
#include <cstddef>
#include <limits>

namespace {

// The least share of a derivative's squared norm that must lie outside the
// covariates and the signals before it, as a pivot of (PD)'(PD): below it
// the normal equations lose more than about ten of their sixteen digits.
const double jointPivotShare = 1e-10;

// Passes before the cap in which a step held at the edge marks the end as
// the bound reached, rather than a slow search.
const int jointBoundPasses = 10;

double* column(double* a, int n, int j)
{
    return a + (std::ptrdiff_t)j * n;
}

const double* column(const double* a, int n, int j)
{
    return a + (std::ptrdiff_t)j * n;
}

// t = X theta, each element summed over the signals in order.
void linearPredictor(const double* x, const double* theta, int n, int K,
                     double* t)
{
    for (int k = 0; k < n; ++k) {
        double s = 0.0;
        for (int j = 0; j < K; ++j) {
            const double p = column(x, n, j)[k] * theta[j];
            s += p;
        }
        t[k] = s;
    }
}

bool inside(const double* t, int n)
{
    for (int k = 0; k < n; ++k)
        if (!(t[k] > -1.0)) return false;
    return true;
}

// The trial point moved back along its direction from the accepted one
// to half the way to the edge of 1 + X theta > 0 (both K-vectors given).
void halfWayToEdge(const double* x, const double* thetaAcc, double* theta,
                   int n, int K)
{
    double reach = std::numeric_limits<double>::infinity();
    for (int k = 0; k < n; ++k) {
        double at = 0.0;
        double along = 0.0;
        for (int j = 0; j < K; ++j) {
            const double xj = column(x, n, j)[k];
            const double p = xj * thetaAcc[j];
            at += p;
            const double q = xj * (theta[j] - thetaAcc[j]);
            along += q;
        }
        if (along < 0.0) {
            const double limit = (1.0 + at) / -along;
            if (limit < reach) reach = limit;
        }
    }
    const double half = reach * 0.5;
    for (int j = 0; j < K; ++j) {
        const double move = half * (theta[j] - thetaAcc[j]);
        theta[j] = thetaAcc[j] + move;
    }
}

// The residual P(y - log1p(t)) into r, and its squared norm.
double residual(const double* y, const double* t, const double* Q, int n,
                int m, double* r, double* coef)
{
    for (int k = 0; k < n; ++k) r[k] = y[k] - std::log1p(t[k]);
    orthogonolizeVector(r, Q, coef, r, n, m);
    return searchSumOfSquares(r, n);
}

// At t: d_j = x_j / (1 + t), pd_j = P(d_j), gram = pd'pd and each
// pivot's floor, a share of |d_j|^2.
void curvature(const double* x, const double* t, const double* Q, int n,
               int m, int K, const JointScratch* s)
{
    for (int j = 0; j < K; ++j) {
        double* d = column(s->d, n, j);
        for (int k = 0; k < n; ++k) d[k] = column(x, n, j)[k] / (1.0 + t[k]);
        orthogonolizeVector(d, Q, s->coef, column(s->pd, n, j), n, m);
        s->floor[j] = jointPivotShare * searchSumOfSquares(d, n);
    }
    for (int j = 0; j < K; ++j)
        for (int i = j; i < K; ++i) {
            const double g = searchDot(column(s->pd, n, i), column(s->pd, n, j), n);
            s->gram[(std::ptrdiff_t)j * K + i] = g;
            s->gram[(std::ptrdiff_t)i * K + j] = g;
        }
}

// The lower Cholesky factor of gram (K x K) into factor, column-major;
// false when a pivot is not above its floor.
bool cholesky(const double* gram, const double* floor, int K, double* factor)
{
    for (int j = 0; j < K; ++j) {
        double s = gram[(std::ptrdiff_t)j * K + j];
        for (int p = 0; p < j; ++p) {
            const double l = factor[(std::ptrdiff_t)p * K + j];
            const double q = l * l;
            s -= q;
        }
        if (!(s > floor[j]) || !std::isfinite(s)) return false;
        const double pivot = std::sqrt(s);
        factor[(std::ptrdiff_t)j * K + j] = pivot;
        for (int i = j + 1; i < K; ++i) {
            double v = gram[(std::ptrdiff_t)j * K + i];
            for (int p = 0; p < j; ++p) {
                const double q = factor[(std::ptrdiff_t)p * K + i] *
                                 factor[(std::ptrdiff_t)p * K + j];
                v -= q;
            }
            factor[(std::ptrdiff_t)j * K + i] = v / pivot;
        }
    }
    return true;
}

// Solves (L L') v = b in place, L the factor.
void choleskySolve(const double* factor, int K, double* v)
{
    for (int i = 0; i < K; ++i) {
        double s = v[i];
        for (int p = 0; p < i; ++p) {
            const double q = factor[(std::ptrdiff_t)p * K + i] * v[p];
            s -= q;
        }
        v[i] = s / factor[(std::ptrdiff_t)i * K + i];
    }
    for (int i = K - 1; i >= 0; --i) {
        double s = v[i];
        for (int p = i + 1; p < K; ++p) {
            const double q = factor[(std::ptrdiff_t)i * K + p] * v[p];
            s -= q;
        }
        v[i] = s / factor[(std::ptrdiff_t)i * K + i];
    }
}

void fillNaN(double* a, int count)
{
    for (int i = 0; i < count; ++i) a[i] = std::numeric_limits<double>::quiet_NaN();
}

} // namespace

void jointFit(const double* y, const double* x, const double* Q, int n, int m,
              int K, const JointScratch* s, double* result)
{
    double* theta = s->theta;
    for (int j = 0; j < K; ++j) {
        s->base[j] = 0.0;
        s->step[j] = 0.0;
        s->thetaAcc[j] = 0.0;
    }
    const double tolerance = 1e-12 * n;
    double rssBest = searchRssStart;
    double rss = 0.0;
    double rssNull = 0.0;
    int passes = 0;
    int lastHeld = -jointBoundPasses - 1;
    int status = jointPassLimit;
    for (;;) {
        for (int j = 0; j < K; ++j) theta[j] = s->base[j] + s->step[j];
        linearPredictor(x, theta, n, K, s->t);
        if (!inside(s->t, n)) {
            halfWayToEdge(x, s->thetaAcc, theta, n, K);
            linearPredictor(x, theta, n, K, s->t);
            lastHeld = passes;
        }
        // Rounding can leave the point on the edge: it is never accepted.
        rss = inside(s->t, n) ? residual(y, s->t, Q, n, m, s->r, s->coef)
                              : std::numeric_limits<double>::infinity();
        if (passes == 0) rssNull = rss;
        if (tolerance > std::fabs(rss / rssBest - 1.0)) {
            status = jointConverged;
            break;
        }
        if (!(rss <= rssBest)) {
            for (int j = 0; j < K; ++j) {
                s->base[j] = (theta[j] + s->thetaAcc[j]) * 0.5;
                s->step[j] = 0.0;
            }
        } else {
            rssBest = rss;
            for (int j = 0; j < K; ++j) {
                s->thetaAcc[j] = theta[j];
                s->base[j] = theta[j];
            }
            curvature(x, s->t, Q, n, m, K, s);
            if (!cholesky(s->gram, s->floor, K, s->factor)) {
                status = jointCollinear;
                break;
            }
            for (int j = 0; j < K; ++j)
                s->step[j] = searchDot(column(s->d, n, j), s->r, n);
            choleskySolve(s->factor, K, s->step);
        }
        ++passes;
        if (passes == searchMaxPasses) break;
    }
    if (status == jointPassLimit) {
        // At the cap the answer is the best point evaluated.
        for (int j = 0; j < K; ++j) theta[j] = s->thetaAcc[j];
        rss = rssBest;
        linearPredictor(x, theta, n, K, s->t);
        if (passes - lastHeld <= jointBoundPasses) status = jointBound;
    }

    result[JOINT_STATUS] = status;
    result[JOINT_PASSES] = passes;
    result[JOINT_RSS] = rss;
    result[JOINT_RSS_NULL] = rssNull;
    double* thetaOut = result + JOINT_HEADER_LENGTH;
    double* cov = thetaOut + K;
    if (status == jointCollinear) {
        fillNaN(thetaOut, K);
        fillNaN(cov, K * K);
        return;
    }
    for (int j = 0; j < K; ++j) thetaOut[j] = theta[j];
    // The joint covariance s^2 ((PD)'(PD))^-1 at the final point.
    curvature(x, s->t, Q, n, m, K, s);
    if (!cholesky(s->gram, s->floor, K, s->factor)) {
        result[JOINT_STATUS] = jointCollinear;
        fillNaN(cov, K * K);
        return;
    }
    const double s2 = rss / (double)(n - m - K);
    for (int c = 0; c < K; ++c) {
        double* v = cov + (std::ptrdiff_t)c * K;
        for (int j = 0; j < K; ++j) v[j] = j == c ? 1.0 : 0.0;
        choleskySolve(s->factor, K, v);
        for (int j = 0; j < K; ++j) v[j] = s2 * v[j];
    }
}
