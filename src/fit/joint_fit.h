// The joint fit of a gene's independent signals: y = log(b0 (1 + sum_j
// theta_j x_j)) + covariates + e, the covariates projected out, theta
// searched by a safeguarded Gauss-Newton method in K dimensions.
#ifndef MORVANE_FIT_JOINT_FIT_H
#define MORVANE_FIT_JOINT_FIT_H

// How the search ended.
enum JointStatus {
    jointConverged = 0,
    jointPassLimit = 1, // the pass cap, away from the bound
    jointBound = 2,     // the pass cap while the steps were held at the bound
    jointCollinear = 3  // the signals' derivatives (nearly) linearly dependent
};

// Positions in the result: then theta (K values) and its covariance
// (K x K, column-major).
enum JointResultIndex {
    JOINT_STATUS = 0,
    JOINT_PASSES,
    JOINT_RSS,
    JOINT_RSS_NULL,
    JOINT_HEADER_LENGTH
};

// Working storage, all the caller's: n doubles for t and r, n * K for d and
// pd, m for coef, K * K for gram and factor, K for each of the rest.
struct JointScratch {
    double* t;        // sum_j theta_j x_jk
    double* r;        // the residual
    double* d;        // derivatives x_jk / (1 + t_k), column j after column j
    double* pd;       // the same, projected out of Q
    double* coef;
    double* gram;     // pd' pd
    double* factor;   // its Cholesky factor
    double* floor;    // the least pivot a Cholesky step may keep
    double* theta;    // the trial point
    double* thetaAcc; // the last accepted point
    double* base;
    double* step;
};

// y: n values; x: n x K column-major; Q: n x m orthonormal, its span holding
// the all-ones vector. Writes JOINT_HEADER_LENGTH + K + K * K values to
// result. The residual degrees of freedom are n - m - K.
void jointFit(const double* y, const double* x, const double* Q, int n, int m,
              int K, const JointScratch* scratch, double* result);

#endif
