// Detection of the AVX2 lanes through the cpuid instruction itself: no
// toolchain runtime (whose CPU table is filled by a load-time constructor)
// is involved. AVX2 needs the CPU feature bit and an operating system that
// saves the YMM registers (OSXSAVE, and XCR0 enabling SSE and AVX state);
// AVX-512F needs its bit and XCR0 enabling the ZMM and opmask state too.
#include "cpu_features.h"
#include "lanes.h"

#ifdef MORVANE_WIDE_LANES
#include <cpuid.h>

bool cpuHasWideLanes()
{
    unsigned a, b, c, d;
    if (__get_cpuid_max(0, nullptr) < 7) return false;
    __cpuid(1, a, b, c, d);
    const unsigned osxsave = 1u << 27;
    const unsigned avx = 1u << 28;
    if ((c & osxsave) == 0 || (c & avx) == 0) return false;
    unsigned xcr0Low, xcr0High;
    __asm__("xgetbv" : "=a"(xcr0Low), "=d"(xcr0High) : "c"(0));
    (void)xcr0High;
    const unsigned sseAndAvxState = 0x6;
    if ((xcr0Low & sseAndAvxState) != sseAndAvxState) return false;
    __cpuid_count(7, 0, a, b, c, d);
    const unsigned avx2 = 1u << 5;
    return (b & avx2) != 0;
}

bool cpuHasOctLanes()
{
    if (!cpuHasWideLanes()) return false;
    unsigned a, b, c, d;
    __cpuid_count(7, 0, a, b, c, d);
    const unsigned avx512f = 1u << 16;
    if ((b & avx512f) == 0) return false;
    unsigned xcr0Low, xcr0High;
    __asm__("xgetbv" : "=a"(xcr0Low), "=d"(xcr0High) : "c"(0));
    (void)xcr0High;
    // Opmask, upper halves of ZMM0-15 and ZMM16-31.
    const unsigned zmmState = 0xE0;
    return (xcr0Low & zmmState) == zmmState;
}

#else

bool cpuHasWideLanes()
{
    return false;
}

bool cpuHasOctLanes()
{
    return false;
}

#endif
