// A pair of doubles operated on together, for kernels that run several
// independent sums side by side. Each lane is rounded exactly as a scalar
// would be: the lanes change the schedule, never the arithmetic.
//
// With GCC or clang the pair is a 16-byte vector, which every 64-bit target
// of theirs maps onto its baseline SIMD unit (SSE2, NEON) without changing
// the calling convention. Elsewhere, or when MORVANE_PORTABLE_LANES is
// defined (tools/check-portable-build.sh builds that way and reruns the
// bit-identity tests), it is a plain struct of two doubles.
#ifndef MORVANE_KERNELS_LANES_H
#define MORVANE_KERNELS_LANES_H

#include <cstring>

#if (defined(__GNUC__) || defined(__clang__)) && !defined(MORVANE_PORTABLE_LANES)

typedef double LanePair __attribute__((vector_size(16)));

static inline LanePair laneSplat(double x)
{
    LanePair v = {x, x};
    return v;
}

#else

struct LanePair {
    double v[2];
};

static inline LanePair laneSplat(double x)
{
    LanePair r = {{x, x}};
    return r;
}

static inline LanePair operator+(LanePair a, LanePair b)
{
    LanePair r = {{a.v[0] + b.v[0], a.v[1] + b.v[1]}};
    return r;
}

static inline LanePair operator-(LanePair a, LanePair b)
{
    LanePair r = {{a.v[0] - b.v[0], a.v[1] - b.v[1]}};
    return r;
}

static inline LanePair operator*(LanePair a, LanePair b)
{
    LanePair r = {{a.v[0] * b.v[0], a.v[1] * b.v[1]}};
    return r;
}

#endif

// Unaligned loads and stores: callers index arrays of any offset.
static inline LanePair laneLoad(const double* p)
{
    LanePair v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

static inline void laneStore(double* p, LanePair v)
{
    std::memcpy(p, &v, sizeof v);
}

#endif
