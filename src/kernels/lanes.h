// Short vectors of doubles operated on together, for kernels that run
// several independent sums side by side. Each lane is rounded exactly as a
// scalar would be: the lanes change the schedule, never the arithmetic.
//
// LanePair (two doubles) always exists. With GCC or clang it is a 16-byte
// vector, which their 64-bit targets map onto the baseline SIMD unit (SSE2,
// NEON); elsewhere, or when MORVANE_PORTABLE_LANES is defined, it is a plain
// struct. LaneQuad (four doubles, AVX2) exists only on x86-64 with GCC or
// clang and neither MORVANE_PORTABLE_LANES nor MORVANE_BASELINE_LANES
// defined; code using it carries MORVANE_WIDE_TARGET and runs only after a
// CPU check (cpu_features.h). LaneOct (eight doubles, AVX-512F) exists under
// the same conditions, with MORVANE_OCT_TARGET and its own check. The AVX2 target leaves fused multiply-add
// unavailable, and exact_math.h forbids contraction anyway.
// tools/check-portable-build.sh builds with each switch and reruns the
// bit-identity tests.
#ifndef MORVANE_KERNELS_LANES_H
#define MORVANE_KERNELS_LANES_H

#include <cstring>

#if defined(__GNUC__) || defined(__clang__)
#define MORVANE_ALWAYS_INLINE inline __attribute__((always_inline))
// Unrolling only repeats independent statements; no sum changes order.
#define MORVANE_UNROLL _Pragma("GCC unroll 8")
#else
#define MORVANE_ALWAYS_INLINE inline
#define MORVANE_UNROLL
#endif

#if (defined(__GNUC__) || defined(__clang__)) && !defined(MORVANE_PORTABLE_LANES)

typedef double LanePair __attribute__((vector_size(16)));

static MORVANE_ALWAYS_INLINE LanePair laneSplat2(double x)
{
    LanePair v = {x, x};
    return v;
}

#if defined(__x86_64__) && !defined(MORVANE_BASELINE_LANES)
#define MORVANE_WIDE_LANES 1
#define MORVANE_WIDE_TARGET __attribute__((target("avx2")))

typedef double LaneQuad __attribute__((vector_size(32)));

MORVANE_WIDE_TARGET static MORVANE_ALWAYS_INLINE LaneQuad laneSplat4(double x)
{
    LaneQuad v = {x, x, x, x};
    return v;
}

MORVANE_WIDE_TARGET static MORVANE_ALWAYS_INLINE LaneQuad
laneLoad4(const double* p)
{
    LaneQuad v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

MORVANE_WIDE_TARGET static MORVANE_ALWAYS_INLINE void laneStore4(double* p,
                                                                 LaneQuad v)
{
    std::memcpy(p, &v, sizeof v);
}

// LaneOct (eight doubles, AVX-512F) beside the quads, for kernels whose
// tiles need more than sixteen registers; same rules.
#define MORVANE_OCT_LANES 1
#define MORVANE_OCT_TARGET __attribute__((target("avx512f")))

typedef double LaneOct __attribute__((vector_size(64)));

MORVANE_OCT_TARGET static MORVANE_ALWAYS_INLINE LaneOct laneSplat8(double x)
{
    LaneOct v = {x, x, x, x, x, x, x, x};
    return v;
}

MORVANE_OCT_TARGET static MORVANE_ALWAYS_INLINE LaneOct
laneLoad8(const double* p)
{
    LaneOct v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

MORVANE_OCT_TARGET static MORVANE_ALWAYS_INLINE void laneStore8(double* p,
                                                                LaneOct v)
{
    std::memcpy(p, &v, sizeof v);
}
#endif

#else

struct LanePair {
    double v[2];
};

static inline LanePair laneSplat2(double x)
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

// Unaligned loads and stores: callers index arrays at any offset.
static MORVANE_ALWAYS_INLINE LanePair laneLoad2(const double* p)
{
    LanePair v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

static MORVANE_ALWAYS_INLINE void laneStore2(double* p, LanePair v)
{
    std::memcpy(p, &v, sizeof v);
}

#endif
