// The effect-size fit as the batch scan runs it (declarations): the same
// search and the same bits as internalEstimate, on a workspace prepared once
// per call.
#ifndef MORVANE_FIT_FAST_FIT_H
#define MORVANE_FIT_FAST_FIT_H

#include <cstddef>

// Scratch for every pair of one call; O(n * m), nothing per pair.
struct FastFitWorkspace {
    int n;
    int m;
    int laneWidth;        // of the kernels, chosen once per call
    double* basisPanels;  // the basis in column panels (basisToPanels)
    double* resid;        // n
    double* nullResid;    // n, the current gene's residual at theta = 0
    double* deriv;        // n
    double* logs;         // n
    double* spare;        // n
    double* coef;         // basisPanelWidth(m, laneWidth)
    double* coefB;        // basisPanelWidth(m, laneWidth)
    unsigned char* level; // n
};

// Bytes of one workspace block for n samples and m basis columns, or 0 when
// the count does not fit in a size_t. The arrays are carved from it in the
// order above (scratch_block.h).
std::size_t fastFitWorkspaceBytes(int n, int m);

// Lays the workspace out in a block of fastFitWorkspaceBytes(n, m) bytes
// from malloc and fills basisPanels from the column-major basis.
void fastFitWorkspaceBind(void* block, const double* cvrt, int n, int m,
                          FastFitWorkspace* ws);

// What the pairs of one gene share: the sum of its values, and its first
// pass, which is the same for every genotype whose values are all finite
// and carry no sign bit (x * 0 is +0 for each of them).
struct FastFitGene {
    const double* y;
    double sum;     // over k ascending
    double nullRss; // valid with haveNull, residual in ws->nullResid
    bool haveNull;
};

void fastFitGeneBegin(const double* gene, int n, FastFitGene* g);

// Writes the eight values internalEstimate(snp, g->y, cvrt, m, n, ...)
// writes, bit for bit. The gene must be the last one begun on ws.
void fastEstimate(const double* snp, FastFitGene* g, const double* cvrt,
                  FastFitWorkspace* ws, double* result);

#endif
